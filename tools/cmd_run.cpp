// ovira-atdb run: one fixed-state computation through the library's C
// interface, with the records and buffers filled the way a host fills them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "about.hpp"
#include "commands.hpp"
#include "database_choice.hpp"
#include "element_symbols.hpp"
#include "lowering_failure.hpp"
#include "ovira/final_recompute.h"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "program_dump.hpp"
#include "result_labels.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Points of the host's radiation grid; also the smallest length of the continuum diagnostics
// buffer.
constexpr std::size_t kRadiationPoints = 200;
// Floors of the host buffers; the lowered program raises them as it needs.
constexpr std::size_t kMinGlobalWorkspace = std::size_t{1} << 16;
// Smallest leveltemp energy workspace; sizes_for raises it to the program's count of leveltemp
// levels.
constexpr std::size_t kMinLeveltemp = 8192;

// temperature and density stay empty unless they are given on the command line, so that
// fill_records can fall back to the parameters file's values.
struct RunOptions {
  std::string atdb;
  std::string params;
  std::optional<double> temperature;
  std::optional<double> density;
  bool json = false;
  bool explain = false;
  bool strict = false;
  int threads = 0;
};

// Buffer lengths a host derives from the program it is about to run.
struct BufferSizes {
  std::size_t global_workspace = kMinGlobalWorkspace;
  std::size_t leveltemp = kMinLeveltemp;
  // populations and source_output start at 1, and sizes_for keeps them at least 1, so these
  // buffers are never empty.
  std::size_t populations = 1;
  std::size_t source_output = 1;
  std::size_t continuum_diagnostics = kRadiationPoints;
};

// Derives each buffer length from the lowered program without going below the defaults of
// BufferSizes. The global workspace is indexed by level number, so it needs the highest level
// number plus one; negative level numbers count as 0. With levels up to 37 it gets max(65536, 38)
// = 65536.
BufferSizes sizes_for(const ovira_atdb_runtime::ProgramStorage& program) {
  BufferSizes sizes;
  std::size_t top_level = 0;
  for (const auto& identity : program.ion_level_identities) {
    top_level = std::max(top_level, static_cast<std::size_t>(std::max(identity.level_number, 0)));
  }
  for (const auto& row : program.row_metadata) {
    top_level = std::max(top_level, static_cast<std::size_t>(std::max(row.level_number, 0)));
  }
  sizes.global_workspace = std::max(sizes.global_workspace, top_level + 1);
  sizes.leveltemp = std::max(sizes.leveltemp, program.leveltemp_levels.size());
  sizes.populations = std::max<std::size_t>(1, program.compact_rows.size());
  // One entry per program entity the solver may report on, whichever is most.
  sizes.source_output = std::max({std::size_t{1}, program.program_records.size(), program.compact_rows.size(),
                                  program.line_identities.size(), program.leveltemp_levels.size(),
                                  program.record_continuum_identities.size(), program.continuum_identities.size()});
  // A negative database_continuum_count is clamped to 0 before the cast, so it cannot wrap into a
  // huge size_t. The result is never below kRadiationPoints.
  sizes.continuum_diagnostics = std::max<std::size_t>(
      kRadiationPoints, static_cast<std::size_t>(std::max<std::int64_t>(program.database_continuum_count, 0)));
  return sizes;
}

// Every buffer a host owns for one call.
struct HostBuffers {
  // Makes four global level workspaces of the same length and one source output vector per
  // OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS slot, all zeroed. The three radiation arrays take their
  // length from kRadiationPoints alone; fill_radiation fills the grid and the flux.
  explicit HostBuffers(const BufferSizes& sizes)
      : global_levels(4, std::vector<double>(sizes.global_workspace, 0.0)),
        leveltemp(sizes.leveltemp, 0.0),
        populations(sizes.populations, 0.0),
        source_outputs(OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS, std::vector<double>(sizes.source_output, 0.0)),
        continuum_diagnostics(sizes.continuum_diagnostics, 0.0) {}

  std::vector<double> energy_grid = std::vector<double>(kRadiationPoints);
  std::vector<double> flux = std::vector<double>(kRadiationPoints);
  std::vector<double> emission = std::vector<double>(kRadiationPoints, 0.0);
  std::vector<std::vector<double>> global_levels;
  std::vector<double> leveltemp;
  std::vector<double> populations;
  std::vector<std::vector<double>> source_outputs;
  std::vector<double> continuum_diagnostics;
  // Empty here; fill_records sizes it from the highest atomic number in the parameters.
  std::vector<double> abundances;
};

