// What this tool runs with: package, ABI, cfitsio and the solver library the
// dynamic loader actually picked.
#pragma once

#include <cstdint>
#include <string>

namespace ovira_tool {

// The stand-in's ovira_standin_result_label: what it puts in one result slot.
using ResultLabelFunction = const char* (*)(const char* field, std::uint32_t index);

struct SolverLibrary {
  std::string path;      // empty when the loader does not know it
  bool standin = false;  // the bundled stand-in rather than the package's solver
  ResultLabelFunction result_label = nullptr;  // the stand-in's labels; null for any other solver
  std::string missing;   // the first of the fourteen functions it lacks; empty when complete
};

SolverLibrary loaded_solver_library();

// `key = value` lines: package_version, abi_version, backend_name,
// cfitsio_version, solver_library.
std::string about_text();

}  // namespace ovira_tool
