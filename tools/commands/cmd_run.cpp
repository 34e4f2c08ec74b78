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
#include "json/json_output.hpp"
#include "lowering_failure.hpp"
#include "option_checks.hpp"
#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "result_labels.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"

namespace ovira_tool {
namespace {

// Temperature and density stay unset unless given, and then the parameters file's values are used.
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

// first and last form the half-open row range [first, last) of one element in the flat population
// vector. peak is the row of its largest population, as an index into that same flat vector.
struct ElementPopulation {
  int z = 0;
  std::size_t first = 0;  // 0-based row of the flat vector
  std::size_t last = 0;   // one past
  double sum = 0.0;
  std::size_t peak = 0;
};

// Sums the population rows of each element; rows of one element are
// contiguous in population order.
std::vector<ElementPopulation> element_populations(const std::vector<ovira_final_recompute_row_label_v1>& rows,
                                                   const std::vector<double>& populations, std::size_t count) {
  // count is clamped to the reported count, the buffer and the label list, so no index below reads
  // past any of them. Example: labels with z 1,1,2,2,2 give {z=1, first 0, last 2} and {z=2, first
  // 2, last 5}; a z that reappears after another element starts a new entry.
  std::vector<ElementPopulation> elements;
  count = std::min({count, populations.size(), rows.size()});
  for (std::size_t k = 0; k < count; ++k) {
    if (elements.empty() || elements.back().z != rows[k].z) {
      ElementPopulation e;
      e.z = rows[k].z;
      e.first = e.last = e.peak = k;
      elements.push_back(e);
    }
    ElementPopulation& e = elements.back();
    e.last = k + 1;
    e.sum += populations[k];
    // A strict comparison, so on ties the first row of the element stays the peak.
    if (populations[k] > populations[e.peak]) e.peak = k;
  }
  return elements;
}

// The name is padded to 19 columns to line up with the labels print_text writes.
void print_values(const char* name, const double* values, std::size_t count) {
  std::printf("%-19s", name);
  for (std::size_t k = 0; k < count; ++k) std::printf(" %.6g", values[k]);
  std::printf("\n");
}

// On a nonzero status only the header lines and the message are printed. zone_state[0] and
// zone_state[2] are shown as temperature and density.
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
  print_values("state_results", output.state_results, OVIRA_FINAL_RECOMPUTE_STATE_RESULTS);
  print_values("thermal_components", output.thermal_components, OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS);
  print_values("run_statistics", output.run_statistics, OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS);
  std::printf("source_outputs     ");
  for (const auto& entry : output.source_outputs) std::printf(" %zu", entry.count);
  std::printf("\ncontinuum_diagnostics %zu\n", output.continuum_diagnostic_count);
  // Clamped to the host buffer, so a reported count above its size never reads past it.
  const std::size_t n = std::min<std::size_t>(output.population_count, buffers.populations.size());
  double sum = 0.0;
  double largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += buffers.populations[k];
    largest = std::max(largest, buffers.populations[k]);
  }
  std::printf("populations         %zu rows, sum %.6g, max %.6g\n", n, sum, largest);
  for (const auto& e : elements) {
    // Rows are shown 1-based and the peak is counted from the element's first row. Example: first
    // 4, last 9, peak 6 prints "rows 5-9" and "largest at row 3".
    std::printf("  %-3s rows %4zu-%-4zu sum %.6g, largest at row %zu (%.6g)\n", element_symbol(e.z), e.first + 1,
                e.last, e.sum, e.peak - e.first + 1, e.last > e.first ? buffers.populations[e.peak] : 0.0);
  }
}

JsonValue json_array(const double* values, std::size_t count) {
  JsonValue array = JsonValue::array();
  for (std::size_t k = 0; k < count; ++k) array.push_back(values[k]);
  return array;
}

// Every result field of the output record under its own name; the arrays hold
// what the run wrote (count entries each). Numbers print as in the program
// dump.
void print_json(const std::string& atdb, int status, const std::string& error,
                const ovira_final_recompute_input_v1& input, const ovira_final_recompute_output_v1& output,
                const HostBuffers& buffers, const std::vector<ElementPopulation>& elements) {
  // "error" is the empty string on success. The result fields and the per-element list are added
  // only when the status is 0.
  JsonValue run = JsonValue::object();
  run["database"] = atdb;
  run["temperature_k"] = input.zone_state[0];
  run["density_cm3"] = input.zone_state[2];
  run["status"] = status;
  run["message"] = std::string(output.message);
  run["error"] = error;
  if (status == 0) {
    run["state_results"] = json_array(output.state_results, OVIRA_FINAL_RECOMPUTE_STATE_RESULTS);
    run["thermal_components"] = json_array(output.thermal_components, OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS);
    run["population_count"] = output.population_count;
    run["populations"] = json_array(buffers.populations.data(),
                                    std::min<std::size_t>(output.population_count, buffers.populations.size()));
    JsonValue sources = JsonValue::array();
    for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
      // The "count" keeps the count the run reported, while "values" is cut to the buffer, so the
      // two can differ when the count exceeds the buffer.
      const std::size_t count = std::min<std::size_t>(output.source_outputs[k].count, buffers.source_outputs[k].size());
      sources.push_back({{"count", output.source_outputs[k].count},
                         {"values", json_array(buffers.source_outputs[k].data(), count)}});
    }
    run["source_outputs"] = std::move(sources);
    run["continuum_diagnostic_count"] = output.continuum_diagnostic_count;
    run["continuum_diagnostics"] =
        json_array(buffers.continuum_diagnostics.data(),
                   std::min<std::size_t>(output.continuum_diagnostic_count, buffers.continuum_diagnostics.size()));
    run["run_statistics"] = json_array(output.run_statistics, OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS);
    JsonValue per_element = JsonValue::array();
    for (const auto& e : elements) {
      per_element.push_back({{"z", e.z},
                             {"symbol", element_symbol(e.z)},
                             {"first_row", e.first + 1},
                             {"last_row", e.last},
                             {"population_sum", e.sum}});
    }
    run["elements"] = std::move(per_element);
  }
  std::fputs(json_line(run, JsonNumbers::shortest).c_str(), stdout);
}

