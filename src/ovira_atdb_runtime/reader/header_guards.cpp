#include "reader/header_guards.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "fits/integer_key_value.hpp"
#include "reader/header_cards.hpp"

namespace ovira_atdb_runtime {

namespace {

using fits_header::has_number_suffix;
using fits_header::kValueStart;
using fits_header::strip_blanks;

// Longest unquoted column name cfitsio copies safely.
constexpr std::size_t kMaxUnquotedName = 69;

[[noreturn]] void fail(int hdu, const std::string& keyword) {
  throw std::runtime_error("open atdb.fits: malformed FITS header card in HDU " + std::to_string(hdu) + ": " + keyword);
}

// Integer keywords cfitsio reads with fits_read_key while it opens a tile
// compressed image; a value it fails to convert aborts it as for LENGTH.
bool is_compressed_image_integer(std::string_view keyword) {
  return keyword == "ZBITPIX" || keyword == "ZDITHER0" || keyword == "BLANK" || keyword == "ZBLANK" ||
         keyword == "ZNAXIS" || has_number_suffix(keyword, "ZNAXIS") || has_number_suffix(keyword, "ZTILE") ||
         has_number_suffix(keyword, "ZVAL");
}

// The XTENSION value, quoted or not, without trailing blanks.
std::string_view extension_type(std::string_view field) {
  field = strip_blanks(field);
  if (!field.empty() && field.front() == '\'') {
    field.remove_prefix(1);
    return strip_blanks(field.substr(0, field.find('\'')));
  }
  return field.substr(0, field.find_first_of(" /"));
}

bool is_binary_table(std::string_view type) {
  return type == "BINTABLE" || type == "A3DTABLE" || type == "3DTABLE";
}

// The text of a quoted value without its trailing blanks.
std::string_view string_value(std::string_view value) {
  if (value.size() < 2 || value.front() != '\'') {
    return {};
  }
  return strip_blanks(value.substr(1, value.size() - 2));
}

// The largest TFIELDS; none when there is none or one of them is not a plain
// integer.
std::optional<std::int64_t> largest_tfields(const std::vector<std::string>& tfields) {
  std::int64_t largest = std::numeric_limits<std::int64_t>::min();
  for (const std::string& field : tfields) {
    const std::optional<std::int64_t> value = fits_header::parse_size_value(field);
    if (!value) return std::nullopt;
    largest = std::max(largest, *value);
  }
  if (tfields.empty()) return std::nullopt;
  return largest;
}

}  // namespace

void HeaderGuard::note(std::string_view card, bool first) {
  if (first) {
    xtension_ = strip_blanks(card.substr(kValueStart));
  }
  const fits_header::ParsedCard parsed = fits_header::parse_card(card);
  if (!parsed.field) {
    return;
  }
  const std::string value = fits_header::card_value(*parsed.field);
  if (has_number_suffix(parsed.keyword, "TTYPE") && !value.empty() && value.front() != '\'' &&
      value.size() > kMaxUnquotedName) {
    // The column number as cfitsio reads it: sign and leading zeros allowed.
    const long column = std::strtol(std::string(parsed.keyword.substr(5)).c_str(), nullptr, 10);
    long_column_names_.push_back({column, std::string(parsed.keyword)});
  }
  if (parsed.keyword == "TFIELDS" && card[kValueStart - 1] == '=') {
    tfields_.emplace_back(card.substr(kValueStart));
  }
  if (parsed.keyword == "ZIMAGE" && !compressed_image_) {
    compressed_image_ = !value.empty() && value.front() == 'T';
  }
  if (is_compressed_image_integer(parsed.keyword) || parsed.keyword == "ZCMPTYPE") {
    compressed_cards_.emplace_back(parsed.keyword, value);
  }
}

// cfitsio opens a tile-compressed image whenever it walks past one. Besides
// the long values its integer conversion aborts on, it divides by the tile
// sizes ZTILE1..ZTILE<ZNAXIS> and, for Rice compression, by the block size
// in ZVAL1: a zero there is SIGFPE. Which of several cards of one keyword it
// reads depends on its search position, so every card counts, and a tile
// size it cannot convert (read as zero when it is not the first card) is
// refused too.
void HeaderGuard::refuse_crashing_compressed_image(int hdu) const {
  std::optional<std::int64_t> axes;
  bool rice = false;
  for (const auto& [keyword, value] : compressed_cards_) {
    if (keyword == "ZCMPTYPE") {
      rice = rice || string_value(value) == "RICE_1" || string_value(value) == "RICE_ONE";
    } else if (integer_key_read_aborts(value)) {
      fail(hdu, keyword);
    } else if (keyword == "ZNAXIS" && !axes) {
      axes = cfitsio_integer_value(value);
    }
  }
  for (const auto& [keyword, value] : compressed_cards_) {
    const std::optional<std::int64_t> number = cfitsio_integer_value(value);
    if (has_number_suffix(keyword, "ZTILE")) {
      const long axis = std::strtol(keyword.c_str() + 5, nullptr, 10);
      if (axis >= 1 && (!axes || axis <= *axes) && number.value_or(0) == 0) {
        fail(hdu, keyword);
      }
    }
    if (rice && keyword == "ZVAL1" && number == 0) {
      fail(hdu, keyword);
    }
  }
}

// cfitsio parses the TTYPEn cards of the columns 1 to TFIELDS of a table
// (every column number counts when TFIELDS is not a plain integer; the cards
// are checked in any extension, whose type cfitsio may read otherwise than
// this walk), and the compressed-image keywords of a binary table whose
// ZIMAGE is true (a value starting with T).
void HeaderGuard::refuse_aborting_cards(int hdu) const {
  const std::string_view type = extension_type(xtension_);
  const std::optional<std::int64_t> fields = largest_tfields(tfields_);
  for (const UnquotedColumnName& name : long_column_names_) {
    if (name.column >= 1 && (!fields || name.column <= *fields)) {
      fail(hdu, name.keyword);
    }
  }
  if (is_binary_table(type) && compressed_image_.value_or(false)) {
    refuse_crashing_compressed_image(hdu);
  }
}

}  // namespace ovira_atdb_runtime
