// Single JSON values as the program dump writes them, for the other JSON
// texts the library hands to a host; string values are json_string_literal
// of ovira/program_dump.hpp.
#pragma once

#include <string>
#include <string_view>

#include "ovira/program_dump.hpp"

namespace ovira_atdb_runtime {

// One double value: the shortest text that reads back exactly; NaN and the
// infinities as the strings "nan", "inf" and "-inf".
std::string json_double(double value);

}  // namespace ovira_atdb_runtime
