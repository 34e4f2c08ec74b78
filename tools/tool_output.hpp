// Text forms of values in the tool's `key = value` listings.
#pragma once

#include <string>

namespace ovira_tool {

// Shortest text that reads back to the same double ("1e-06", "0.1", "inf", "nan").
std::string format_double(double value);

}  // namespace ovira_tool
