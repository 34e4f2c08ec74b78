#include "reader/header_prescan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovira_atdb_runtime {

namespace {

constexpr std::size_t kCard = 80;
constexpr std::int64_t kBlock = 2880;
constexpr std::size_t kValueStart = 9;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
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
  const std::string_view value = trim(field.substr(0, slash));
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

// A TTYPEn card whose value cfitsio copies into its 70-byte column-name
// field without quotes.
struct UnquotedColumnName {
  long column = 0;
  std::string keyword;
};

struct Header {
  bool complete = false;                                        // END found
  std::map<std::string, std::string, std::less<>> size_fields;  // first occurrence only
  std::string xtension;                                         // value of the first card
  std::vector<UnquotedColumnName> long_column_names;
};

bool is_size_keyword(std::string_view keyword) {
  return keyword == "BITPIX" || keyword == "PCOUNT" || keyword == "GCOUNT" || keyword == "TFIELDS" ||
         keyword.substr(0, 5) == "NAXIS";
}

// Longest unquoted column name cfitsio copies safely.
constexpr std::size_t kMaxUnquotedName = 69;

// cfitsio reads a card's keyword up to the first blank or '=' and a value
// after a following '=' (even one before byte 9); an unquoted value runs to
// the first blank or '/'. A TTYPEn card (n as strtol reads it, sign and
// leading zeros allowed) with an unquoted value of 70 bytes or more
// overflows the column name when cfitsio parses a table header.
std::optional<UnquotedColumnName> long_unquoted_column_name(std::string_view card) {
  const std::size_t name_end = std::min<std::size_t>(card.find_first_of(" ="), 8);
  const std::string_view keyword = card.substr(0, name_end);
  if (keyword.substr(0, 5) != "TTYPE" || !is_integer_literal(keyword.substr(5))) {
    return std::nullopt;
  }
  std::size_t pos = card.find_first_not_of(' ', name_end);
  if (pos == std::string_view::npos || card[pos] != '=') {
    return std::nullopt;
  }
  pos = card.find_first_not_of(' ', pos + 1);
  if (pos == std::string_view::npos || card[pos] == '\'') {
    return std::nullopt;
  }
  const std::size_t end = std::min(card.find_first_of(std::string_view(" /\0", 3), pos), card.size());
  if (end - pos <= kMaxUnquotedName) {
    return std::nullopt;
  }
  return UnquotedColumnName{std::strtol(std::string(keyword.substr(5)).c_str(), nullptr, 10), std::string(keyword)};
}

// Reads the header starting at the stream position; bytes after END in its
// last block are padding and are not looked at.
Header scan_header(std::ifstream& in) {
  Header header;
  std::string block(static_cast<std::size_t>(kBlock), ' ');
  bool first_card = true;
  while (!header.complete) {
    if (!in.read(block.data(), kBlock)) {
      return header;  // truncated
    }
    for (std::size_t offset = 0; offset < block.size(); offset += kCard) {
      const std::string_view card(block.data() + offset, kCard);
      const std::string_view keyword = trim(card.substr(0, 8));
      if (keyword == "END") {
        header.complete = true;
        break;
      }
      if (first_card) {
        header.xtension = trim(card.substr(kValueStart));
        first_card = false;
      }
      if (auto name = long_unquoted_column_name(card)) {
        header.long_column_names.push_back(std::move(*name));
      }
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
  field = trim(field);
  if (!field.empty() && field.front() == '\'') {
    field.remove_prefix(1);
    return trim(field.substr(0, field.find('\'')));
  }
  return field.substr(0, field.find_first_of(" /"));
}

bool is_table(std::string_view xtension) {
  const std::string_view type = extension_type(xtension);
  return type == "TABLE" || type == "BINTABLE" || type == "A3DTABLE" || type == "3DTABLE";
}

// cfitsio parses the TTYPEn cards of the columns 1 to TFIELDS of a table;
// when TFIELDS is not a plain integer every column number counts.
void refuse_overflowing_column_names(const Header& header, int hdu) {
  if (!is_table(header.xtension)) {
    return;
  }
  const std::optional<std::int64_t> fields = size_key(header, "TFIELDS");
  for (const UnquotedColumnName& name : header.long_column_names) {
    if (name.column >= 1 && (!fields || name.column <= *fields)) {
      fail(hdu, name.keyword);
    }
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
    if (!header.complete) {
      return;
    }
    if (hdu > 1) {
      refuse_overflowing_column_names(header, hdu);
    }
    const auto data = padded_data_size(header, hdu == 1);
    const std::int64_t header_end = in.tellg();
    if (!data || header_end < 0 || __builtin_add_overflow(header_end, *data, &position)) {
      return;
    }
  }
}

}  // namespace ovira_atdb_runtime
