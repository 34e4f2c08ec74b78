// A solver result that is not a finite number is a failure of the call that
// produced it, never a result: "<prefix>non-finite <field>[<index>]".
#pragma once

#include <span>
#include <string>

#include "run/solver_records.hpp"

namespace ovira_atdb_runtime {

// Throws std::runtime_error(prefix + "non-finite " + field + "[" + i + "]")
// for the first value i that is infinite or NaN.
void require_finite(std::span<const double> values, const char* prefix, const char* field);

// The values the run itself wrote: state results, run statistics, the
// populations and source outputs up to their counts (bounded by the host's
// capacities).
void require_finite_run_outputs(const SolverRunRecords& records, const char* prefix);

}  // namespace ovira_atdb_runtime
