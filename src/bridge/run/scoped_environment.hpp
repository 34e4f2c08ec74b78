// Sets one process environment variable for the lifetime of the guard.
#pragma once

#include <string>

namespace ovira_atdb_runtime {

// On destruction the variable gets its earlier value back, or is removed if
// it was absent. Results of setting and removing are ignored. Process-wide:
// the run holds solver_sequence_mutex() for the guard's whole life; a thread
// that touches the environment without that lock still races with it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string previous_value_;
  bool had_previous_value_ = false;
};

}  // namespace ovira_atdb_runtime
