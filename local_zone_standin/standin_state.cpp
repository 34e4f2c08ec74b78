#include "standin_state.hpp"

#include <string>

#include "error_buffer.hpp"
#include "standin_controls.h"

namespace ovira_local_zone_standin {

StandinControls& controls() {
  static StandinControls state;
  return state;
}

void count_call(std::string_view function_name) {
  for (auto& [name, count] : controls().call_counts) {
    if (name == function_name) {
      ++count;
      return;
    }
  }
  controls().call_counts.emplace_back(std::string(function_name), 1);
}

bool injected_failure(std::string_view function_name, char* error, size_t error_capacity) {
  // An empty failing_call means no injection, so an empty function name never matches.
  if (controls().failing_call.empty() || controls().failing_call != function_name) return false;
  write_error(error, error_capacity, "stand-in failure injected: " + std::string(function_name));
  return true;
}

}  // namespace ovira_local_zone_standin

using ovira_local_zone_standin::controls;

extern "C" {

void ovira_standin_reset(void) {
  controls() = {};
}

void ovira_standin_fail_call(const char* function_name) {
  // Null and "" both store the empty name, which clears the injection.
  controls().failing_call = function_name == nullptr ? std::string() : std::string(function_name);
}

uint64_t ovira_standin_call_count(const char* function_name) {
  if (function_name == nullptr) return 0;
  for (const auto& [name, count] : controls().call_counts) {
    if (name == function_name) return count;
  }
  return 0;
}

uint64_t ovira_standin_context_destroy_count(void) {
  return controls().destroyed_contexts;
}

void ovira_standin_add_diagnostic(int32_t index, double value) {
  controls().extra_diagnostics.push_back({index, value});
}

void ovira_standin_suppress_diagnostics(int suppress) {
  controls().suppress_diagnostics = suppress != 0;
}

}  // extern "C"
