/*
 * Opens a reader on a path and returns the message its open throws, by way of failure_text.
 */
#include "support/failure_text.hpp"

#include "reader/atdb_reader.hpp"

namespace ovira_test {

std::string open_failure(const std::filesystem::path& path) {
  ovira_atdb_runtime::AtdbReader reader(path);
  return failure_text([&] { reader.open(); });
}

}  // namespace ovira_test
