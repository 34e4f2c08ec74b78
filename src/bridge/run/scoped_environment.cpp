/*
 * Saves a variable's earlier value, if any, sets the new one, and on destruction restores or
 * removes it.
 */
#include "run/scoped_environment.hpp"

#include <optional>
#include <utility>

#include "environment/environment_access.hpp"

namespace ovira_atdb_runtime {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  if (std::optional<std::string> previous = read_environment(name_)) {
    previous_value_ = std::move(*previous);
    had_previous_value_ = true;
  }
  set_environment(name_, value);
}

// The flag, not the saved string, picks restore or remove, because the string stays empty when the
// variable was absent.
ScopedEnvironment::~ScopedEnvironment() {
  if (had_previous_value_) {
    set_environment(name_, previous_value_);
  } else {
    unset_environment(name_);
  }
}

}  // namespace ovira_atdb_runtime
