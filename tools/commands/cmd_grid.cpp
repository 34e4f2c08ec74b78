// ovira-atdb grid: many zones on one database, lowered once per process;
// with --shard, one slice of the zones for one task of a job array.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "generate/atomic_output_file.hpp"
#include "commands.hpp"
#include "database_choice.hpp"
#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "params_report.hpp"
#include "progress.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"
#include "zone_table.hpp"

namespace ovira_tool {
namespace {

struct GridOptions {
  std::string atdb;
  std::string params;
  std::string zones;
  std::string out;
  int jobs = 1;
  std::string shard = "0/1";
  bool quiet = false;
  bool strict = false;
  int threads = 0;
};

struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;
};

// "I/N" with 0 <= I < N; nullopt for anything else.
std::optional<Shard> parse_shard(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  try {
    std::size_t used_i = 0;
    std::size_t used_n = 0;
    const std::string i_text = text.substr(0, slash);
    const std::string n_text = text.substr(slash + 1);
    if (i_text.empty() || n_text.empty() || i_text[0] == '-' || n_text[0] == '-') return std::nullopt;
    const unsigned long long i = std::stoull(i_text, &used_i);
    const unsigned long long n = std::stoull(n_text, &used_n);
    if (used_i != i_text.size() || used_n != n_text.size() || n == 0 || i >= n) return std::nullopt;
    return Shard{static_cast<std::size_t>(i), static_cast<std::size_t>(n)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What one zone's row of the results holds.
struct ZoneOutcome {
  std::size_t zone = 0;
  ZoneInputs inputs;
  int status = 1;
  std::string message;
  ovira_final_recompute_output_v1 output{};
  std::vector<std::size_t> full_outputs;
};

ZoneInputs inputs_of(const ZoneRow& row, const ZoneInputs& defaults) {
  ZoneInputs zone = defaults;
  double* fields[] = {&zone.temperature_k, &zone.density_cm3, &zone.electron_fraction, &zone.cfrac, &zone.vturbi};
  for (std::size_t k = 0; k < kZoneColumns.size(); ++k) {
    if (row.values[k]) *fields[k] = *row.values[k];
  }
  return zone;
}

void run_zone(const ovira_atdb_runtime::PreparedProgram& program, const std::string& atdb, HostBuffers& buffers,
              ZoneOutcome& outcome) {
  ovira_final_recompute_input_v1 input;
  fill_records(outcome.inputs, atdb, buffers, input, outcome.output);
  outcome.status = program.run(input, outcome.output, &outcome.message);
  if (outcome.status == 0) outcome.full_outputs = full_source_outputs(outcome.output);
}

// Runs every outcome's zone on `jobs` threads, each with buffers of its own;
// the calling thread is one of them and draws the progress line.
void run_zones(const ovira_atdb_runtime::PreparedProgram& program, const std::string& atdb,
               const std::vector<double>& abundances, const HostBufferSizes& sizes, int jobs, bool quiet,
               std::vector<ZoneOutcome>& outcomes) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  const auto worker = [&] {
    HostBuffers buffers(sizes);
    buffers.abundances = abundances;
    for (std::size_t k = next++; k < outcomes.size(); k = next++) {
      run_zone(program, atdb, buffers, outcomes[k]);
      ++done;
    }
  };
  Progress progress(quiet, "zones");
  std::vector<std::jthread> helpers;
  for (int j = 1; j < jobs; ++j) helpers.emplace_back(worker);
  HostBuffers buffers(sizes);
  buffers.abundances = abundances;
  for (std::size_t k = next++; k < outcomes.size(); k = next++) {
    run_zone(program, atdb, buffers, outcomes[k]);
    progress.update(static_cast<std::int64_t>(++done), static_cast<std::int64_t>(outcomes.size()));
  }
  helpers.clear();
}

std::string csv_text(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

template <std::size_t N>
void named_columns(std::ostream& out, const char* name) {
  for (std::size_t k = 0; k < N; ++k) out << ',' << name << '_' << k;
}

void write_header(std::ostream& out) {
  out << "zone";
  for (const auto name : kZoneColumns) out << ',' << name;
  out << ",status,message";
  named_columns<OVIRA_FINAL_RECOMPUTE_STATE_RESULTS>(out, "state_results");
  named_columns<OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS>(out, "thermal_components");
  named_columns<OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS>(out, "run_statistics");
  out << ",population_count";
  named_columns<OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS>(out, "source_output_count");
  out << ",continuum_diagnostic_count\n";
}

template <std::size_t N>
void values(std::ostream& out, const double (&array)[N], bool ok) {
  for (const double value : array) out << ',' << (ok ? format_double(value) : "");
}

// Result columns stay empty for a zone that failed.
void write_row(std::ostream& out, const ZoneOutcome& z) {
  const bool ok = z.status == 0;
  const auto& o = z.output;
  out << z.zone;
  for (const double value :
       {z.inputs.temperature_k, z.inputs.density_cm3, z.inputs.electron_fraction, z.inputs.cfrac, z.inputs.vturbi}) {
    out << ',' << format_double(value);
  }
  out << ',' << z.status << ',' << csv_text(z.message);
  values(out, o.state_results, ok);
  values(out, o.thermal_components, ok);
  values(out, o.run_statistics, ok);
  out << ',' << (ok ? std::to_string(o.population_count) : "");
  for (const auto& entry : o.source_outputs) out << ',' << (ok ? std::to_string(entry.count) : "");
  out << ',' << (ok ? std::to_string(o.continuum_diagnostic_count) : "") << '\n';
}

std::vector<ZoneOutcome> shard_outcomes(const std::vector<ZoneRow>& rows, const Shard& shard,
                                        const ZoneInputs& defaults) {
  std::vector<ZoneOutcome> outcomes;
  for (std::size_t k = shard.index; k < rows.size(); k += shard.count) {
    ZoneOutcome outcome;
    outcome.zone = k;
    outcome.inputs = inputs_of(rows[k], defaults);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// Counts failed zones and warns once per source output that filled its
// buffer in any zone.
std::size_t report_outcomes(const std::vector<ZoneOutcome>& outcomes, std::size_t source_capacity) {
  std::size_t failed = 0;
  std::vector<std::size_t> full;
  for (const auto& z : outcomes) {
    failed += z.status != 0;
    for (const std::size_t k : z.full_outputs) {
      if (std::find(full.begin(), full.end(), k) == full.end()) full.push_back(k);
    }
  }
  std::sort(full.begin(), full.end());
  warn_full_outputs(full, source_capacity);
  return failed;
}

int run_grid(const GridOptions& options, const Shard& shard) {
  try {
    warn_about_parameters(options.params, options.strict);
    const auto params = load_parameters(options.params);
    const std::string atdb = choose_database(options.atdb, params).string();
    const std::vector<ZoneRow> rows = read_zone_table(options.zones);
    const ovira_atdb_runtime::PreparedProgram program =
        prepare_program(atdb, params, command_threads(options.threads, atdb));
    const HostBufferSizes sizes = HostBufferSizes::for_program(program.sizes());
    std::vector<ZoneOutcome> outcomes = shard_outcomes(rows, shard, zone_inputs(params));
    run_zones(program, atdb, abundance_vector(params), sizes, std::max(options.jobs, 1), options.quiet, outcomes);

    AtomicOutputFile file(options.out);
    write_header(file.stream());
    for (const auto& outcome : outcomes) write_row(file.stream(), outcome);
    file.commit();
    const std::size_t failed = report_outcomes(outcomes, sizes.source_output);
    if (failed == 0) return finish_stdout(0);
    report_error(std::to_string(failed) + " of " + std::to_string(outcomes.size()) + " zones failed; " + options.out +
                 " holds their status and message");
    return finish_stdout(1);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

}  // namespace

void add_grid_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<GridOptions>();
  auto* cmd = app.add_subcommand(
      "grid",
      "Run many zones on one database, lowered once. The zones file is CSV with a\n"
      "header line: temperature_k and density_cm3, optionally electron_fraction, cfrac\n"
      "and vturbi (else the parameters file's). The results (CSV, one row per zone in\n"
      "zone order: its 0-based index, the inputs, status, message and the scalar\n"
      "results) replace --out only when complete. Exit status 1 when any zone failed\n"
      "(the file still holds every zone). For a Slurm job array:\n"
      "  --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT --out part-$SLURM_ARRAY_TASK_ID.csv\n"
      "then join the parts: (head -n 1 part-0.csv; tail -q -n +2 part-*.csv | sort -t, -k1,1n) > all.csv\n" +
          database_search_help());
  cmd->add_option("atdb", options->atdb, "atdb.fits to use (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (abundances and the zone defaults)")->required();
  cmd->add_option("--zones", options->zones, "zones file (CSV)")->required();
  cmd->add_option("--out", options->out, "results file (CSV)")->required();
  cmd->add_option("--jobs", options->jobs, "threads running zones (the solver part runs one zone at a time)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--shard", options->shard,
                  "I/N: run only the zones whose 0-based index modulo N is I (0 <= I < N); default 0/1")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return parse_shard(text) ? std::string() : "expected I/N with 0 <= I < N, got '" + text + "'";
          },
          "I/N"));
  add_threads_option(cmd, options->threads);
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line");
  add_strict_option(cmd, options->strict);
  cmd->callback([options, &exit_code] { exit_code = run_grid(*options, *parse_shard(options->shard)); });
}

}  // namespace ovira_tool
