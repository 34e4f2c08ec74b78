// Ownership of one solver context and the shared solver error buffer.
#pragma once

#include <array>
#include <string>

#include "local_zone_interface/local_zone_interface.h"

namespace ovira_atdb_runtime {

// One 1024-byte buffer per run, zeroed once and reused by every solver call.
class SolverErrorBuffer {
 public:
  char* data() noexcept { return text_.data(); }
  std::size_t capacity() const noexcept { return text_.size(); }
  // The NUL-terminated text the solver left, bounded by the buffer.
  std::string text() const;

 private:
  std::array<char, OVIRA_FIXED_ERROR_CAPACITY> text_{};
};

// Throws std::runtime_error(prefix + the solver's text) when status is not 0.
void require_solver_ok(int status, const char* prefix, const SolverErrorBuffer& error);

// A context created from a bundle; destroyed exactly once, by the destructor,
// and only when creation succeeded. The bundle's storage must outlive it.
class FixedStateContext {
 public:
  FixedStateContext(const ovira_fixed_program_bundle_v1& bundle, SolverErrorBuffer& error);
  ~FixedStateContext();
  FixedStateContext(const FixedStateContext&) = delete;
  FixedStateContext& operator=(const FixedStateContext&) = delete;

  ovira_fixed_state_context* get() const noexcept { return context_; }

 private:
  ovira_fixed_state_context* context_ = nullptr;
};

}  // namespace ovira_atdb_runtime
