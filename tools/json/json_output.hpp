// The tool's one way of printing JSON: compact, members in the order they
// were added, UTF-8 as it is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ovira_tool {

using JsonValue = nlohmann::ordered_json;

// How floating-point members print. standard: as nlohmann prints them (1.0
// as "1.0", NaN and infinities as null). shortest: as the program dump
// prints them, the shortest text that reads back exactly (1.0 as "1", 1e5 as
// "1e+05") and NaN and infinities as the strings "nan", "inf", "-inf".
enum class JsonNumbers { standard, shortest };

// `value` on one line, then "\n". Strings come from files and databases:
// bytes that are not UTF-8 print as U+FFFD.
std::string json_line(const JsonValue& value, JsonNumbers numbers = JsonNumbers::standard);

}  // namespace ovira_tool
