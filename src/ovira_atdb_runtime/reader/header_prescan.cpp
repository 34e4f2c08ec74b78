#include "reader/header_prescan.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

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

// Digits from `pos` on; returns how many were consumed.
std::size_t skip_digits(std::string_view text, std::size_t pos) {
  std::size_t count = 0;
  while (pos + count < text.size() && is_digit(text[pos + count])) {
    ++count;
  }
  return count;
}

// Fixed-format real: sign, digits with an optional point (at least one
// digit), optional E/D exponent with its own digits. Integers also match.
bool is_number(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  std::size_t digits = skip_digits(text, pos);
  pos += digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t fraction = skip_digits(text, pos);
    pos += fraction;
    digits += fraction;
  }
  if (digits == 0) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    const std::size_t exponent = skip_digits(text, pos);
    if (exponent == 0) {
      return false;
    }
    pos += exponent;
  }
  return pos == text.size();
}

bool is_complex(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    return false;
  }
  const std::string_view inner = text.substr(1, text.size() - 2);
  const std::size_t comma = inner.find(',');
  return comma != std::string_view::npos && is_number(trim(inner.substr(0, comma))) &&
         is_number(trim(inner.substr(comma + 1)));
}

// The value field (bytes 10-80 of a card with "=" in byte 9).
bool is_well_formed_value(std::string_view field) {
  std::size_t pos = 0;
  while (pos < field.size() && field[pos] == ' ') {
    ++pos;
  }
  std::size_t rest = field.size();
  if (pos < field.size() && field[pos] == '\'') {
    ++pos;
    for (;;) {
      if (pos >= field.size()) {
        return false;  // no closing quote
      }
      if (field[pos] == '\'') {
        if (pos + 1 < field.size() && field[pos + 1] == '\'') {
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      ++pos;
    }
    const std::string_view after = trim(field.substr(pos));
    return after.empty() || after.front() == '/';
  }
  const std::size_t slash = field.find('/', pos);
  if (slash != std::string_view::npos) {
    rest = slash;
  }
  const std::string_view value = trim(field.substr(pos, rest - pos));
  return value.empty() || value == "T" || value == "F" || is_number(value) || is_complex(value);
}

bool is_printable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte <= 0x7E;
}

std::string printable_keyword(std::string_view card) {
  std::string keyword;
  for (const char c : card.substr(0, 8)) {
    if (is_printable(c)) {
      keyword += c;
    }
  }
  return std::string(trim(keyword));
}

// Keywords whose bytes 9-10 may read "= " without introducing a value.
bool is_commentary(std::string_view keyword) {
  return keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY" || keyword == "CONTINUE" ||
         keyword.substr(0, 8) == "HIERARCH";
}

// Strict integer value of a size keyword, comment allowed; nothing when it
// is not one or does not fit.
std::optional<std::int64_t> parse_size_value(std::string_view field) {
  const std::size_t slash = field.find('/');
  const std::string_view value = trim(field.substr(0, slash));
  if (!is_fits_integer_literal(value)) {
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

[[noreturn]] void fail(int hdu, std::string_view card) {
  throw std::runtime_error("open atdb.fits: malformed FITS header card in HDU " + std::to_string(hdu) + ": " +
                           printable_keyword(card));
}

struct Header {
  bool complete = false;                                        // END found
  std::map<std::string, std::string, std::less<>> size_fields;  // first occurrence only
};

bool is_size_keyword(std::string_view keyword) {
  return keyword == "BITPIX" || keyword == "PCOUNT" || keyword == "GCOUNT" || keyword.substr(0, 5) == "NAXIS";
}

// Reads and checks the header starting at the stream position; bytes after
// END in its last block are padding and are not looked at.
Header scan_header(std::ifstream& in, int hdu) {
  Header header;
  std::string block(static_cast<std::size_t>(kBlock), ' ');
  while (!header.complete) {
    if (!in.read(block.data(), kBlock)) {
      return header;  // truncated
    }
    for (std::size_t offset = 0; offset < block.size(); offset += kCard) {
      const std::string_view card(block.data() + offset, kCard);
      for (const char c : card) {
        if (!is_printable(c)) {
          fail(hdu, card);
        }
      }
      const std::string_view keyword = trim(card.substr(0, 8));
      if (keyword == "END") {
        header.complete = true;
        break;
      }
      // cfitsio reads a value after "=" in byte 9 even when byte 10 is not
      // the blank of a proper value indicator, so such cards are checked too.
      if (card[8] != '=' || is_commentary(keyword)) {
        continue;
      }
      const std::string_view field = card.substr(kValueStart);
      if (!is_well_formed_value(field)) {
        fail(hdu, card);
      }
      if (is_size_keyword(keyword)) {
        header.size_fields.try_emplace(std::string(keyword), std::string(field));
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

bool is_fits_integer_literal(std::string_view value) {
  value = trim(value);
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    value.remove_prefix(1);
  }
  return !value.empty() && skip_digits(value, 0) == value.size();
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
    const Header header = scan_header(in, hdu);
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
