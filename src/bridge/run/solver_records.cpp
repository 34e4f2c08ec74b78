/*
 * Translates the host's final-recompute records into the fixed-state solver's records and back.
 * solver_input_from fills the solver input. prepare_run_records resets the output, source and
 * stats records and points them at the host's buffers and the caller's scratch vectors. After the
 * solver runs, thermal_values and collect_results copy its results into a RunResults. Only the
 * vectors' data pointers and sizes are stored, so they must outlive the solver call and must not
 * be resized before it.
 */
#include "run/solver_records.hpp"

#include <algorithm>

namespace ovira_atdb_runtime {

ovira_fixed_state_input_v1 solver_input_from(const ovira_final_recompute_input_v1& input) {
  ovira_fixed_state_input_v1 record{};
  (void)ovira_fixed_state_input_init_v1(&record);
  std::copy(std::begin(input.zone_state), std::end(input.zone_state), record.zone_state);
  record.cfrac = input.cfrac_value;
  record.vturbi = input.vturbi_value;
  record.radiation_energy = input.radiation_arrays[0];
  record.radiation_flux = input.radiation_arrays[1];
  record.radiation_count = input.radiation_point_count;
  // Emission uses the same energy grid (array 0) and point count as the radiation input, with its
  // flux from array 2 instead of array 1.
  record.emission_energy = input.radiation_arrays[0];
  record.emission_flux = input.radiation_arrays[2];
  record.emission_count = input.radiation_point_count;
  std::copy(std::begin(input.passthrough_words), std::end(input.passthrough_words), record.passthrough_words);
  record.source_sequence_tag = 147;
  record.emult = input.cfrac_value;
  std::copy(std::begin(input.global_level_workspaces), std::end(input.global_level_workspaces),
            record.global_level_workspaces);
  return record;
}

void prepare_run_records(SolverRunRecords& records, const ovira_final_recompute_output_v1& output,
                         std::vector<double>& scratch_a, std::vector<double>& scratch_b) {
  // Assigning a fresh record first drops anything a previous run left before the init calls.
  records = SolverRunRecords{};
  (void)ovira_fixed_state_output_init_v1(&records.output);
  records.output.populations = output.populations;
  records.output.population_capacity = output.population_capacity;
  records.output.scratch_a = scratch_a.data();
  records.output.scratch_a_length = scratch_a.size();
  records.output.scratch_b = scratch_b.data();
  records.output.scratch_b_length = scratch_b.size();
  (void)ovira_fixed_source_workspace_output_init_v1(&records.sources);
  // Only data pointers and capacities go in; the solver's counts come back in entries[k].count,
  // which collect_results reads.
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    records.sources.entries[k].data = output.source_outputs[k].data;
    records.sources.entries[k].capacity = output.source_outputs[k].capacity;
  }
  (void)ovira_fixed_state_stats_init_v1(&records.stats);
}

ovira_fixed_state_thermal_components_v1 thermal_record() {
  ovira_fixed_state_thermal_components_v1 record{};
  record.struct_size = OVIRA_FIXED_THERMAL_SIZE;
  record.version = OVIRA_FIXED_THERMAL_VERSION;
  return record;
}

std::array<double, 10> thermal_values(const ovira_fixed_state_thermal_components_v1& thermal) {
  // Byte offsets 8, 16, 40, 48, 72, 80, 104, 112, 120 and 128 of the record.
  constexpr std::array<std::size_t, 10> kSlots = {0, 1, 4, 5, 8, 9, 12, 13, 14, 15};
  std::array<double, 10> values{};
  // Slot s lies at byte offset 8 + 8s, so slot 4 is byte 40 and slot 15 is byte 128.
  for (std::size_t i = 0; i < kSlots.size(); ++i) values[i] = thermal.values[kSlots[i]];
  return values;
}

RunResults collect_results(const ovira_final_recompute_input_v1& input, const ovira_final_recompute_output_v1& output,
                           const SolverRunRecords& records, const std::array<double, 10>& thermal) {
  RunResults results;
  std::copy(std::begin(records.output.state_results), std::end(records.output.state_results),
            results.state_results.begin());
  results.thermal_components = thermal;
  results.population_count = records.output.population_count;
  for (std::size_t k = 0; k < results.source_counts.size(); ++k)
    results.source_counts[k] = records.sources.entries[k].count;
  // The diagnostic count is capped by the host's capacity: capacity 500 with 800 radiation points
  // gives 500, capacity 900 gives 800.
  results.continuum_diagnostic_count =
      std::min<std::uint64_t>(output.continuum_diagnostic_capacity, input.radiation_point_count);
  std::copy(std::begin(records.stats.run_statistics), std::end(records.stats.run_statistics),
            results.run_statistics.begin());
  return results;
}

}  // namespace ovira_atdb_runtime
