// One line per result value of a run: its field, its index, its value and,
// when the bundled stand-in solver is loaded, what the stand-in puts there
// (as the stand-in itself labels it). The package's own solver defines its
// own meanings, so none are shown then.
#pragma once

#include "about.hpp"
#include "ovira/final_recompute.h"

namespace ovira_tool {

void print_result_labels(const ovira_final_recompute_output_v1& output, const SolverLibrary& solver);

}  // namespace ovira_tool
