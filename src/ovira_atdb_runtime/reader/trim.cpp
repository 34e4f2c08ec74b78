#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

std::string trim(std::string text) {
  constexpr const char* kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace ovira_atdb_runtime
