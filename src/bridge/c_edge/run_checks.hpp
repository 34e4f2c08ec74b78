// The precondition checks of the run entry, made before any other work.
#pragma once

#include "ovira/final_recompute.h"

namespace ovira_atdb_runtime {

// Throws std::runtime_error with the message of the first failing check:
// null records, record sizes, ABI words, database path, radiation arrays,
// global level workspaces, persistent leveltemp workspace. Records larger
// than their layout are accepted. The population buffer is checked later,
// once the program's compact row count is known.
void check_run_records(const ovira_final_recompute_input_v1* input, const ovira_final_recompute_output_v1* output);

}  // namespace ovira_atdb_runtime
