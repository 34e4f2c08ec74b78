// Serialises the part of a run that talks to the solver library and changes
// the process environment.
#pragma once

#include <mutex>

namespace ovira_atdb_runtime {

// One mutex for the whole process. The solver library may keep global
// state, and the two run-time environment variables are process-wide, so at
// most one call at a time may be between taking the program's bundle and
// destroying the solver context. Built on first use, so no static
// initialisation order is involved.
std::mutex& solver_sequence_mutex() noexcept;

}  // namespace ovira_atdb_runtime
