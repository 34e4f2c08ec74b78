// What this tool runs with: package, ABI, cfitsio and the solver library the
// dynamic loader actually picked.
#pragma once

#include <string>

namespace ovira_tool {

struct SolverLibrary {
  std::string path;      // empty when the loader does not know it
  bool standin = false;  // the bundled stand-in rather than the package's solver
  std::string missing;   // the first of the fourteen functions it lacks; empty when complete
};

SolverLibrary loaded_solver_library();

// `key = value` lines: package_version, abi_version, backend_name,
// cfitsio_version, solver_library.
std::string about_text();

}  // namespace ovira_tool
