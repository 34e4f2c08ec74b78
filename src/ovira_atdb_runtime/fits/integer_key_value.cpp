#include "fits/integer_key_value.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ovira_atdb_runtime {

namespace {

// Shortest value whose conversion failure overflows cfitsio's message.
constexpr std::size_t kAbortingValueLength = 29;

// cfitsio accepts a number when the parse stops at the end or at a blank.
bool ends_number(const char* stop) {
  return *stop == '\0' || *stop == ' ';
}

// cfitsio's text-to-double conversion: a 'D' exponent (the first one) reads
// as 'E'; a comma locale gets its decimal point swapped in; infinities, NaN
// and out-of-range results fail. The same libc parser and locale are used,
// so the outcome matches cfitsio's.
std::optional<double> fits_double(std::string text) {
  const char point = *std::localeconv()->decimal_point;
  if (text.find('D') != std::string::npos || point == ',') {
    if (text.size() > 72) {
      return std::nullopt;
    }
    if (const auto d = text.find('D'); d != std::string::npos) {
      text[d] = 'E';
    }
    if (const auto dot = text.find('.'); point == ',' && dot != std::string::npos) {
      text[dot] = ',';
    }
  }
  errno = 0;
  char* stop = nullptr;
  const double value = std::strtod(text.c_str(), &stop);
  if (!ends_number(stop) || !std::isfinite(value) || errno == ERANGE) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> fits_integer(const std::string& text) {
  errno = 0;
  char* stop = nullptr;
  const long long value = std::strtoll(text.c_str(), &stop, 10);
  if (!ends_number(stop) || errno == ERANGE) {
    return std::nullopt;
  }
  return value;
}

// Inside of a quoted value: doubled quotes read as one, trailing blanks go;
// nothing when the closing quote is missing.
std::optional<std::string> unquoted(const std::string& value) {
  std::string text;
  for (std::size_t pos = 1; pos < value.size(); ++pos) {
    if (value[pos] == '\'') {
      if (pos + 1 < value.size() && value[pos + 1] == '\'') {
        ++pos;
      } else {
        while (!text.empty() && text.back() == ' ') {
          text.pop_back();
        }
        return text;
      }
    }
    text += value[pos];
  }
  return std::nullopt;
}

// A real in [-2^63, 2^63] truncated toward zero; 2^63 itself gives the
// x86 conversion's INT64_MIN, as it does in cfitsio.
std::optional<std::int64_t> truncated(const std::optional<double>& value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!value || *value > kLimit || *value < -kLimit) {
    return std::nullopt;
  }
  if (*value == kLimit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(*value);
}

}  // namespace

// By the value's first character: a string is read as a number, T/F as
// logical, '(' as a complex (never an integer); otherwise a value with '.',
// 'E' or 'D' is a real and anything else an integer.
std::optional<std::int64_t> cfitsio_integer_value(const std::string& value) {
  if (value.empty()) {
    return std::nullopt;
  }
  switch (value.front()) {
    case '\'': {
      const std::optional<std::string> text = unquoted(value);
      return text ? truncated(fits_double(*text)) : std::nullopt;
    }
    case 'T':
      return 1;
    case 'F':
      return 0;
    case '(':
      return std::nullopt;
    default:
      break;
  }
  if (value.find_first_of(".ED") != std::string::npos) {
    return truncated(fits_double(value));
  }
  return fits_integer(value);
}

bool integer_key_read_aborts(const std::string& value) {
  return value.size() >= kAbortingValueLength && !cfitsio_integer_value(value);
}

}  // namespace ovira_atdb_runtime
