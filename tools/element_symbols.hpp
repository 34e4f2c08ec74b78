// Element symbols for the tool's human-readable output.
#pragma once

namespace ovira_tool {

// "H" .. "Zn" for Z = 1 to 30, "?" otherwise.
const char* element_symbol(int z);

}  // namespace ovira_tool
