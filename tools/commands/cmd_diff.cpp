// ovira-atdb diff: compare the programs of two databases, or of saved
// `lower --json` dumps, entry by entry in database terms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "lowering_failure.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/atdb_tables.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "dump/program_compare.hpp"
#include "dump/program_dump_reader.hpp"
#include "json/json_output.hpp"
#include "option_checks.hpp"
#include "progress.hpp"
#include "table_compare.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Settings for both diff modes. max is the number of change lines to print, with 0 meaning all. An
// empty params means every surveyed element is lowered. tables switches to comparing FITS tables.
struct DiffOptions {
  std::string a;
  std::string b;
  std::string params;
  Tolerance tolerance;
  std::size_t max = 50;
  bool json = false;
  bool quiet = false;
  bool tables = false;
  int threads = 0;
};

// Reads the whole file as bytes. The bare "cannot open" gets the file name added by program_of's
// outer handler.
std::string read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

// A dump is JSON text (its first non-blank byte is '{'); anything else is
// taken for a database, whose reader refuses what is no regular file (a FIFO
// is never opened here: that would block).
bool is_dump(const std::string& file) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  char c = 0;
  // Only space, tab, CR and LF are skipped, so "\n  {" counts as a dump. An empty or all-blank
  // file returns false and is treated as a database.
  while (in.get(c)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c == '{';
  }
  return false;
}

