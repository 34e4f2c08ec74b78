// The fixed-state computation of the stand-in: Boltzmann populations per
// element over its compact rows at the zone temperature, and simple
// deterministic thermal values, statistics and continuum diagnostics.
#pragma once

#include <string>

#include "fixed_state_context.hpp"

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  // Empty when a leveltemp workspace of `capacity` entries holds one energy
  // per leveltemp level of the bundle's program; else the reason, naming both
  // numbers. A solver learns the capacity only when the workspace is bound.
  std::string check_leveltemp_capacity(const ovira_fixed_program_bundle_v1& bundle, std::size_t capacity);

  // Empty on success. On failure nothing of the records, the host buffers or
  // the context's last results has changed.
  std::string run_zone(ovira_fixed_state_context & context, const ovira_fixed_state_input_v1& input,
                       ovira_fixed_state_output_v1& output, ovira_fixed_source_workspace_output_v1& sources,
                       ovira_fixed_state_stats_v1& stats);

  // How many entries of each global level workspace a solver may use for the
  // bundle's program: one past the highest global level number of its
  // compact rows (a workspace is indexed by global level number).
  std::size_t global_level_workspace_entries(const ovira_fixed_program_bundle_v1& bundle);

}  // namespace )
