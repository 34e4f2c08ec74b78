// The solver library's functions are weak references bound when this library
// loads: a solver library that lacks one loads all the same, and a run checks
// for all fourteen before its first call into it.
#pragma once

namespace ovira_atdb_runtime {

// Throws std::runtime_error("incompatible solver library <path>: no <name>")
// naming the first of the fourteen functions the loaded solver library lacks.
void require_complete_solver_library();

}  // namespace ovira_atdb_runtime
