/*
 * Maps the host's input record onto a ProductionParameters, with temperature and density taken
 * from fixed zone_state slots and abundances keyed by one-based element index.
 */
#include "run/run_parameters.hpp"

#include <cmath>

namespace ovira_atdb_runtime {

ProductionParameters parameters_from_input(const ovira_final_recompute_input_v1& input) {
  ProductionParameters parameters;
  parameters.temperature_k = input.zone_state[0];
  parameters.runtime_density_cm3 = input.zone_state[2];
  parameters.cfrac = input.cfrac_value;
  parameters.emult = input.cfrac_value;
  parameters.vturbi = input.vturbi_value;
  // The loop index is the key; zero, negative, NaN or infinite values get no entry at all.
  // Example: abundances {0.9, 0.0, 1e-4} give keys 1 and 3.
  for (std::size_t i = 1; input.abundances != nullptr && i <= input.abundance_count; ++i) {
    const double value = input.abundances[i - 1];
    if (std::isfinite(value) && value > 0.0) parameters.physical_abundances[static_cast<std::int32_t>(i)] = value;
  }
  return parameters;
}

}  // namespace ovira_atdb_runtime
