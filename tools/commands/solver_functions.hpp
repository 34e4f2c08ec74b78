// The fourteen functions of the solver library's interface, by name and in
// its order. The tool looks them up in the solver library the loader picked
// to tell whether it is complete; it never calls them, so it keeps the names
// and not the declarations.
#pragma once

#include <array>

namespace ovira_tool {

inline constexpr std::array<const char*, 14> kSolverFunctionNames{
    "ovira_fixed_program_bundle_init_v1",
    "ovira_fixed_state_context_create_from_bundle_v1",
    "ovira_fixed_state_context_set_runtime_line_tau_v1",
    "ovira_fixed_state_context_set_source_leveltemp_energy_v06481231",
    "ovira_fixed_state_input_init_v1",
    "ovira_fixed_state_output_init_v1",
    "ovira_fixed_source_workspace_output_init_v1",
    "ovira_fixed_state_stats_init_v1",
    "ovira_fixed_state_run_with_source_workspaces_v1",
    "ovira_fixed_state_get_last_thermal_components_v1",
    "ovira_fixed_state_product_diagnostic_counts_init_v1",
    "ovira_fixed_state_get_last_product_diagnostic_counts_v1",
    "ovira_fixed_state_get_last_continuum_product_diagnostics_v1",
    "ovira_fixed_state_context_destroy",
};

}  // namespace ovira_tool
