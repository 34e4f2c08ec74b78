// ovira-atdb lower: lower an atomic database for a parameters file and show
// the program, as a summary or as the full JSON dump.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "commands.hpp"
#include "database_choice.hpp"
#include "element_symbols.hpp"
#include "lowering_failure.hpp"
#include "ovira/lowering.hpp"
#include "ovira/program_dump.hpp"
#include "params_report.hpp"
#include "progress.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Filled by the parser and shared with the callback through a shared_ptr. A threads value of 0 is
// passed to command_threads, which settles the count.
struct LowerOptions {
  std::string atdb;
  std::string params;
  bool json = false;
  bool timings = false;
  bool quiet = false;
  bool strict = false;
  int threads = 0;
};

// The JSON dump's wall time and size; zero without --json.
struct DumpTime {
  // bytes stays 0 when nothing was dumped, and print_timings uses that to skip the dump row.
  double seconds = 0.0;
  std::size_t bytes = 0;
};

// The lowering's threads, one line per phase, then the whole call, then the dump.
void print_timings(std::FILE* out, int threads, double seconds, const ovira_atdb_runtime::LoweringTimings& t,
                   const DumpTime& dump) {
  // Labels are left-aligned in 18 columns and values take 9, so each phase and the total line up.
  std::fprintf(out, "%-18s %9d\n", "threads", threads);
  // The phases come from the library, but "total" is the tool's own wall time, so it need not
  // equal their sum.
  const std::pair<const char*, double> phases[] = {{"open and load", t.open_and_load},
                                                   {"pointer table", t.pointer_table},
                                                   {"record collection", t.record_collection},
                                                   {"layouts", t.layouts},
                                                   {"record lowering", t.record_lowering},
                                                   {"identity ordering", t.identity_ordering},
                                                   {"total", seconds}};
  for (const auto& [name, value] : phases) std::fprintf(out, "%-18s %9.3f s\n", name, value);
  // Throughput is in decimal megabytes: 50,000,000 bytes in 0.5 s prints 100 MB/s. A zero time
  // prints 0 instead of dividing by zero.
  if (dump.bytes > 0) {
    std::fprintf(out, "%-18s %9.3f s, %zu bytes, %.0f MB/s\n", "json dump", dump.seconds, dump.bytes,
                 dump.seconds > 0.0 ? 1e-6 * static_cast<double>(dump.bytes) / dump.seconds : 0.0);
  }
}

void print_summary(const ovira_atdb_runtime::ProgramStorage& s, const std::filesystem::path& atdb, double seconds,
                   const ovira_atdb_runtime::LoweringTimings& t) {
  std::printf("database   %s\n", atdb.string().c_str());
  std::printf("program    %s\n", s.name.c_str());
  std::printf("structure records %lld, lines %lld, continua %lld\n", static_cast<long long>(s.structure_record_count),
              static_cast<long long>(s.database_line_count), static_cast<long long>(s.database_continuum_count));
  std::printf("%-4s %12s %5s %6s %8s %7s %6s %6s %9s\n", "el", "abundance", "ions", "rows", "records", "active",
              "inert", "lines", "continua");
  // Each element owns the record range [first_record, first_record + record_count) of
  // program_records. Inert is whatever in that range is not active.
  for (const auto& element : s.element_records) {
    long long active = 0;
    long long lines = 0;
    long long continua = 0;
    const auto first = static_cast<std::size_t>(element.first_record);
    for (std::size_t k = first; k < first + static_cast<std::size_t>(element.record_count); ++k) {
      const auto& record = s.program_records[k];
      active += record.active != 0;
      // An index of 0 means the record has no line (or no continuum), so only positive indices are
      // counted.
      lines += record.line_index > 0;
      continua += record.continuum_index > 0;
    }
    std::printf("%-4s %12.4g %5d %6d %8d %7lld %6lld %6lld %9lld\n", element_symbol(element.z), element.abundance,
                element.ion_count, element.row_count, element.record_count, active, element.record_count - active,
                lines, continua);
  }
  std::printf("total: %zu compact rows, %zu program records, %zu reals, %zu integers\n", s.compact_rows.size(),
              s.program_records.size(), s.reals.size(), s.integers.size());
  std::printf("identities: %zu rows, %zu ion levels, %zu rates, %zu lines, %zu record continua, %zu listed continua\n",
              s.row_level_identities.size(), s.ion_level_identities.size(), s.rate_identities.size(),
              s.line_identities.size(), s.record_continuum_identities.size(), s.continuum_identities.size());
  std::printf(
      "lowered in %.3f s (open and load %.3f, pointer table %.3f, collection %.3f, layouts %.3f, "
      "records %.3f, ordering %.3f)\n",
      seconds, t.open_and_load, t.pointer_table, t.record_collection, t.layouts, t.record_lowering,
      t.identity_ordering);
}

