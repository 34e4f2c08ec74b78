/*
 * Sets an environment variable for the object's lifetime, then on destruction restores the earlier
 * value or, if there was none, removes the variable.
 */
#include "scoped_environment.hpp"

#include <cstdlib>
#include <utility>

namespace ovira_atdb_runtime {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  // The earlier value is copied into a string now, before the setenv below can change what
  // getenv's pointer shows.
  if (const char* previous = std::getenv(name_.c_str()); previous != nullptr) {
    previous_value_ = previous;
    had_previous_value_ = true;
  }
  (void)::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_previous_value_) {
    (void)::setenv(name_.c_str(), previous_value_.c_str(), 1);
  } else {
    (void)::unsetenv(name_.c_str());
  }
}

}  // namespace ovira_atdb_runtime
