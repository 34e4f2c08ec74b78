// The solver context: a borrowed bundle, the bindings made on it and the
// results of the last run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "local_zone_interface/local_zone_interface.h"

struct ovira_fixed_state_context {
  // Pointers inside stay borrowed from the caller's program storage, which
  // must outlive the context.
  ovira_fixed_program_bundle_v1 bundle{};
  bool line_tau_bound = false;
  std::array<std::uint64_t, 3> line_tau{};
  double* leveltemp_energies = nullptr;
  std::size_t leveltemp_capacity = 0;
  bool leveltemp_bound = false;
  bool has_run = false;
  std::array<double, 22> thermal{};
  std::vector<ovira_fixed_continuum_product_diagnostic_v1> diagnostics;
};
