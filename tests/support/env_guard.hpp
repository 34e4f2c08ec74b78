// Scoped changes of the process environment for tests of code that reads it.
#pragma once

#include <optional>
#include <string>

namespace ovira_test {

// Sets (or, with std::nullopt, removes) one environment variable and puts
// back what was there before, set or unset, when it goes out of scope.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Changes the value again; the destructor still restores the original.
  void set(const std::optional<std::string>& value) const;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ovira_test
