#include "reader/header_prescan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reader/integer_key_value.hpp"
#include "reader/trim.hpp"

namespace ovira_atdb_runtime {

namespace {

constexpr std::size_t kCard = 80;
constexpr std::int64_t kBlock = 2880;
constexpr std::size_t kValueStart = 9;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Card fields are padded with blanks only.
std::string_view strip_blanks(std::string_view text) {
  return trim_view(text, " ");
}

// Optional sign, then decimal digits only.
bool is_integer_literal(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    value.remove_prefix(1);
  }
  return !value.empty() && std::all_of(value.begin(), value.end(), is_digit);
}

// Strict integer value of a size keyword, comment allowed; nothing when it
// is not one or does not fit.
std::optional<std::int64_t> parse_size_value(std::string_view field) {
  const std::size_t slash = field.find('/');
  const std::string_view value = strip_blanks(field.substr(0, slash));
  if (!is_integer_literal(value)) {
    return std::nullopt;
  }
  std::size_t pos = 0;
  bool negative = false;
  if (value[pos] == '+' || value[pos] == '-') {
    negative = value[pos] == '-';
    ++pos;
  }
  std::int64_t result = 0;
  for (; pos < value.size(); ++pos) {
    const int digit = value[pos] - '0';
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_add_overflow(result, negative ? -digit : digit, &result)) {
      return std::nullopt;
    }
  }
  return result;
}

[[noreturn]] void fail(int hdu, const std::string& keyword) {
  throw std::runtime_error("open atdb.fits: malformed FITS header card in HDU " + std::to_string(hdu) + ": " + keyword);
}

// A card as cfitsio reads it: the keyword runs to the first blank or '='
// (at most 8 bytes), and a value follows an '=' in byte 9, whatever comes
// before it, or an '=' after the keyword and blanks, even one before byte 9
// or after byte 10.
struct ParsedCard {
  std::string_view keyword;
  std::optional<std::string_view> field;  // after the '='
};

ParsedCard parse_card(std::string_view card) {
  const std::size_t name_end = std::min<std::size_t>(card.find_first_of(" ="), 8);
  ParsedCard parsed{card.substr(0, name_end), std::nullopt};
  if (card.size() > kValueStart && card[kValueStart - 1] == '=') {
    parsed.field = card.substr(kValueStart);
    return parsed;
  }
  const std::size_t equals = card.find_first_not_of(' ', name_end);
  if (equals != std::string_view::npos && card[equals] == '=') {
    parsed.field = card.substr(equals + 1);
  }
  return parsed;
}

// The value cfitsio hands to its converters: a string with its quotes
// (doubled quotes kept; without a closing quote, the rest of the card up to
// its last non-blank and an added quote), a complex up to its ')' (no value
// without one), otherwise the text up to a blank or '/'.
std::string card_value(std::string_view field) {
  const std::size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return {};
  }
  field.remove_prefix(start);
  field = field.substr(0, field.find('\0'));
  if (field.empty()) {
    return {};
  }
  if (field.front() == '(') {
    const std::size_t close = field.find(')');
    return close == std::string_view::npos ? std::string() : std::string(field.substr(0, close + 1));
  }
  if (field.front() != '\'') {
    return std::string(field.substr(0, field.find_first_of(" /")));
  }
  for (std::size_t pos = 1; pos < field.size(); ++pos) {
    if (field[pos] == '\'') {
      if (pos + 1 < field.size() && field[pos + 1] == '\'') {
        ++pos;
        continue;
      }
      return std::string(field.substr(0, pos + 1));
    }
  }
  return std::string(strip_blanks(field)) + "'";
}

bool has_number_suffix(std::string_view keyword, std::string_view prefix) {
  return keyword.substr(0, prefix.size()) == prefix && is_integer_literal(keyword.substr(prefix.size()));
}

// Integer keywords cfitsio reads with fits_read_key while it opens a tile
// compressed image; a value it fails to convert aborts it as for LENGTH.
bool is_compressed_image_integer(std::string_view keyword) {
  return keyword == "ZBITPIX" || keyword == "ZDITHER0" || keyword == "BLANK" || keyword == "ZBLANK" ||
         keyword == "ZNAXIS" || has_number_suffix(keyword, "ZNAXIS") || has_number_suffix(keyword, "ZTILE") ||
         has_number_suffix(keyword, "ZVAL");
}

// A TTYPEn card of a table whose unquoted value cfitsio copies into its
// 70-byte column-name field.
struct UnquotedColumnName {
  long column = 0;
  std::string keyword;
};

