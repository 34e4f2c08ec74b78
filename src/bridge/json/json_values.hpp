// Single JSON values as the program dump writes them, for the other JSON
// texts the library hands to a host.
#pragma once

#include <string>
#include <string_view>

namespace ovira_atdb_runtime {

// One string value, quotes included: `"` and `\` escaped, every byte outside
// 0x20..0x7e as \u00XX, so any byte sequence survives.
std::string json_string_literal(std::string_view text);

// One double value: the shortest text that reads back exactly; NaN and the
// infinities as the strings "nan", "inf" and "-inf".
std::string json_double(double value);

}  // namespace ovira_atdb_runtime