// A power-law source from 0.1 eV to 20 keV on a logarithmic grid.
void fill_radiation(HostBuffers& buffers) {
  const double low = std::log(0.1);
  const double high = std::log(2.0e4);
  for (std::size_t k = 0; k < kRadiationPoints; ++k) {
    // Points are even in log energy. Point k is exp(ln 0.1 + (ln 2e4 − ln 0.1)·k/199), so k = 0
    // gives 0.1 and k = 199 gives 2e4. The flux is 1e10/e, which is 1e11 at 0.1 and 5e5 at 2e4.
    const double e = std::exp(low + (high - low) * static_cast<double>(k) / (kRadiationPoints - 1));
    buffers.energy_grid[k] = e;
    buffers.flux[k] = 1.0e10 * std::pow(e, -1.0);
  }
}

// Initialises both records with the library's init functions before setting any field, then points
// them at the host buffers. Only pointers and capacities are stored, so the buffers and the atdb
// string must stay alive until the run call returns.
void fill_records(const RunOptions& options, const ovira_atdb_runtime::ProductionParameters& params,
                  const std::string& atdb, HostBuffers& buffers, ovira_final_recompute_input_v1& input,
                  ovira_final_recompute_output_v1& output) {
  ovira_final_recompute_input_init_v1(&input);
  ovira_final_recompute_output_init_v1(&output);
  input.atdb_path = atdb.c_str();
  // zone_state[0] is the temperature and [2] the density, each taken from the command line when
  // given. zone_state[1] always takes the parameters file's initial electron fraction.
  input.zone_state[0] = options.temperature.value_or(params.temperature_k);
  input.zone_state[1] = params.initial_electron_fraction;
  input.zone_state[2] = options.density.value_or(params.runtime_density_cm3);
  input.cfrac_value = params.cfrac;
  input.vturbi_value = params.vturbi;
  // Abundances are indexed by Z − 1, so the array is as long as the highest Z. With H (Z 1) and Fe
  // (Z 26) it has 26 entries, with Fe at index 25 and zeros between. Entries with Z below 1 are
  // skipped, and with no abundances the array is empty.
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

  // Each output buffer is paired with its length as the capacity, so the run gets both where each
  // output goes and how much room the host gave.
  output.populations = buffers.populations.data();
  output.population_capacity = buffers.populations.size();
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    output.source_outputs[k].data = buffers.source_outputs[k].data();
    output.source_outputs[k].capacity = buffers.source_outputs[k].size();
  }
  output.continuum_diagnostics = buffers.continuum_diagnostics.data();
  output.continuum_diagnostic_capacity = buffers.continuum_diagnostics.size();
}

// One element's rows in the flat population vector as the half-open range [first, last), with
// their sum and the row holding the largest value.
struct ElementPopulation {
  int z = 0;
  std::size_t first = 0;  // 0-based row of the flat vector
  std::size_t last = 0;   // one past
  double sum = 0.0;
  std::size_t peak = 0;
};

// Labels the population rows by element; the run itself only reports the flat vector.
std::vector<ElementPopulation> element_populations(const ovira_atdb_runtime::ProgramStorage& program,
                                                   const std::vector<double>& populations, std::size_t count) {
  // Ranges come from the program's element summaries. They are clamped to the smaller of the
  // reported row count and the buffer length, so a summary that starts past the end gives an empty
  // range at count. peak moves only to a strictly larger value, so on a tie it stays at the
  // earliest row.
  std::vector<ElementPopulation> elements;
  count = std::min(count, populations.size());
  for (const auto& summary : program.element_summaries) {
    ElementPopulation e;
    e.z = summary.z;
    e.first = std::min(static_cast<std::size_t>(summary.row_offset), count);
    e.last = std::min(e.first + static_cast<std::size_t>(summary.row_count), count);
    e.peak = e.first;
    for (std::size_t k = e.first; k < e.last; ++k) {
      e.sum += populations[k];
      if (populations[k] > populations[e.peak]) e.peak = k;
    }
    elements.push_back(e);
  }
  return elements;
}

// Pads the name to 19 columns so that the values line up with the other labels in print_text.
void print_values(const char* name, const double* values, std::size_t count) {
  std::printf("%-19s", name);
  for (std::size_t k = 0; k < count; ++k) std::printf(" %.6g", values[k]);
  std::printf("\n");
}

