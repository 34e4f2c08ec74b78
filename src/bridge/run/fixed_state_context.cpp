/*
 * Turns the solver's error text and context creation into C++ ownership and exceptions.
 */
#include "run/fixed_state_context.hpp"

#include <cstring>
#include <stdexcept>

namespace ovira_atdb_runtime {

std::string SolverErrorBuffer::text() const {
  // strnlen keeps the read inside the buffer even if the solver left no NUL in it.
  return std::string(text_.data(), ::strnlen(text_.data(), text_.size()));
}

void require_solver_ok(int status, const char* prefix, const SolverErrorBuffer& error) {
  if (status != 0) throw std::runtime_error(prefix + error.text());
}

FixedStateContext::FixedStateContext(const ovira_fixed_program_bundle_v1& bundle, SolverErrorBuffer& error) {
  ovira_fixed_state_context* created = nullptr;
  const int status = ovira_fixed_state_context_create_from_bundle_v1(&bundle, &created, error.data(), error.capacity());
  // A failed creation hands back nothing to destroy, whatever it left in the
  // out pointer.
  if (status != 0 || created == nullptr) {
    throw std::runtime_error("fixed context creation failed: " + error.text());
  }
  // A constructor that throws runs no destructor, so context_ only ever holds a context that was
  // created successfully.
  context_ = created;
}

FixedStateContext::~FixedStateContext() {
  ovira_fixed_state_context_destroy(context_);
}

}  // namespace ovira_atdb_runtime
