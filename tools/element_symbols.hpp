// Element symbols and ion names for the tool's human-readable output.
#pragma once

#include <string>

namespace ovira_tool {

// The library's symbol of element z ("H" .. "Zn"), "?" for any other z.
const char* element_symbol(int z);

// The spectroscopic name of the ion whose database tag (charge + 1) is
// `ion_number`: "Fe XVII" for Z = 26, tag 17. An element without a symbol is
// written "Z=31"; a tag below 1 or above 99 in decimal after "ion ".
std::string ion_name(int z, int ion_number);

}  // namespace ovira_tool
