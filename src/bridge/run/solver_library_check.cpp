/*
 * Builds a table of the solver functions' names and addresses from the interface's function list,
 * and checks before a run that every weak reference resolved. For the error message, the dynamic
 * loader is asked which file holds a resolved function.
 */
#include "run/solver_library_check.hpp"

#include <dlfcn.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "local_zone_interface/local_zone_interface.h"

namespace ovira_atdb_runtime {
namespace {

using SolverFunction = std::pair<const char*, const void*>;

// Each entry pairs the stringified name with the function's address, which is null when the weak
// reference found no definition.
#define OVIRA_SOLVER_FUNCTION_ENTRY(name) SolverFunction{#name, reinterpret_cast<const void*>(&name)},
const std::array kSolverFunctions{OVIRA_LOCAL_ZONE_FUNCTIONS(OVIRA_SOLVER_FUNCTION_ENTRY)};
#undef OVIRA_SOLVER_FUNCTION_ENTRY

// The file the present functions come from; "libovira_local_zone" when none
// is present.
std::string solver_library_name() {
  // dladdr failing or giving no file name moves on to the next entry; if no entry yields a name, a
  // fixed name is returned.
  for (const auto& [name, address] : kSolverFunctions) {
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  }
  return "libovira_local_zone";
}

}  // namespace

void require_complete_solver_library() {
  // Stops at the first null address in list order, so only that function is named even when
  // several are absent.
  for (const auto& [name, address] : kSolverFunctions) {
    if (address == nullptr) {
      throw std::runtime_error("incompatible solver library " + solver_library_name() + ": no " + name);
    }
  }
}

}  // namespace ovira_atdb_runtime