// A dump is returned as read, with params ignored. For a database only the abundances of params
// are used, and every other parameter keeps its default.
ovira_atdb_runtime::ProgramStorage program_of(const std::string& file,
                                              const std::optional<ovira_atdb_runtime::ProductionParameters>& params,
                                              int threads) {
  try {
    if (is_dump(file)) return read_program_dump(read_file(file));
    ovira_atdb_runtime::ProductionParameters active;
    if (params) {
      active.physical_abundances = params->physical_abundances;
    } else {
      // Without --params, every element the survey finds is active at abundance 1.0.
      active.physical_abundances.clear();
      for (const auto& e : ovira_atdb_runtime::survey_atdb(file).elements) active.physical_abundances[e.z] = 1.0;
    }
    ovira_atdb_runtime::LoweringOptions lowering;
    lowering.threads = threads;
    try {
      return ovira_atdb_runtime::lower_atdb_in_memory(file, active, lowering);
    } catch (const std::exception& e) {
      // The inner handler explains lowering failures. The outer handler then adds the file name to
      // this and to every other error, including dump parse errors.
      throw std::runtime_error(explain_lowering_failure(file, active.physical_abundances, e.what()));
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(file + ": " + e.what());
  }
}

// Sums the change lines over all elements. This is the total that print_changes compares against
// the number shown.
std::int64_t change_count(const std::vector<ElementDifferences>& differences) {
  std::int64_t n = 0;
  for (const auto& d : differences) n += static_cast<std::int64_t>(d.changes.size());
  return n;
}

std::string element_text(int z) {
  // A Z of 0 is labelled "program", not given an element symbol.
  return z == 0 ? "program" : element_symbol(z);
}

// The changes of `differences` (each with its `changes` lines), at most
// options.max of them (0: all), then the total.
template <class Differences>
void print_changes(const DiffOptions& options, const Differences& differences, std::int64_t total) {
  // shown counts across every element. Once it reaches max, the break leaves only the inner loop,
  // but each later element breaks at once, so no further line is printed.
  std::int64_t shown = 0;
  for (const auto& d : differences) {
    for (const auto& line : d.changes) {
      if (options.max != 0 && shown == static_cast<std::int64_t>(options.max)) break;
      std::printf("%s\n", line.c_str());
      ++shown;
    }
  }
  // For example, with max 50 and 70 changes, 50 lines print and then "... 20 more". With max 0,
  // shown equals total and no such line appears.
  if (shown < total) std::printf("... %lld more (see --max)\n", static_cast<long long>(total - shown));
  std::printf("%lld difference%s (rtol %s, atol %s)\n", static_cast<long long>(total), total == 1 ? "" : "s",
              format_double(options.tolerance.rtol).c_str(), format_double(options.tolerance.atol).c_str());
}

// All change lines go into the JSON regardless of --max. equal is true only when no element has a
// difference.
void print_json(const DiffOptions& options, const std::vector<ElementDifferences>& differences) {
  JsonValue report{{"a", options.a},
                   {"b", options.b},
                   {"rtol", options.tolerance.rtol},
                   {"atol", options.tolerance.atol},
                   {"equal", differences.empty()},
                   {"elements", JsonValue::array()}};
  for (const auto& d : differences) {
    JsonValue counts = JsonValue::object();
    for (std::size_t c = 0; c < kCompareCategories; ++c) {
      const auto& n = d.counts[c];
      // Each comparison category becomes an object of added, removed and changed counts, keyed by
      // the category name.
      counts[compare_category_names()[c]] = {{"added", n.added}, {"removed", n.removed}, {"changed", n.changed}};
    }
    report["elements"].push_back(
        {{"z", d.z}, {"symbol", element_text(d.z)}, {"counts", counts}, {"changes", d.changes}});
  }
  std::fputs(json_line(report).c_str(), stdout);
}

// The counts table (one row per element and kind with a change), then the
// changes, at most options.max of them (0: all).
void print_text(const DiffOptions& options, const ovira_atdb_runtime::ProgramStorage& a,
                const ovira_atdb_runtime::ProgramStorage& b, const std::vector<ElementDifferences>& differences) {
  std::printf("A: %s (%s)\nB: %s (%s)\n", options.a.c_str(), a.name.c_str(), options.b.c_str(), b.name.c_str());
  // The heading is printed only when there is at least one row under it.
  if (!differences.empty()) std::printf("%-8s %-9s %7s %7s %7s\n", "element", "kind", "added", "removed", "changed");
  for (const auto& d : differences) {
    for (std::size_t c = 0; c < kCompareCategories; ++c) {
      const auto& n = d.counts[c];
      // Categories with no change in this element get no row.
      if (n.added + n.removed + n.changed == 0) continue;
      std::printf("%-8s %-9s %7lld %7lld %7lld\n", element_text(d.z).c_str(), compare_category_names()[c],
                  static_cast<long long>(n.added), static_cast<long long>(n.removed),
                  static_cast<long long>(n.changed));
    }
  }
  const std::int64_t total = change_count(differences);
  print_changes(options, differences, total);
}

// Adds the file name to read errors, so a message says which of the two databases failed.
std::vector<ovira_atdb_runtime::AtdbTableContents> tables_of(const std::string& file) {
  try {
    return ovira_atdb_runtime::read_atdb_tables(file);
  } catch (const std::exception& e) {
    throw std::runtime_error(file + ": " + e.what());
  }
}

// Per table, the report holds the header, row and value difference counts, and the change lines.
void print_tables_json(const DiffOptions& options, const std::vector<TableDifferences>& differences) {
  JsonValue report{{"a", options.a},
                   {"b", options.b},
                   {"rtol", options.tolerance.rtol},
                   {"atol", options.tolerance.atol},
                   {"equal", differences.empty()},
                   {"tables", JsonValue::array()}};
  for (const auto& d : differences) {
    report["tables"].push_back(
        {{"name", d.table}, {"header", d.header}, {"rows", d.rows}, {"values", d.values}, {"changes", d.changes}});
  }
  std::fputs(json_line(report).c_str(), stdout);
}

// The counts table (one row per table with a difference), then the
// differences, at most options.max of them (0: all).
void print_tables_text(const DiffOptions& options, const std::vector<TableDifferences>& differences) {
  std::printf("A: %s\nB: %s\n", options.a.c_str(), options.b.c_str());
  if (!differences.empty()) std::printf("%-9s %7s %7s %7s\n", "table", "header", "rows", "values");
  std::int64_t total = 0;
  for (const auto& d : differences) {
    std::printf("%-9s %7lld %7lld %7lld\n", d.table.c_str(), static_cast<long long>(d.header),
                static_cast<long long>(d.rows), static_cast<long long>(d.values));
    // The total here counts the change lines. The header, rows and values columns are printed as
    // given.
    total += static_cast<std::int64_t>(d.changes.size());
  }
  // print_changes is a template, so it serves both element and table differences; each only needs
  // a changes member.
  print_changes(options, differences, total);
}

// In quiet mode, the function returns before printing and without calling finish_stdout, so the
// status tells only equal (0) or different (1).
int run_table_diff(const DiffOptions& options) {
  try {
    const auto differences = compare_tables(tables_of(options.a), tables_of(options.b), options.tolerance);
    if (options.quiet) return differences.empty() ? 0 : 1;
    if (options.json) {
      print_tables_json(options, differences);
    } else {
      print_tables_text(options, differences);
    }
    const int code = finish_stdout(differences.empty() ? 0 : 1);
    // This is the same mapping as run_diff. Equal databases whose report could not be written get
    // 2.
    return code == 1 && differences.empty() ? 2 : code;
  } catch (const std::exception& e) {
    // In quiet mode the message is suppressed, but the status is still 2.
    if (!options.quiet) report_error(e.what());
    return 2;
  }
}

int run_diff(const DiffOptions& options) {
  try {
    std::optional<ovira_atdb_runtime::ProductionParameters> params;
    // The parameters are read once and apply to both A and B.
    if (!options.params.empty()) params = ovira_atdb_runtime::read_production_parameters(options.params);
    ovira_atdb_runtime::ProgramStorage a;
    ovira_atdb_runtime::ProgramStorage b;
    {
      // The block ends the Progress object before comparing and printing. The progress line is
      // hidden in quiet and JSON modes.
      Progress progress(options.quiet || options.json, "programs");
      progress.update(0, 2, options.a);
      // The thread count is resolved separately for each file, since command_threads is given the
      // file.
      a = program_of(options.a, params, command_threads(options.threads, options.a));
      progress.update(1, 2, options.b);
      b = program_of(options.b, params, command_threads(options.threads, options.b));
      progress.update(2, 2);
    }
    // Entries are matched by identity and compared within the tolerance. The result lists only the
    // elements that have changes.
    const auto differences = compare_programs(a, b, options.tolerance);
    if (options.quiet) return differences.empty() ? 0 : 1;
    if (options.json) {
      print_json(options, differences);
    } else {
      print_text(options, a, b, differences);
    }
    const int code = finish_stdout(differences.empty() ? 0 : 1);
    // A failed write is trouble, not a difference.
    return code == 1 && differences.empty() ? 2 : code;
  } catch (const std::exception& e) {
    if (!options.quiet) report_error(e.what());
    return 2;
  }
}

}  // namespace

