/*
 * Removes characters of a set from both ends of a text. trim_view returns a view into its input,
 * and trim copies that view for whitespace.
 */
#include "reader/trim.hpp"

namespace ovira_atdb_runtime {

std::string_view trim_view(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string trim(std::string text) {
  // The view points into the parameter, so it is copied into a new string before the parameter
  // goes away.
  return std::string(trim_view(text, " \t\r\n"));
}

}  // namespace ovira_atdb_runtime
