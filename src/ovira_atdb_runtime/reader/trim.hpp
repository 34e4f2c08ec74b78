// Stripping characters at both ends of a text.
#pragma once

#include <string>
#include <string_view>

namespace ovira_atdb_runtime {

// `text` without leading and trailing characters from `set`; an all-`set`
// text gives an empty view.
std::string_view trim_view(std::string_view text, std::string_view set);

// Strips blanks, tabs, CR and LF at both ends.
std::string trim(std::string text);

}  // namespace ovira_atdb_runtime
