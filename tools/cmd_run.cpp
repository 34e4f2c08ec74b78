// ovira-atdb run: one fixed-state computation through the library's C
// interface, with the records and buffers filled the way a host fills them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "database_choice.hpp"
#include "element_symbols.hpp"
#include "ovira/final_recompute.h"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"

namespace ovira_tool {
namespace {

constexpr std::size_t kRadiationPoints = 200;
constexpr std::size_t kGlobalWorkspaceSize = std::size_t{1} << 16;
constexpr std::size_t kLeveltempCapacity = 8192;
constexpr std::size_t kPopulationCapacity = std::size_t{1} << 16;
constexpr std::size_t kSourceOutputCapacity = 4096;

struct RunOptions {
  std::string atdb;
  std::string params;
  double temperature = 0.0;  // 0: take the parameters file's
  double density = 0.0;
};

// Every buffer a host owns for one call.
struct HostBuffers {
  std::vector<double> energy_grid = std::vector<double>(kRadiationPoints);
  std::vector<double> flux = std::vector<double>(kRadiationPoints);
  std::vector<double> emission = std::vector<double>(kRadiationPoints, 0.0);
  std::vector<std::vector<double>> global_levels =
      std::vector<std::vector<double>>(4, std::vector<double>(kGlobalWorkspaceSize, 0.0));
  std::vector<double> leveltemp = std::vector<double>(kLeveltempCapacity, 0.0);
  std::vector<double> populations = std::vector<double>(kPopulationCapacity, 0.0);
  std::vector<std::vector<double>> source_outputs = std::vector<std::vector<double>>(
      OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS, std::vector<double>(kSourceOutputCapacity, 0.0));
  std::vector<double> continuum_diagnostics = std::vector<double>(kRadiationPoints, 0.0);
  std::vector<double> abundances;
};

// A power-law source from 0.1 eV to 20 keV on a logarithmic grid.
void fill_radiation(HostBuffers& buffers) {
  const double low = std::log(0.1);
  const double high = std::log(2.0e4);
  for (std::size_t k = 0; k < kRadiationPoints; ++k) {
    const double e = std::exp(low + (high - low) * static_cast<double>(k) / (kRadiationPoints - 1));
    buffers.energy_grid[k] = e;
    buffers.flux[k] = 1.0e10 * std::pow(e, -1.0);
  }
}

void fill_records(const RunOptions& options, const ovira_atdb_runtime::ProductionParameters& params,
                  const std::string& atdb, HostBuffers& buffers, ovira_final_recompute_input_v1& input,
                  ovira_final_recompute_output_v1& output) {
  ovira_final_recompute_input_init_v1(&input);
  ovira_final_recompute_output_init_v1(&output);
  input.atdb_path = atdb.c_str();
  input.zone_state[0] = options.temperature > 0.0 ? options.temperature : params.temperature_k;
  input.zone_state[1] = params.initial_electron_fraction;
  input.zone_state[2] = options.density > 0.0 ? options.density : params.runtime_density_cm3;
  input.cfrac_value = params.cfrac;
  input.vturbi_value = params.vturbi;
  int top_z = 0;
  for (const auto& [z, abundance] : params.physical_abundances) top_z = std::max(top_z, z);
  buffers.abundances.assign(static_cast<std::size_t>(top_z), 0.0);
  for (const auto& [z, abundance] : params.physical_abundances) {
    if (z >= 1) buffers.abundances[static_cast<std::size_t>(z - 1)] = abundance;
  }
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
    output.source_outputs[k].capacity = kSourceOutputCapacity;
  }
  output.continuum_diagnostics = buffers.continuum_diagnostics.data();
  output.continuum_diagnostic_capacity = buffers.continuum_diagnostics.size();
}

void print_values(const char* name, const double* values, std::size_t count) {
  std::printf("%-19s", name);
  for (std::size_t k = 0; k < count; ++k) std::printf(" %.6g", values[k]);
  std::printf("\n");
}

void print_populations(const std::vector<double>& populations, std::size_t count) {
  const std::size_t n = std::min(count, populations.size());
  double sum = 0.0;
  double largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += populations[k];
    largest = std::max(largest, populations[k]);
  }
  std::printf("populations         %zu rows, sum %.6g, max %.6g\n", n, sum, largest);
}

// Labels the population rows by element with the exported lowering; the run
// itself only reports the flat vector.
void print_element_populations(const std::string& atdb, const ovira_atdb_runtime::ProductionParameters& params,
                               const std::vector<double>& populations, std::size_t count) {
  const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(atdb, params);
  for (const auto& element : storage.element_summaries) {
    const auto first = static_cast<std::size_t>(element.row_offset);
    const auto last = std::min(first + static_cast<std::size_t>(element.row_count), count);
    double sum = 0.0;
    std::size_t peak = first;
    for (std::size_t k = first; k < last; ++k) {
      sum += populations[k];
      if (populations[k] > populations[peak]) peak = k;
    }
    std::printf("  %-3s rows %4zu-%-4zu sum %.6g, largest at row %zu (%.6g)\n", element_symbol(element.z), first + 1,
                last, sum, peak - first + 1, last > first ? populations[peak] : 0.0);
  }
}

int run_bridge(const RunOptions& options) {
  try {
    const auto params = ovira_atdb_runtime::read_production_parameters(options.params);
    const std::string atdb = choose_database(options.atdb, params).string();
    auto buffers = std::make_unique<HostBuffers>();
    fill_radiation(*buffers);
    ovira_final_recompute_input_v1 input;
    ovira_final_recompute_output_v1 output;
    fill_records(options, params, atdb, *buffers, input, output);

    char error_text[1024] = {};
    const int status = ovira_final_recompute_run_v1(&input, &output, error_text, sizeof error_text);
    std::printf("backend             %s (ABI %u)\n", ovira_final_recompute_bridge_backend_name(),
                static_cast<unsigned>(ovira_final_recompute_bridge_abi_version()));
    std::printf("database            %s\n", atdb.c_str());
    std::printf("temperature         %.6g K, density %.6g cm^-3\n", input.zone_state[0], input.zone_state[2]);
    std::printf("status              %d\n", status);
    std::printf("message             %s\n", output.message);
    if (status != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "ovira-atdb: %s\n", error_text);
      return 1;
    }
    print_values("state_results", output.state_results, 9);
    print_values("thermal_components", output.thermal_components, 10);
    print_values("run_statistics", output.run_statistics, 6);
    std::printf("source_outputs     ");
    for (const auto& entry : output.source_outputs) std::printf(" %zu", entry.count);
    std::printf("\ncontinuum_diagnostics %zu\n", output.continuum_diagnostic_count);
    print_populations(buffers->populations, output.population_count);
    print_element_populations(atdb, params, buffers->populations, output.population_count);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ovira-atdb: %s\n", e.what());
    return 1;
  }
}

}  // namespace

void add_run_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RunOptions>();
  auto* cmd = app.add_subcommand("run", "Run one fixed-state computation through the C interface.");
  cmd->add_option("atdb", options->atdb,
                  "atdb.fits to use (default: found from the parameters file, else the bundled example)");
  cmd->add_option("--params", options->params, "parameters file (abundances, temperature, density)")->required();
  cmd->add_option("--temperature", options->temperature, "gas temperature in K (default: the parameters file's)");
  cmd->add_option("--density", options->density, "gas density in cm^-3 (default: the parameters file's)");
  cmd->callback([options, &exit_code] { exit_code = run_bridge(*options); });
}

}  // namespace ovira_tool
