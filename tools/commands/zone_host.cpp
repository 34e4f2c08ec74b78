#include "zone_host.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace ovira_tool {

ovira_atdb_runtime::ProductionParameters load_parameters(const std::string& path) {
  try {
    return ovira_atdb_runtime::read_production_parameters(path);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    throw std::runtime_error(message.rfind("cannot open", 0) == 0 ? message : path + ": " + message);
  }
}

std::vector<double> abundance_vector(const ovira_atdb_runtime::ProductionParameters& params) {
  int top_z = 0;
  for (const auto& [z, abundance] : params.physical_abundances) top_z = std::max(top_z, z);
  std::vector<double> values(static_cast<std::size_t>(top_z), 0.0);
  for (const auto& [z, abundance] : params.physical_abundances) {
    if (z >= 1) values[static_cast<std::size_t>(z - 1)] = abundance;
  }
  return values;
}

// The library's lowering takes its thread count from OVIRA_THREADS.
ovira_atdb_runtime::PreparedProgram prepare_program(const std::string& atdb,
                                                    const ovira_atdb_runtime::ProductionParameters& params, int threads,
                                                    const std::string& cache_directory) {
  ::setenv("OVIRA_THREADS", std::to_string(std::max(threads, 1)).c_str(), 1);
  const std::vector<double> abundances = abundance_vector(params);
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_input_init_v1(&input);
  input.atdb_path = atdb.c_str();
  input.abundances = abundances.data();
  input.abundance_count = abundances.size();
  if (!cache_directory.empty()) return ovira_atdb_runtime::PreparedProgram(input, cache_directory);
  return ovira_atdb_runtime::PreparedProgram(input);
}

BufferSizes sizes_for(const ovira_final_recompute_program_sizes_v1& program) {
  BufferSizes sizes;
  sizes.global_workspace = std::max<std::size_t>(sizes.global_workspace, program.global_level_workspace_size);
  sizes.leveltemp = std::max<std::size_t>(sizes.leveltemp, program.leveltemp_level_count);
  sizes.populations = std::max<std::size_t>(1, program.population_capacity);
  sizes.source_output = std::max<std::size_t>(1, program.source_output_capacity);
  sizes.continuum_diagnostics = std::max<std::size_t>(kRadiationPoints, program.continuum_count);
  return sizes;
}

// The library's default radiation field.
HostBuffers::HostBuffers(const BufferSizes& sizes)
    : energy_grid(kRadiationPoints),
      flux(kRadiationPoints),
      emission(kRadiationPoints, 0.0),
      global_levels(4, std::vector<double>(sizes.global_workspace, 0.0)),
      leveltemp(sizes.leveltemp, 0.0),
      populations(sizes.populations, 0.0),
      source_outputs(OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS, std::vector<double>(sizes.source_output, 0.0)),
      continuum_diagnostics(sizes.continuum_diagnostics, 0.0) {
  // Both calls succeed: the grid's constants are valid and every buffer is sized.
  (void)ovira_final_recompute_radiation_energies_v1(kRadiationPoints, OVIRA_RADIATION_LOW_EV, OVIRA_RADIATION_HIGH_EV,
                                                    energy_grid.data());
  (void)ovira_final_recompute_radiation_flux_v1(energy_grid.data(), kRadiationPoints, flux.data());
}

ZoneInputs zone_inputs(const ovira_atdb_runtime::ProductionParameters& params) {
  ZoneInputs zone;
  zone.temperature_k = params.temperature_k;
  zone.electron_fraction = params.initial_electron_fraction;
  zone.density_cm3 = params.runtime_density_cm3;
  zone.cfrac = params.cfrac;
  zone.vturbi = params.vturbi;
  return zone;
}

void fill_records(const ZoneInputs& zone, const std::string& atdb, HostBuffers& buffers,
                  ovira_final_recompute_input_v1& input, ovira_final_recompute_output_v1& output) {
  ovira_final_recompute_input_init_v1(&input);
  ovira_final_recompute_output_init_v1(&output);
  input.atdb_path = atdb.c_str();
  input.zone_state[0] = zone.temperature_k;
  input.zone_state[1] = zone.electron_fraction;
  input.zone_state[2] = zone.density_cm3;
  input.cfrac_value = zone.cfrac;
  input.vturbi_value = zone.vturbi;
  input.abundances = buffers.abundances.data();
  input.abundance_count = buffers.abundances.size();
  input.radiation_arrays[0] = buffers.energy_grid.data();
  input.radiation_arrays[1] = buffers.flux.data();
  input.radiation_arrays[2] = buffers.emission.data();
  input.radiation_point_count = kRadiationPoints;
  for (std::size_t k = 0; k < 4; ++k) input.global_level_workspaces[k] = buffers.global_levels[k].data();
  input.leveltemp_energy_workspace = buffers.leveltemp.data();
  input.leveltemp_energy_capacity = buffers.leveltemp.size();

  output.populations = buffers.populations.data();
  output.population_capacity = buffers.populations.size();
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    output.source_outputs[k].data = buffers.source_outputs[k].data();
    output.source_outputs[k].capacity = buffers.source_outputs[k].size();
  }
  output.continuum_diagnostics = buffers.continuum_diagnostics.data();
  output.continuum_diagnostic_capacity = buffers.continuum_diagnostics.size();
}

std::vector<std::size_t> full_source_outputs(const ovira_final_recompute_output_v1& output) {
  std::vector<std::size_t> full;
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    const auto& entry = output.source_outputs[k];
    if (entry.capacity > 0 && entry.count >= entry.capacity) full.push_back(k);
  }
  return full;
}

void warn_full_outputs(const std::vector<std::size_t>& full, std::size_t capacity) {
  for (const std::size_t k : full) {
    std::fprintf(stderr,
                 "ovira-atdb: warning: source_outputs[%zu] filled all %zu entries of its buffer; the solver may "
                 "have had more\n",
                 k, capacity);
  }
}

}  // namespace ovira_tool
