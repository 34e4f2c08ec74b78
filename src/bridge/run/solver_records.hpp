// The solver records of one run: filled from the host's records before the
// run, read back after it.
#pragma once

#include <array>
#include <vector>

#include "local_zone_interface/local_zone_interface.h"
#include "run/final_recompute_run.hpp"

namespace ovira_atdb_runtime {

// Zeroed, initialised by the solver library, then filled from the input.
ovira_fixed_state_input_v1 solver_input_from(const ovira_final_recompute_input_v1& input);

// The records the run writes into, prepared from the host's output record
// and the two bridge-owned scratch arrays (which must outlive the records).
struct SolverRunRecords {
  ovira_fixed_state_output_v1 output{};
  ovira_fixed_source_workspace_output_v1 sources{};
  ovira_fixed_state_stats_v1 stats{};
};

void prepare_run_records(SolverRunRecords& records, const ovira_final_recompute_output_v1& output,
                         std::vector<double>& scratch_a, std::vector<double>& scratch_b);

// Zeroed, with the header the bridge writes itself (184, 60488).
ovira_fixed_state_thermal_components_v1 thermal_record();

// The ten thermal values the output record carries, in their order.
std::array<double, 10> thermal_values(const ovira_fixed_state_thermal_components_v1& thermal);

RunResults collect_results(const ovira_final_recompute_input_v1& input, const ovira_final_recompute_output_v1& output,
                           const SolverRunRecords& records, const std::array<double, 10>& thermal);

}  // namespace ovira_atdb_runtime
