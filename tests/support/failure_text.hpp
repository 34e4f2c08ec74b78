// The exact-message check every test uses: run an action, get back the text
// of what it threw.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ovira_test {

// What failure_text yields when the action returns normally.
inline constexpr const char* kNoFailure = "no failure";

// The message of the `Error` the action throws, or kNoFailure when it
// returns. Anything else it throws propagates and fails the test. `Error` is
// std::runtime_error unless a test must also see allocator failures.
template <typename Error = std::runtime_error, typename Action>
std::string failure_text(Action&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return kNoFailure;
}

// The message opening the database at `path` fails with, or kNoFailure.
std::string open_failure(const std::filesystem::path& path);

}  // namespace ovira_test
