/*
 * Creates and removes the scratch directories that tests write into. A candidate name joins the
 * process id, a process-wide counter and a random number. When create_directory returns false
 * because the name exists, the loop tries a new name, up to 100 times; removal ignores errors so
 * the destructor cannot throw.
 */
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include "support/atdb_fixture.hpp"

namespace ovira_test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The pid separates processes and the atomic counter separates threads of one process, so a
    // clash needs all three parts to repeat; seed() adds a new random part on each attempt.
    const auto candidate = base / ("ovira-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                                   std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary test directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ovira_test
