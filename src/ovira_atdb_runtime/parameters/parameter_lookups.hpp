// Reading one key of a parameters-file text. Every lookup searches the whole
// text and uses the leftmost occurrence of the key whose value fits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovira_atdb_runtime {

// True when "KEY" is followed by optional white space and a colon.
bool key_present(std::string_view text, std::string_view key);

// The double-quoted value of key (no escapes: it ends at the next double
// quote, and may be empty); fallback when no such value exists.
std::string json_string(std::string_view text, std::string_view key, std::string fallback);

// The numeric value of key (a run of [-+0-9.eE], optionally in double
// quotes) converted as std::stod does; fallback when there is none or it
// does not convert.
double json_number(std::string_view text, std::string_view key, double fallback);

// As json_string, but a present key whose value is not a double-quoted
// string fails with KEY + " is not a valid string OVIRA parameter".
std::string checked_string(std::string_view text, std::string_view key, std::string fallback);

// As json_number, but a present key without a numeric value fails with
// KEY + " is not a valid numeric OVIRA parameter", a run that does not
// convert (or overflows or underflows) with KEY + " is not numeric"; the
// result, read or fallback, is then checked against the key's stock rule.
double checked_number(std::string_view text, std::string_view key, double fallback);

// std::stod of text: nullopt when no prefix converts or the result is out of range.
std::optional<double> convert_double(const std::string& text);

}  // namespace ovira_atdb_runtime