void add_diff_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<DiffOptions>();
  auto* cmd = app.add_subcommand("diff",
                                 "Compare the programs of two databases (or two saved `lower --json` dumps, told\n"
                                 "apart by content). Entries are matched by what they are, not by position:\n"
                                 "elements by Z, ions by tag, levels and compact rows by ion and level label,\n"
                                 "lines by ion and both level labels, continua by ion, level and rate type,\n"
                                 "program records by ion, data type, rate type and endpoints; every field and\n"
                                 "every payload value (reals, integers) of matched entries is compared.\n"
                                 "Prints per element the counts of entries added, removed and changed, then one\n"
                                 "line per change. Without --params every element present is lowered.\n"
                                 "With --tables, the four FITS tables of two databases are compared instead,\n"
                                 "as astropy's fitsdiff compares tables: rows, LENGTH, columns, each column's\n"
                                 "name and format, then every value of every column row by row (the columns\n"
                                 "and elements the lowering does not read included).\n"
                                 "Exit status 0 when equal, 1 when different, 2 on trouble.");
  cmd->add_option("A", options->a, "first database or dump")->required();
  cmd->add_option("B", options->b, "second database or dump")->required();
  auto* params = cmd->add_option("--params", options->params, "parameters file whose active elements are lowered");
  // For example, with rtol 1e-6, atol 0 and b = 2, values within 2e-6 of each other count as
  // equal.
  cmd->add_option("--rtol", options->tolerance.rtol,
                  "relative tolerance: values equal when |a - b| <= atol + rtol |b| (default 0)")
      ->check(non_negative_finite_check());
  cmd->add_option("--atol", options->tolerance.atol, "absolute tolerance (default 0)")
      ->check(non_negative_finite_check());
  cmd->add_option("--max", options->max, "print at most N change lines (default 50, 0 for all)");
  add_threads_option(cmd, options->threads);
  // --tables ignores programs, so it cannot be combined with a parameters file.
  cmd->add_flag("--tables", options->tables, "compare the four FITS tables of two databases, value by value")
      ->excludes(params);
  cmd->add_flag("--json", options->json, "print one JSON object with every change");
  cmd->add_flag("-q,--quiet", options->quiet, "print nothing: the exit status alone tells");
  // The callback dispatches on --tables and stores the mode's status in the caller's exit_code.
  cmd->callback([options, &exit_code] { exit_code = options->tables ? run_table_diff(*options) : run_diff(*options); });
}

}  // namespace ovira_tool