struct Header {
  bool complete = false;                                        // END found
  std::map<std::string, std::string, std::less<>> size_fields;  // first occurrence only
  // Every TFIELDS value field: cfitsio takes the one on the eighth card,
  // which this walk does not single out.
  std::vector<std::string> tfields;
  std::string xtension;                                         // value field of the first card
  std::optional<bool> compressed_image;                         // first ZIMAGE card
  std::vector<UnquotedColumnName> long_column_names;
  // Compressed-image integer cards and ZCMPTYPE, every occurrence in order.
  std::vector<std::pair<std::string, std::string>> compressed_cards;
};

bool is_size_keyword(std::string_view keyword) {
  return keyword == "BITPIX" || keyword == "PCOUNT" || keyword == "GCOUNT" ||
         keyword.substr(0, 5) == "NAXIS";
}

// Longest unquoted column name cfitsio copies safely.
constexpr std::size_t kMaxUnquotedName = 69;

void note_card(Header& header, std::string_view card) {
  const ParsedCard parsed = parse_card(card);
  if (!parsed.field) {
    return;
  }
  const std::string value = card_value(*parsed.field);
  if (has_number_suffix(parsed.keyword, "TTYPE") && !value.empty() && value.front() != '\'' &&
      value.size() > kMaxUnquotedName) {
    // The column number as cfitsio reads it: sign and leading zeros allowed.
    const long column = std::strtol(std::string(parsed.keyword.substr(5)).c_str(), nullptr, 10);
    header.long_column_names.push_back({column, std::string(parsed.keyword)});
  }
  if (parsed.keyword == "TFIELDS" && card[kValueStart - 1] == '=') {
    header.tfields.emplace_back(card.substr(kValueStart));
  }
  if (parsed.keyword == "ZIMAGE" && !header.compressed_image) {
    header.compressed_image = !value.empty() && value.front() == 'T';
  }
  if (is_compressed_image_integer(parsed.keyword) || parsed.keyword == "ZCMPTYPE") {
    header.compressed_cards.emplace_back(parsed.keyword, value);
  }
}

// Reads the header starting at the stream position; bytes after END in its
// last block are padding and are not looked at. Without an END, cfitsio
// parses every card up to the end of the file before it fails, so those
// cards are noted too, the whole cards of a last partial block included.
Header scan_header(std::ifstream& in) {
  Header header;
  std::string block(static_cast<std::size_t>(kBlock), ' ');
  bool first_card = true;
  bool truncated = false;
  while (!header.complete && !truncated) {
    in.read(block.data(), kBlock);
    const auto read = static_cast<std::size_t>(in.gcount());
    truncated = read < block.size();
    for (std::size_t offset = 0; offset + kCard <= read; offset += kCard) {
      const std::string_view card(block.data() + offset, kCard);
      const std::string_view keyword = strip_blanks(card.substr(0, 8));
      // cfitsio ends the header at the card whose keyword, read up to a
      // blank or '=', is END: a card starting with blanks is not one.
      if (card.substr(0, 4) == "END ") {
        header.complete = true;
        break;
      }
      if (first_card) {
        header.xtension = strip_blanks(card.substr(kValueStart));
        first_card = false;
      }
      note_card(header, card);
      if (card[8] == '=' && is_size_keyword(keyword)) {
        header.size_fields.try_emplace(std::string(keyword), std::string(card.substr(kValueStart)));
      }
    }
  }
  return header;
}

std::optional<std::int64_t> size_key(const Header& header, const std::string& name) {
  const auto found = header.size_fields.find(name);
  if (found == header.size_fields.end()) {
    return std::nullopt;
  }
  return parse_size_value(found->second);
}

// Bytes of the data unit, padded to whole blocks; nothing when the size
// keywords are missing, out of range or overflow.
std::optional<std::int64_t> padded_data_size(const Header& header, bool primary) {
  const auto bitpix = size_key(header, "BITPIX");
  const auto naxis = size_key(header, "NAXIS");
  if (!bitpix || !naxis || *naxis < 0 || *naxis > 999) {
    return std::nullopt;
  }
  if (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 && *bitpix != -64) {
    return std::nullopt;
  }
  if (*naxis == 0) {
    return 0;
  }
  std::int64_t elements = 1;
  for (std::int64_t axis = 1; axis <= *naxis; ++axis) {
    const auto length = size_key(header, "NAXIS" + std::to_string(axis));
    if (!length || *length < 0) {
      return std::nullopt;
    }
    // Random groups: NAXIS1 = 0 in the primary header is not an axis.
    if (primary && axis == 1 && *length == 0 && *naxis > 1) {
      continue;
    }
    if (__builtin_mul_overflow(elements, *length, &elements)) {
      return std::nullopt;
    }
  }
  const std::int64_t pcount = header.size_fields.count("PCOUNT") != 0 ? size_key(header, "PCOUNT").value_or(-1) : 0;
  const std::int64_t gcount = header.size_fields.count("GCOUNT") != 0 ? size_key(header, "GCOUNT").value_or(-1) : 1;
  if (pcount < 0 || gcount < 0) {
    return std::nullopt;
  }
  std::int64_t bytes = 0;
  if (__builtin_add_overflow(elements, pcount, &bytes) || __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, (*bitpix < 0 ? -*bitpix : *bitpix) / 8, &bytes) ||
      __builtin_add_overflow(bytes, kBlock - 1, &bytes)) {
    return std::nullopt;
  }
  return bytes / kBlock * kBlock;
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

