// A host as the package's front end builds one: both records initialised and
// filled with buffers it owns. Every check of the run entry passes; the
// database path leads nowhere unless a test sets one.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/host_buffers.hpp"

namespace ovira_test {

class BridgeHost {
 public:
  BridgeHost() {
    ovira_final_recompute_input_init_v1(&input);
    ovira_final_recompute_output_init_v1(&output);
    input.atdb_path = path.c_str();
    input.zone_state[0] = 1e4;
    input.zone_state[2] = 1e3;
    input.cfrac_value = 0.4;
    input.vturbi_value = 2.0;
    input.abundances = abundances.data();
    input.abundance_count = abundances.size();
    input.radiation_arrays[0] = energy.data();
    input.radiation_arrays[1] = flux.data();
    input.radiation_arrays[2] = emission.data();
    input.radiation_point_count = energy.size();
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
      // A host's floor without a program: the solver may use an entry per
      // global level number, up to the database's highest.
      workspaces[i].assign(ovira_atdb_runtime::HostBufferSizes{}.global_workspace, 0.0);
      input.global_level_workspaces[i] = workspaces[i].data();
    }
    input.leveltemp_energy_workspace = leveltemp.data();
    input.leveltemp_energy_capacity = leveltemp.size();
    output.populations = populations.data();
    output.population_capacity = populations.size();
    for (std::size_t k = 0; k < sources.size(); ++k) {
      sources[k].assign(8, -1.0);
      output.source_outputs[k].data = sources[k].data();
      output.source_outputs[k].capacity = sources[k].size();
    }
    output.continuum_diagnostics = continuum.data();
    output.continuum_diagnostic_capacity = continuum.size();
  }
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  void set_path(std::string p) {
    path = std::move(p);
    input.atdb_path = path.c_str();
  }

  // Abundance 1 for the element of atomic number `z`, 0 for those below it.
  void set_only_element(std::size_t z) {
    abundances.assign(z, 0.0);
    abundances[z - 1] = 1.0;
    input.abundances = abundances.data();
    input.abundance_count = abundances.size();
  }

  std::string path = "/nonexistent-ovira-test-dir/atdb.fits";
  std::vector<double> abundances = {1.0};
  std::vector<double> energy = {1.0, 5.0, 10.0, 14.0, 20.0};
  std::vector<double> flux = std::vector<double>(5, 1.0);
  std::vector<double> emission = std::vector<double>(5, 0.0);
  std::array<std::vector<double>, 4> workspaces;
  std::vector<double> leveltemp = std::vector<double>(5000, -1.0);
  std::vector<double> populations = std::vector<double>(16, -1.0);
  std::array<std::vector<double>, 11> sources;
  std::vector<double> continuum = std::vector<double>(5, -1.0);
  ovira_final_recompute_input_v1 input{};
  ovira_final_recompute_output_v1 output{};
};

}  // namespace ovira_test