// The header lines and the message always print. The result arrays, the counts and the populations
// print only when the status is 0.
void print_text(const std::string& atdb, int status, const ovira_final_recompute_input_v1& input,
                const ovira_final_recompute_output_v1& output, const HostBuffers& buffers,
                const std::vector<ElementPopulation>& elements) {
  std::printf("backend             %s (ABI %u)\n", ovira_final_recompute_bridge_backend_name(),
              static_cast<unsigned>(ovira_final_recompute_bridge_abi_version()));
  std::printf("database            %s\n", atdb.c_str());
  std::printf("temperature         %.6g K, density %.6g cm^-3\n", input.zone_state[0], input.zone_state[2]);
  std::printf("status              %d\n", status);
  std::printf("message             %s\n", output.message);
  if (status != 0) return;
  print_values("state_results", output.state_results, 9);
  print_values("thermal_components", output.thermal_components, 10);
  print_values("run_statistics", output.run_statistics, 6);
  std::printf("source_outputs     ");
  for (const auto& entry : output.source_outputs) std::printf(" %zu", entry.count);
  std::printf("\ncontinuum_diagnostics %zu\n", output.continuum_diagnostic_count);
  // The reported population count is capped at the buffer length before any row is read.
  const std::size_t n = std::min<std::size_t>(output.population_count, buffers.populations.size());
  double sum = 0.0;
  double largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += buffers.populations[k];
    largest = std::max(largest, buffers.populations[k]);
  }
  std::printf("populations         %zu rows, sum %.6g, max %.6g\n", n, sum, largest);
  for (const auto& e : elements) {
    // Rows print 1-based. An element at offsets 10 to 19 shows rows 11-20, and its peak as a
    // position within the element, from 1. For an empty range the peak value prints as 0.
    std::printf("  %-3s rows %4zu-%-4zu sum %.6g, largest at row %zu (%.6g)\n", element_symbol(e.z), e.first + 1,
                e.last, e.sum, e.peak - e.first + 1, e.last > e.first ? buffers.populations[e.peak] : 0.0);
  }
}

// Values are separated by commas without spaces; a count of 0 gives [].
std::string json_array(const double* values, std::size_t count) {
  std::string text = "[";
  for (std::size_t k = 0; k < count; ++k) text += (k ? "," : "") + json_double(values[k]);
  return text + "]";
}

// Every result field of the output record under its own name; the arrays hold
// what the run wrote (count entries each).
void print_json(const std::string& atdb, int status, const std::string& error,
                const ovira_final_recompute_input_v1& input, const ovira_final_recompute_output_v1& output,
                const HostBuffers& buffers, const std::vector<ElementPopulation>& elements) {
  // Builds the whole object as one string and writes it with a single fputs, so the output is one
  // line ending in a newline.
  std::string text = "{";
  text += "\"database\":" + json_string_literal(atdb);
  text += ",\"temperature_k\":" + json_double(input.zone_state[0]);
  text += ",\"density_cm3\":" + json_double(input.zone_state[2]);
  text += ",\"status\":" + std::to_string(status);
  text += ",\"message\":" + json_string_literal(output.message);
  text += ",\"error\":" + json_string_literal(error);
  if (status == 0) {
    text += ",\"state_results\":" + json_array(output.state_results, 9);
    text += ",\"thermal_components\":" + json_array(output.thermal_components, 10);
    // Each array is cut to the smaller of the reported count and the buffer length. The count
    // fields keep the value the run reported.
    const std::size_t rows = std::min<std::size_t>(output.population_count, buffers.populations.size());
    text += ",\"population_count\":" + std::to_string(output.population_count);
    text += ",\"populations\":" + json_array(buffers.populations.data(), rows);
    text += ",\"source_outputs\":[";
    for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
      const std::size_t count = std::min<std::size_t>(output.source_outputs[k].count, buffers.source_outputs[k].size());
      text += (k ? "," : "") + std::string("{\"count\":") + std::to_string(output.source_outputs[k].count) +
              ",\"values\":" + json_array(buffers.source_outputs[k].data(), count) + "}";
    }
    text += "]";
    const std::size_t diagnostics =
        std::min<std::size_t>(output.continuum_diagnostic_count, buffers.continuum_diagnostics.size());
    text += ",\"continuum_diagnostic_count\":" + std::to_string(output.continuum_diagnostic_count);
    text += ",\"continuum_diagnostics\":" + json_array(buffers.continuum_diagnostics.data(), diagnostics);
    text += ",\"run_statistics\":" + json_array(output.run_statistics, 6);
    text += ",\"elements\":[";
    for (std::size_t k = 0; k < elements.size(); ++k) {
      const auto& e = elements[k];
      text += (k ? "," : "") + std::string("{\"z\":") + std::to_string(e.z) +
              ",\"symbol\":" + json_string_literal(element_symbol(e.z)) +
              ",\"first_row\":" + std::to_string(e.first + 1) + ",\"last_row\":" + std::to_string(e.last) +
              ",\"population_sum\":" + json_double(e.sum) + "}";
    }
    text += "]";
  }
  text += "}\n";
  std::fputs(text.c_str(), stdout);
}

