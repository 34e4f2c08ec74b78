/*
 * The function-local static is constructed on the first call, and C++ makes that construction
 * thread-safe.
 */
#include "run/solver_sequence_lock.hpp"

namespace ovira_atdb_runtime {

std::mutex& solver_sequence_mutex() noexcept {
  static std::mutex mutex;
  return mutex;
}

}  // namespace ovira_atdb_runtime
