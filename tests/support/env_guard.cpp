/*
 * Implements EnvGuard: the constructor records the variable's prior value, leaving old_ empty when
 * it was unset, before applying the new one, and the destructor reapplies that record through the
 * same set.
 */
#include "support/env_guard.hpp"

#include <cstdlib>
#include <utility>

namespace ovira_test {

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // getenv returns null for an unset variable, so old_ stays std::nullopt and the destructor
  // removes the variable rather than setting it to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set(value);
}

EnvGuard::~EnvGuard() {
  set(old_);
}

void EnvGuard::set(const std::optional<std::string>& value) const {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace ovira_test