// Reads the parameters, chooses the database and lowers it once to size the buffers, then makes
// the C call and prints the result. An exception before the call reports an error and returns 1. A
// run with a nonzero status still prints its full report before the error line and exit status 1.
int run_bridge(const RunOptions& options) {
  std::string params_path = options.params;
  try {
    warn_about_parameters(options.params, options.strict);
    const auto params = [&] {
      try {
        return ovira_atdb_runtime::read_production_parameters(options.params);
      } catch (const std::exception& e) {
        const std::string message = e.what();
        // The open failure already names the file.
        throw std::runtime_error(message.rfind("cannot open", 0) == 0 ? message : options.params + ": " + message);
      }
    }();
    const std::string atdb = choose_database(options.atdb, params).string();
    // The program sizes the host's buffers. When it cannot be lowered the run
    // fails the same way and reports it itself.
    std::optional<ovira_atdb_runtime::ProgramStorage> program;
    try {
      ovira_atdb_runtime::LoweringOptions lowering;
      lowering.threads = command_threads(options.threads);
      program = ovira_atdb_runtime::lower_atdb_in_memory(atdb, params, lowering);
    } catch (const std::exception&) {
    }
    // When lowering threw, the defaults of BufferSizes are used. The buffers live on the heap
    // because they can be large.
    auto buffers = std::make_unique<HostBuffers>(program ? sizes_for(*program) : BufferSizes{});
    fill_radiation(*buffers);
    ovira_final_recompute_input_v1 input;
    ovira_final_recompute_output_v1 output;
    fill_records(options, params, atdb, *buffers, input, output);

    // The run writes its error text here. The buffer starts zeroed, so it reads as an empty string
    // if nothing is written.
    char error_text[1024] = {};
    const int status = ovira_final_recompute_run_v1(&input, &output, error_text, sizeof error_text);
    // Rows are labelled by element only after a successful run with a lowered program, because the
    // element summaries come from that program.
    const auto elements = status == 0 && program
                              ? element_populations(*program, buffers->populations, output.population_count)
                              : std::vector<ElementPopulation>{};
    if (options.json) {
      print_json(atdb, status, status == 0 ? std::string() : std::string(error_text), input, output, *buffers,
                 elements);
    } else {
      print_text(atdb, status, input, output, *buffers, elements);
      // --explain cannot be combined with --json, so it applies only to the text output.
      if (options.explain && status == 0) print_result_labels(output, loaded_solver_library().standin);
    }
    if (status != 0) {
      // Without a program the failure is the lowering's: name its element and ion.
      report_error(atdb + ": " + (program ? "" : lowering_failure_place(atdb, params.physical_abundances, error_text)) +
                   error_text);
      return finish_stdout(1);
    }
    return finish_stdout(0);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

// A zone state value given on the command line: finite and positive.
CLI::Validator positive_finite() {
  // Parses with stod and requires the whole text to be used. 300 passes; 300K, and 1e400, which
  // makes stod throw, are refused as not a number. 0, -5, inf and nan parse but are refused as not
  // finite and positive.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        try {
          std::size_t used = 0;
          value = std::stod(text, &used);
          if (used != text.size()) return "not a number: " + text;
        } catch (const std::exception&) {
          return "not a number: " + text;
        }
        if (!std::isfinite(value) || value <= 0.0) return "must be finite and positive: " + text;
        return {};
      },
      "POSITIVE");
}

}  // namespace

// The atdb positional may be left out, in which case choose_database searches for a database.
// --params is required because the run takes its abundances and default zone state from that file.
void add_run_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RunOptions>();
  auto* cmd = app.add_subcommand("run",
                                 "Run one fixed-state computation through the C interface. The host buffers\n"
                                 "(populations, source outputs, diagnostics, level workspaces) are sized from\n"
                                 "the lowered program.\n" +
                                     database_search_help());
  cmd->add_option("atdb", options->atdb, "atdb.fits to use (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (abundances, temperature, density)")->required();
  cmd->add_option("--temperature", options->temperature,
                  "gas temperature in K, finite and positive (default: the parameters file's)")
      ->check(positive_finite());
  cmd->add_option("--density", options->density,
                  "gas density in cm^-3, finite and positive (default: the parameters file's)")
      ->check(positive_finite());
  add_threads_option(cmd, options->threads);
  add_strict_option(cmd, options->strict);
  cmd->add_flag("--json", options->json,
                "print the status, the message and every result field by name as one JSON object");
  cmd->add_flag("--explain", options->explain,
                "also print every result value on a line of its own: field, index, value and, with the\n"
                "bundled stand-in solver, what the stand-in puts there")
      ->excludes("--json");
  cmd->callback([options, &exit_code] { exit_code = run_bridge(*options); });
}

}  // namespace ovira_tool
