// The parameter record of a run, built from the host's input record.
#pragma once

#include "ovira/final_recompute.h"
#include "ovira/production_parameters.hpp"

namespace ovira_atdb_runtime {

// Defaults, then temperature_k = zone_state[0], runtime_density_cm3 =
// zone_state[2], cfrac and emult = cfrac_value, vturbi = vturbi_value, and
// physical_abundances[i] = abundances[i - 1] for every finite positive value
// (i from 1 to abundance_count; none when abundances is null).
ProductionParameters parameters_from_input(const ovira_final_recompute_input_v1& input);

}  // namespace ovira_atdb_runtime
