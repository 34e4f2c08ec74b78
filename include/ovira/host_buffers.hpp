// The buffers a host owns to run zones of a prepared program, sized from
// the program, and the result columns of a batch. Header-only over the C
// interface.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/radiation_grid.h"

namespace ovira_atdb_runtime {

// Buffer lengths in entries: a program's, above floors a host keeps anyway
// (the leveltemp workspace needs 5000, the diagnostics one entry per point
// of the default radiation grid). The defaults serve a run without a program.
struct HostBufferSizes {
  std::size_t global_workspace = std::size_t{1} << 16;
  std::size_t leveltemp = 8192;
  std::size_t populations = 1;
  std::size_t source_output = 1;
  std::size_t continuum_diagnostics = OVIRA_RADIATION_POINTS;

  static HostBufferSizes for_program(const ovira_final_recompute_program_sizes_v1& program) noexcept {
    HostBufferSizes sizes;
    sizes.global_workspace = std::max<std::size_t>(sizes.global_workspace, program.global_level_workspace_size);
    sizes.leveltemp = std::max<std::size_t>(sizes.leveltemp, program.leveltemp_level_count);
    sizes.populations = std::max<std::size_t>(1, program.population_capacity);
    sizes.source_output = std::max<std::size_t>(1, program.source_output_capacity);
    sizes.continuum_diagnostics = std::max<std::size_t>(OVIRA_RADIATION_POINTS, program.continuum_count);
    return sizes;
  }
};

// Every buffer of a zone run, zeroed, with the library's default radiation
// field. The leveltemp workspace persists between the zones one object
// runs; `abundances` is the host's to fill (element Z at index Z - 1).
struct HostBuffers {
  explicit HostBuffers(const HostBufferSizes& sizes = {})
      : energy_grid(OVIRA_RADIATION_POINTS),
        flux(OVIRA_RADIATION_POINTS),
        emission(OVIRA_RADIATION_POINTS, 0.0),
        leveltemp(sizes.leveltemp, 0.0),
        populations(sizes.populations, 0.0),
        continuum_diagnostics(sizes.continuum_diagnostics, 0.0) {
    for (auto& workspace : global_levels) workspace.assign(sizes.global_workspace, 0.0);
    for (auto& output : source_outputs) output.assign(sizes.source_output, 0.0);
    // Both calls succeed: the grid's constants are valid and both arrays sized.
    (void)ovira_final_recompute_radiation_energies_v1(OVIRA_RADIATION_POINTS, OVIRA_RADIATION_LOW_EV,
                                                      OVIRA_RADIATION_HIGH_EV, energy_grid.data());
    (void)ovira_final_recompute_radiation_flux_v1(energy_grid.data(), OVIRA_RADIATION_POINTS, flux.data());
  }

  // Points the input record's abundances, radiation arrays and workspaces
  // at these buffers; the zone values and the path stay the caller's.
  void bind_input(ovira_final_recompute_input_v1& input) noexcept {
    input.abundances = abundances.data();
    input.abundance_count = abundances.size();
    input.radiation_arrays[0] = energy_grid.data();
    input.radiation_arrays[1] = flux.data();
    input.radiation_arrays[2] = emission.data();
    input.radiation_point_count = energy_grid.size();
    for (std::size_t k = 0; k < global_levels.size(); ++k) input.global_level_workspaces[k] = global_levels[k].data();
    input.leveltemp_energy_workspace = leveltemp.data();
    input.leveltemp_energy_capacity = leveltemp.size();
  }

  // Points the output record's buffer fields at these buffers.
  void bind_output(ovira_final_recompute_output_v1& output) noexcept {
    output.populations = populations.data();
    output.population_capacity = populations.size();
    for (std::size_t k = 0; k < source_outputs.size(); ++k) {
      output.source_outputs[k].data = source_outputs[k].data();
      output.source_outputs[k].capacity = source_outputs[k].size();
    }
    output.continuum_diagnostics = continuum_diagnostics.data();
    output.continuum_diagnostic_capacity = continuum_diagnostics.size();
  }

  std::vector<double> energy_grid;
  std::vector<double> flux;
  std::vector<double> emission;
  std::array<std::vector<double>, 4> global_levels;
  std::vector<double> leveltemp;
  std::vector<double> populations;
  std::array<std::vector<double>, OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS> source_outputs;
  std::vector<double> continuum_diagnostics;
  std::vector<double> abundances;
};

// The source outputs whose count reached their buffer's capacity: the
// solver may have had more to write than the buffer holds.
inline std::vector<std::size_t> full_source_outputs(const ovira_final_recompute_output_v1& output) {
  std::vector<std::size_t> full;
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    const auto& entry = output.source_outputs[k];
    if (entry.capacity > 0 && entry.count >= entry.capacity) full.push_back(k);
  }
  return full;
}

// The result columns of a batch of up to `zones` zones, each row
// `population_stride` populations wide (a program's population_capacity).
struct BatchColumns {
  BatchColumns(std::size_t zones, std::size_t population_stride)
      : zone_capacity(zones),
        stride(population_stride),
        status(zones, 0),
        messages(zones * OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE, '\0'),
        state_results(zones * OVIRA_FINAL_RECOMPUTE_STATE_RESULTS),
        thermal_components(zones * OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS),
        run_statistics(zones * OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS),
        source_output_counts(zones * OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS),
        population_counts(zones),
        continuum_diagnostic_counts(zones),
        // One entry at least, so that the column has an address.
        populations(std::max<std::size_t>(zones * population_stride, 1)) {}

  // The results record pointing at these columns.
  ovira_final_recompute_batch_results_v1 record() noexcept {
    ovira_final_recompute_batch_results_v1 results{};
    (void)ovira_final_recompute_batch_results_init_v1(&results);
    results.zone_capacity = zone_capacity;
    results.status = status.data();
    results.messages = messages.data();
    results.state_results = state_results.data();
    results.thermal_components = thermal_components.data();
    results.run_statistics = run_statistics.data();
    results.source_output_counts = source_output_counts.data();
    results.population_counts = population_counts.data();
    results.continuum_diagnostic_counts = continuum_diagnostic_counts.data();
    results.populations = populations.data();
    results.population_stride = stride;
    return results;
  }

  // Zone k's status text.
  std::string_view message(std::size_t k) const noexcept {
    const char* text = messages.data() + k * OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE;
    return std::string_view(
        text, static_cast<std::size_t>(std::find(text, text + OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE, '\0') - text));
  }

  std::size_t zone_capacity;
  std::size_t stride;
  std::vector<std::int32_t> status;
  std::vector<char> messages;
  std::vector<double> state_results;
  std::vector<double> thermal_components;
  std::vector<double> run_statistics;
  std::vector<std::uint64_t> source_output_counts;
  std::vector<std::uint64_t> population_counts;
  std::vector<std::uint64_t> continuum_diagnostic_counts;
  std::vector<double> populations;
};

}  // namespace ovira_atdb_runtime
