// FITS header cards read as cfitsio reads them, and the plain-I/O scan of one
// header's cards. Used by the header pre-scan before cfitsio sees a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovira_atdb_runtime::fits_header {

inline constexpr std::size_t kCard = 80;
inline constexpr std::int64_t kBlock = 2880;
// Byte of the card where a value field after "= " starts.
inline constexpr std::size_t kValueStart = 9;

// Card fields are padded with blanks only.
std::string_view strip_blanks(std::string_view text);

// Optional sign, then decimal digits only.
bool is_integer_literal(std::string_view value);

// Whether `keyword` is `prefix` followed by an integer literal.
bool has_number_suffix(std::string_view keyword, std::string_view prefix);

// Strict integer value of a size keyword, comment allowed; nothing when it
// is not one or does not fit.
std::optional<std::int64_t> parse_size_value(std::string_view field);

// A card as cfitsio reads it: the keyword runs to the first blank or '='
// (at most 8 bytes), and a value follows an '=' in byte 9, whatever comes
// before it, or an '=' after the keyword and blanks, even one before byte 9
// or after byte 10.
struct ParsedCard {
  std::string_view keyword;
  std::optional<std::string_view> field;  // after the '='
};

ParsedCard parse_card(std::string_view card);

// The value cfitsio hands to its converters: a string with its quotes
// (doubled quotes kept; without a closing quote, the rest of the card up to
// its last non-blank and an added quote), a complex up to its ')' (no value
// without one), otherwise the text up to a blank or '/'.
std::string card_value(std::string_view field);

// Calls `visit` with each card of the header starting at the stream
// position, up to END (not passed), and whether it is the header's first
// card; true when END was found. Bytes after END in its last block are
// padding and are not looked at. Without an END, cfitsio parses every card
// up to the end of the file before it fails, so those cards are visited
// too, the whole cards of a last partial block included.
bool scan_header_cards(std::ifstream& in, const std::function<void(std::string_view card, bool first)>& visit);

}  // namespace ovira_atdb_runtime::fits_header
