/*
 * Implements check_run_records as a fixed chain of checks on the run's input and output records,
 * throwing std::runtime_error at the first failure so a given bad record always yields the same
 * message.
 */
#include "c_edge/run_checks.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace ovira_atdb_runtime {
namespace {

// N is deduced from the array type, so only real arrays such as the record's fixed pointer arrays
// are accepted. Returns true if any element is null.
template <class Pointer, std::size_t N>
bool any_null(Pointer const (&pointers)[N]) {
  return std::any_of(std::begin(pointers), std::end(pointers), [](Pointer p) { return p == nullptr; });
}

void fail(const char* message) {
  throw std::runtime_error(message);
}

}  // namespace

void check_run_records(const ovira_final_recompute_input_v1* input, const ovira_final_recompute_output_v1* output) {
  if (input == nullptr || output == nullptr) fail("null final-recompute input/output");
  if (input->struct_size < OVIRA_FINAL_RECOMPUTE_INPUT_SIZE ||
      output->struct_size < OVIRA_FINAL_RECOMPUTE_OUTPUT_SIZE) {
    fail("final-recompute struct size mismatch");
  }
  if (input->abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION ||
      output->abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) {
    fail("final-recompute ABI mismatch");
  }
  if (input->atdb_path == nullptr || input->atdb_path[0] == '\0') fail("missing atdb path");
  // At least two radiation points are required, matching the minimum that the energy grid function
  // accepts.
  if (any_null(input->radiation_arrays) || input->radiation_point_count <= 1) fail("missing radiation arrays");
  if (any_null(input->global_level_workspaces)) fail("missing global level workspaces");
  if (input->leveltemp_energy_workspace == nullptr ||
      input->leveltemp_energy_capacity < OVIRA_FINAL_RECOMPUTE_LEVELTEMP_MIN) {
    fail("missing source persistent leveltemp energy workspace");
  }
}

}  // namespace ovira_atdb_runtime