// Order matters here: parameter warnings, loading the parameters, then choosing the database, and
// any of these can throw. Only after that is the program prepared, because its sizes set the host
// buffers that fill_records wires into the records.
int run_bridge(const RunOptions& options) {
  try {
    warn_about_parameters(options.params, options.strict);
    const auto params = load_parameters(options.params);
    const std::string atdb = choose_database(options.atdb, params).string();
    // The program sizes the host's buffers. When it cannot be prepared the
    // plain run fails the same way and reports it itself.
    std::optional<ovira_atdb_runtime::PreparedProgram> program;
    try {
      // A failed preparation is swallowed on purpose. The run then takes the unprepared entry
      // point with default buffer sizes, and that run reports the same failure with its own error
      // text.
      program.emplace(prepare_program(atdb, params, command_threads(options.threads, atdb)));
    } catch (const std::exception&) {
    }
    // Buffers are sized from the program when there is one, else from the default HostBufferSizes.
    auto buffers =
        std::make_unique<HostBuffers>(program ? HostBufferSizes::for_program(program->sizes()) : HostBufferSizes{});
    buffers->abundances = abundance_vector(params);
    ZoneInputs zone = zone_inputs(params);
    // Command-line values override the parameters file only when they are given.
    zone.temperature_k = options.temperature.value_or(zone.temperature_k);
    zone.density_cm3 = options.density.value_or(zone.density_cm3);
    ovira_final_recompute_input_v1 input;
    ovira_final_recompute_output_v1 output;
    // The records refer to the buffers, so the buffers must stay alive through the run and the
    // printing below.
    fill_records(zone, atdb, *buffers, input, output);

    // Zero-filled, so the text reads as empty if the run writes nothing into it.
    char error_text[1024] = {};
    const int status =
        program ? ovira_final_recompute_run_prepared_v1(program->get(), &input, &output, error_text, sizeof error_text)
                : ovira_final_recompute_run_v1(&input, &output, error_text, sizeof error_text);
    // The per-element summary needs the program's row labels, so it is empty on failure or when
    // there is no program.
    const auto elements = status == 0 && program ? element_populations(program->row_labels(), buffers->populations,
                                                                       output.population_count)
                                                 : std::vector<ElementPopulation>{};
    if (options.json) {
      print_json(atdb, status, status == 0 ? std::string() : std::string(error_text), input, output, *buffers,
                 elements);
    } else {
      print_text(atdb, status, input, output, *buffers, elements);
      // --explain is text-only; the parser already rejects it together with --json.
      if (options.explain && status == 0) print_result_labels(output, loaded_solver_library());
    }
    // Both JSON and text output are written before the error line and the status 1.
    if (status != 0) {
      // Without a program the failure is the lowering's: name its element and ion.
      report_error(
          atdb + ": " +
          (program ? std::string(error_text) : explain_lowering_failure(atdb, params.physical_abundances, error_text)));
      return finish_stdout(1);
    }
    // On success only, the capacity of the first source-output buffer is passed along as the limit
    // to warn about.
    warn_full_outputs(full_source_outputs(output), buffers->source_outputs.front().size());
    return finish_stdout(0);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

}  // namespace

void add_run_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RunOptions>();
  auto* cmd = app.add_subcommand("run",
                                 "Run one fixed-state computation through the C interface. The host buffers\n"
                                 "(populations, source outputs, diagnostics, level workspaces) are sized from\n"
                                 "the lowered program.\n" +
                                     database_search_help());
  // An optional positional argument; when it is absent, choose_database runs the full search.
  cmd->add_option("atdb", options->atdb, "atdb.fits to use (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (abundances, temperature, density)")->required();
  // When the option is given, the check rejects zero, negative and non-finite values before
  // run_bridge ever sees them.
  cmd->add_option("--temperature", options->temperature,
                  "gas temperature in K, finite and positive (default: the parameters file's)")
      ->check(positive_finite_check());
  cmd->add_option("--density", options->density,
                  "gas density in cm^-3, finite and positive (default: the parameters file's)")
      ->check(positive_finite_check());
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