// The steps run in order: warnings, reading the parameters, choosing the database (which can
// depend on the parameters), threads, lowering, then output. Any exception ends the command with
// status 1 and the message on stderr.
int run_lower(const LowerOptions& options) {
  try {
    warn_about_parameters(options.params, options.strict);
    const auto params = ovira_atdb_runtime::read_production_parameters(options.params);
    const std::filesystem::path atdb = choose_database(options.atdb, params);
    const auto start = std::chrono::steady_clock::now();
    ovira_atdb_runtime::LoweringTimings timings;
    const int threads = command_threads(options.threads, atdb);
    // The lambda is called at once so that Progress is destroyed as soon as the lowering returns,
    // before any summary or JSON reaches stdout. Progress stays silent with --quiet or --json.
    auto storage = [&] {
      // The lowering is one call: the line names the work until it returns.
      Progress progress(options.quiet || options.json, "elements");
      progress.update(0, static_cast<std::int64_t>(params.physical_abundances.size()), "lowering " + atdb.string());
      ovira_atdb_runtime::LoweringOptions lowering;
      lowering.threads = threads;
      lowering.timings = &timings;
      try {
        return ovira_atdb_runtime::lower_atdb_in_memory(atdb, params, lowering);
      } catch (const std::exception& e) {
        // The rethrown error names the database and carries explain_lowering_failure's account, so
        // the outer catch only has to print it.
        throw std::runtime_error(atdb.string() + ": " +
                                 explain_lowering_failure(atdb, params.physical_abundances, e.what()));
      }
    }();
    // Elapsed covers the thread choice, the progress setup and the lowering, but not the JSON
    // dump.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    DumpTime dump;
    if (options.json) {
      const auto dump_start = std::chrono::steady_clock::now();
      // Written as it is made; a failed write ends the dump at once.
      ovira_atdb_runtime::write_program_dump(storage, [&dump](std::string_view piece) {
        // A short write throws out of write_program_dump, which stops the dump, and the outer
        // catch reports it with status 1.
        if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
          throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
        }
        dump.bytes += piece.size();
      });
      // Ends the single JSON value with a newline.
      std::fputc('\n', stdout);
      dump.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - dump_start).count();
    } else {
      print_summary(storage, atdb, elapsed.count(), timings);
    }
    // Beside the JSON document the times go to stderr, keeping stdout one JSON value.
    if (options.timings) print_timings(options.json ? stderr : stdout, threads, elapsed.count(), timings, dump);
    return finish_stdout(0);
  } catch (const std::exception& e) {
    report_error(e.what());
    return 1;
  }
}

}  // namespace

void add_lower_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<LowerOptions>();
  auto* cmd = app.add_subcommand(
      "lower", "Lower an atomic database for the abundances of a parameters file.\n" + database_search_help());
  cmd->add_option("atdb", options->atdb, "atdb.fits to lower (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (physical_abundances or per-element keys)")->required();
  cmd->add_flag("--json", options->json, "print the whole program as one JSON object");
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line on a terminal");
  add_threads_option(cmd, options->threads);
  add_strict_option(cmd, options->strict);
  cmd->add_flag("--timings", options->timings,
                "print the lowering's threads and the time of each phase (on stderr together with --json)");
  cmd->callback([options, &exit_code] { exit_code = run_lower(*options); });
}

}  // namespace ovira_tool
