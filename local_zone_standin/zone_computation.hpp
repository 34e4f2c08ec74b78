// The fixed-state computation of the stand-in: Boltzmann populations per
// element over its compact rows at the zone temperature, and simple
// deterministic thermal values, statistics and continuum diagnostics.
#pragma once

#include <string>

#include "fixed_state_context.hpp"

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  // Empty on success. On failure nothing of the records, the host buffers or
  // the context's last results has changed.
  std::string run_zone(ovira_fixed_state_context & context, const ovira_fixed_state_input_v1& input,
                       ovira_fixed_state_output_v1& output, ovira_fixed_source_workspace_output_v1& sources,
                       ovira_fixed_state_stats_v1& stats);

}  // namespace )
