// Keyword values that cfitsio 4.2 cannot read as an integer without aborting:
// when fits_read_key(TLONGLONG) fails to convert a value, it appends the
// first 30 characters of the value to a fixed 81-byte error message, and a
// value of 29 characters or more overflows it (glibc's fortified strncat
// then aborts the process). Shorter values, and long values that convert,
// are read safely by cfitsio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovira_atdb_runtime {

// The 64-bit integer cfitsio reads from `value` (a keyword value as
// fits_read_keyword returns it: strings with their quotes), or nothing when
// its conversion fails. Reals are truncated toward zero, T reads as 1 and F
// as 0.
std::optional<std::int64_t> cfitsio_integer_value(const std::string& value);

// True when cfitsio would abort on reading `value` (a keyword value as
// fits_read_keyword returns it) as a 64-bit integer: the value has at least
// 29 characters and cfitsio's conversion of it fails.
bool integer_key_read_aborts(const std::string& value);

}  // namespace ovira_atdb_runtime