// cfitsio opens a tile-compressed image whenever it walks past one. Besides
// the long values its integer conversion aborts on, it divides by the tile
// sizes ZTILE1..ZTILE<ZNAXIS> and, for Rice compression, by the block size
// in ZVAL1: a zero there is SIGFPE. Which of several cards of one keyword it
// reads depends on its search position, so every card counts, and a tile
// size it cannot convert (read as zero when it is not the first card) is
// refused too.
void refuse_crashing_compressed_image(const Header& header, int hdu) {
  std::optional<std::int64_t> axes;
  bool rice = false;
  for (const auto& [keyword, value] : header.compressed_cards) {
    if (keyword == "ZCMPTYPE") {
      rice = rice || string_value(value) == "RICE_1" || string_value(value) == "RICE_ONE";
    } else if (integer_key_read_aborts(value)) {
      fail(hdu, keyword);
    } else if (keyword == "ZNAXIS" && !axes) {
      axes = cfitsio_integer_value(value);
    }
  }
  for (const auto& [keyword, value] : header.compressed_cards) {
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

// The largest TFIELDS; none when there is none or one of them is not a plain
// integer.
std::optional<std::int64_t> largest_tfields(const Header& header) {
  std::int64_t largest = std::numeric_limits<std::int64_t>::min();
  for (const std::string& field : header.tfields) {
    const std::optional<std::int64_t> value = parse_size_value(field);
    if (!value) return std::nullopt;
    largest = std::max(largest, *value);
  }
  if (header.tfields.empty()) return std::nullopt;
  return largest;
}

// Refuses the cards on which cfitsio would abort while parsing this
// extension header. cfitsio parses the TTYPEn cards of the columns 1 to
// TFIELDS of a table (every column number counts when TFIELDS is not a
// plain integer; the cards are checked in any extension, whose type cfitsio
// may read otherwise than this walk), and the compressed-image keywords of a
// binary table whose ZIMAGE is true (a value starting with T).
void refuse_aborting_cards(const Header& header, int hdu) {
  const std::string_view type = extension_type(header.xtension);
  const std::optional<std::int64_t> fields = largest_tfields(header);
  for (const UnquotedColumnName& name : header.long_column_names) {
    if (name.column >= 1 && (!fields || name.column <= *fields)) {
      fail(hdu, name.keyword);
    }
  }
  if (is_binary_table(type) && header.compressed_image.value_or(false)) {
    refuse_crashing_compressed_image(header, hdu);
  }
}

// First card of an HDU header: SIMPLE for the primary, XTENSION after it.
bool starts_header(std::ifstream& in, std::int64_t position, bool primary) {
  char start[9] = {};
  in.seekg(position);
  if (!in.read(start, 9)) {
    return false;
  }
  in.seekg(position);
  return std::string_view(start, 9) == (primary ? "SIMPLE  =" : "XTENSION=");
}

}  // namespace

bool check_extension_header(const std::filesystem::path& path, std::int64_t position, int hdu) {
  std::ifstream in(path, std::ios::binary);
  char start[9] = {};
  if (!in || position < 0 || !in.seekg(position) || !in.read(start, 9)) {
    return false;
  }
  // cfitsio reads the keyword up to a blank or '='.
  if (std::string_view(start, 8) != "XTENSION" || (start[8] != ' ' && start[8] != '=')) {
    return false;
  }
  in.seekg(position);
  refuse_aborting_cards(scan_header(in), hdu);
  return true;
}

void prescan_fits_headers(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return;
  }
  in.seekg(0, std::ios::end);
  const std::int64_t file_size = in.tellg();
  if (file_size < 0) {
    return;
  }
  std::int64_t position = 0;
  for (int hdu = 1; position + kBlock <= file_size; ++hdu) {
    if (!starts_header(in, position, hdu == 1)) {
      return;  // trailing bytes, or not FITS: cfitsio decides
    }
    const Header header = scan_header(in);
    if (hdu > 1) {
      refuse_aborting_cards(header, hdu);
    }
    if (!header.complete) {
      return;
    }
    const auto data = padded_data_size(header, hdu == 1);
    const std::int64_t header_end = in.tellg();
    if (!data || header_end < 0 || __builtin_add_overflow(header_end, *data, &position)) {
      return;
    }
  }
}

}  // namespace ovira_atdb_runtime
