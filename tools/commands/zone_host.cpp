/*
 * Host-side steps of a zone run. load_parameters reads the parameters file, abundance_vector and
 * prepare_program turn its abundances into a lowered program, and zone_inputs copies the zone
 * values out of the parameters. fill_records writes those values into freshly initialised input
 * and output records bound to the host buffers, and warn_full_outputs afterwards reports each
 * source output that used its whole buffer.
 */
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
    // A message starting with "cannot open" passes unchanged; any other gets the path first, e.g.
    // "p.txt: bad value".
    throw std::runtime_error(message.rfind("cannot open", 0) == 0 ? message : path + ": " + message);
  }
}

// The vector has as many slots as the largest Z; absent elements stay 0 and any Z below 1 is
// skipped. Example: Z 2 and 26 give 26 slots, set at indices 1 and 25; no positive Z gives an
// empty vector.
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
  // The input record points into abundances and atdb, which are both alive through the constructor
  // call below.
  const std::vector<double> abundances = abundance_vector(params);
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_input_init_v1(&input);
  input.atdb_path = atdb.c_str();
  input.abundances = abundances.data();
  input.abundance_count = abundances.size();
  // An empty cache_directory selects the constructor without a cache.
  if (!cache_directory.empty()) return ovira_atdb_runtime::PreparedProgram(input, cache_directory);
  return ovira_atdb_runtime::PreparedProgram(input);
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
  // zone_state slots 0, 1 and 2 take temperature, electron fraction and density, in that order.
  input.zone_state[0] = zone.temperature_k;
  input.zone_state[1] = zone.electron_fraction;
  input.zone_state[2] = zone.density_cm3;
  input.cfrac_value = zone.cfrac;
  input.vturbi_value = zone.vturbi;
  buffers.bind_input(input);
  buffers.bind_output(output);
}

// Each index in full gets its own stderr line, all quoting the same capacity.
void warn_full_outputs(const std::vector<std::size_t>& full, std::size_t capacity) {
  for (const std::size_t k : full) {
    std::fprintf(stderr,
                 "ovira-atdb: warning: source_outputs[%zu] filled all %zu entries of its buffer; the solver may "
                 "have had more\n",
                 k, capacity);
  }
}

}  // namespace ovira_tool
