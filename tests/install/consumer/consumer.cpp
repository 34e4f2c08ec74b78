// Uses both faces of the installed library: the C entry points and the
// exported C++ API.
#include <cstdio>
#include <cstring>

#include "ovira/final_recompute.h"
#include "ovira/parameter_contract.hpp"
#include "ovira/production_parameters.hpp"

// Each failed check returns its own exit code from 1 to 6, so a failing install can be traced to a
// single check.
int main() {
  if (ovira_final_recompute_bridge_abi_version() != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) return 1;
  ovira_final_recompute_input_v1 input;
  // A struct_size of 232 ties the installed header to the layout that the library was built with.
  if (ovira_final_recompute_input_init_v1(&input) != 0 || input.struct_size != 232) return 2;
  ovira_final_recompute_output_v1 output;
  ovira_final_recompute_output_init_v1(&output);
  char error[64] = {};
  // A run with no database path must fail with status 1, and its message must fit the 64-byte
  // buffer.
  if (ovira_final_recompute_run_v1(&input, &output, error, sizeof error) != 1) return 3;
  if (std::strcmp(error, "missing atdb path") != 0) return 4;
  const ovira_atdb_runtime::ProductionParameters defaults;
  if (defaults.temperature_k != 4e6) return 5;
  if (std::strcmp(ovira_parameter_contract::kRules[0].name, "cfrac") != 0) return 6;
  std::printf("%s\n", ovira_final_recompute_bridge_backend_name());
  return 0;
}
