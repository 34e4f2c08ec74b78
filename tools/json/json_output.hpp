// The tool's one way of printing JSON: compact, members in the order they
// were added, UTF-8 as it is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ovira_tool {

using JsonValue = nlohmann::ordered_json;

// `value` on one line, then "\n". Strings come from files and databases:
// bytes that are not UTF-8 print as U+FFFD.
std::string json_line(const JsonValue& value);

}  // namespace ovira_tool
