// ovira-atdb describe: how a database is stored and what each element holds,
// without a parameters file; with --levels, --lines or --continua, what the
// lowering sees, entry by entry.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "json/json_output.hpp"
#include "lowering_failure.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/atdb_survey_fields.hpp"
#include "ovira/elements.h"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "option_checks.hpp"
#include "program_listings.hpp"
#include "json/table_output.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Settings shared between the option parser and the callback. The listing flags are mutually
// exclusive. A zero in z or ion means no filter. threads is passed through command_threads before
// lowering.
struct DescribeOptions {
  std::vector<std::string> atdbs;
  bool json = false;
  bool csv = false;
  bool levels = false;
  bool lines = false;
  bool continua = false;
  int z = 0;    // 0: every element
  int ion = 0;  // 0: every ion
  int threads = 0;
};

// "Fe", "fe" or "26".
CLI::Validator element_validator(int& z) {
  // CLI11 treats an empty returned string as acceptance. On success the lambda writes the matching
  // Z into the captured z. An input matches a symbol regardless of letter case, or matches the
  // exact decimal Z, so "26" is accepted while "026" and "+26" are not.
  return CLI::Validator(
      [&z](std::string& text) -> std::string {
        // Every Z from 1 up is tried, and the first match wins.
        for (int k = 1; k <= OVIRA_MAX_ATOMIC_NUMBER; ++k) {
          const std::string symbol = element_symbol(k);
          const bool same_symbol =
              text.size() == symbol.size() && std::equal(text.begin(), text.end(), symbol.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
              });
          if (same_symbol || text == std::to_string(k)) {
            z = k;
            return {};
          }
        }
        // Reached only when no Z matched. The message names the accepted range, taking the last
        // symbol from element_symbol.
        return "unknown element '" + text + "' (a symbol H to " + element_symbol(OVIRA_MAX_ATOMIC_NUMBER) +
               " or Z from 1 to " + std::to_string(OVIRA_MAX_ATOMIC_NUMBER) + ")";
      },
      "ELEMENT");
}

// The program of the database with every element present active (or only
// the chosen one), abundance 1.
ovira_atdb_runtime::ProgramStorage program_of(const std::string& atdb, const DescribeOptions& options) {
  // The default abundances are cleared, so the only active elements are those the survey finds,
  // each at abundance 1.0.
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances.clear();
  // The file is surveyed here only to learn which elements it holds. The lowering below reads it
  // again.
  for (const auto& e : ovira_atdb_runtime::survey_atdb(atdb).elements) {
    if (options.z == 0 || e.z == options.z) params.physical_abundances[e.z] = 1.0;
  }
  // Empty when --element names a Z that the survey does not list.
  if (params.physical_abundances.empty()) {
    throw std::runtime_error(std::string("no element ") + element_symbol(options.z) + " in the database");
  }
  ovira_atdb_runtime::LoweringOptions lowering;
  lowering.threads = command_threads(options.threads, atdb);
  try {
    return ovira_atdb_runtime::lower_atdb_in_memory(atdb, params, lowering);
  } catch (const std::exception& e) {
    // The lowering error is replaced by an explanation built from the database and the active
    // abundances.
    throw std::runtime_error(explain_lowering_failure(atdb, params.physical_abundances, e.what()));
  }
}

void print_listing(const std::string& atdb, const DescribeOptions& options) {
  // --lines is tested first, then --continua. The levels listing is the fallback, which the
  // callback reaches only when --levels is set.
  const Listing listing = options.lines ? Listing::lines : options.continua ? Listing::continua : Listing::levels;
  // An ion of 0 lists every ion of the lowered program.
  const auto table = program_listing(program_of(atdb, options), listing, options.ion);
  // --json takes precedence over --csv. CLI11 also rejects the two together.
  const auto format = options.json ? TableFormat::json : options.csv ? TableFormat::csv : TableFormat::text;
  std::fputs(table_text(table, format).c_str(), stdout);
}

// The separator goes only between values, so {3, 5} with " " gives "3 5" and an empty vector gives
// "".
std::string join(const std::vector<int>& values, const char* separator) {
  std::string text;
  for (const int v : values) text += (text.empty() ? "" : separator) + std::to_string(v);
  return text;
}

void print_text(const ovira_atdb_runtime::AtdbSurvey& s) {
  std::printf("database   %s\n", s.path.string().c_str());
  // The LENGTH keyword is optional in the survey and prints as "absent" when missing.
  std::printf("records    %lld (LENGTH %s), element records %d\n", static_cast<long long>(s.record_count),
              s.length_keyword ? std::to_string(*s.length_keyword).c_str() : "absent", s.element_records);
  // The widths of these headings match the row format below, so the columns line up.
  std::printf("%-9s %4s %10s %-14s %8s %6s %12s\n", "table", "hdu", "rows", "column", "repeat", "width", "elements");
  for (const auto& t : s.tables) {
    // The column field shows whether the table's column is variable-length or fixed.
    std::printf("%-9s %4d %10lld %-14s %8lld %6lld %12lld\n", t.name.c_str(), t.hdu, static_cast<long long>(t.rows),
                t.variable_length ? "variable" : "fixed", static_cast<long long>(t.repeat),
                static_cast<long long>(t.width), static_cast<long long>(t.element_count));
  }
  std::printf("%-4s %3s %5s %7s %8s %6s %8s  %s\n", "el", "Z", "ions", "levels", "records", "lines", "continua",
              "records by data type");
  for (const auto& e : s.elements) {
    std::string types;
    // Each data type becomes a "type:count" pair, separated by spaces in map order, for example
    // "1:40 3:12".
    for (const auto& [type, count] : e.records_by_data_type) {
      types += (types.empty() ? "" : " ") + std::to_string(type) + ":" + std::to_string(count);
    }
    std::printf("%-4s %3d %5d %7d %8lld %6d %8d  %s\n", element_symbol(e.z), e.z, e.ions, e.levels,
                static_cast<long long>(e.records), e.lines, e.continua, types.c_str());
    // Printed only for elements that have data types the lowering does not support.
    if (!e.unsupported_data_types.empty()) {
      std::printf("     unsupported by the lowering: data types %s\n", join(e.unsupported_data_types, " ").c_str());
    }
  }
}

// survey_object and survey_value call each other, so one must be declared before both are defined.
template <class T>
JsonValue survey_value(const T& v);

// A survey record as a JSON object; an element's symbol goes ahead of its
// fields.
template <class Record>
JsonValue survey_object(const Record& record) {
  JsonValue object = JsonValue::object();
  // Only element survey records map their z to a symbol.
  if constexpr (std::is_same_v<Record, ovira_atdb_runtime::AtdbElementSurvey>) {
    object["symbol"] = element_symbol(record.z);
  }
  // for_each_survey_field visits each described field of Record. The field's name becomes the key,
  // and the member pointer reads the value, which may itself be a nested record.
  ovira_atdb_runtime::for_each_survey_field<Record>(
      [&](const auto& field) { object[std::string(field.name)] = survey_value(record.*field.member); });
  return object;
}

// A survey member as JSON: records as objects, a path as its text, an absent
// value as null, a map as an object keyed by the decimal key, a vector as an
// array.
template <class T>
JsonValue survey_value(const T& v) {
  // The path branch must come before the value_type branch. std::filesystem::path has a value_type
  // and would otherwise be treated as a sequence.
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return v.string();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return v;
  } else if constexpr (requires { v.has_value(); }) {
    return v ? survey_value(*v) : JsonValue(nullptr);
  } else if constexpr (requires { typename T::mapped_type; }) {
    JsonValue object = JsonValue::object();
    for (const auto& [key, value] : v) object[std::to_string(key)] = survey_value(value);
    return object;
  } else if constexpr (requires { typename T::value_type; }) {
    JsonValue array = JsonValue::array();
    for (const auto& item : v) array.push_back(survey_value(item));
    return array;
  } else {
    return survey_object(v);
  }
}

// Files are listed in the order given. The first failure reports the error and returns 1 without
// listing the remaining files, although earlier listings are already on stdout.
int run_listing(const DescribeOptions& options) {
  for (const auto& atdb : options.atdbs) {
    try {
      // A file-name heading appears only in text mode with several files, so JSON and CSV output
      // carry nothing but the table.
      if (options.atdbs.size() > 1 && !options.json && !options.csv) std::printf("%s\n", atdb.c_str());
      print_listing(atdb, options);
    } catch (const std::exception& e) {
      report_error(atdb + ": " + e.what());
      return 1;
    }
  }
  return finish_stdout(0);
}

// The survey of each file, then totals over all of them when there are several.
int run_survey(const DescribeOptions& options) {
  // These totals and the set of distinct Z values feed only the text summary for several files.
  std::int64_t records = 0;
  std::int64_t element_records = 0;
  std::set<int> elements;
  JsonValue surveys = JsonValue::array();
  for (const auto& atdb : options.atdbs) {
    try {
      const auto survey = ovira_atdb_runtime::survey_atdb(atdb);
      if (options.json) {
        // In JSON mode nothing is printed until every file has been surveyed. A failure on any
        // file therefore leaves stdout empty, while text mode has already printed the earlier
        // surveys.
        surveys.push_back(survey_value(survey));
      } else {
        print_text(survey);
      }
      records += survey.record_count;
      element_records += survey.element_records;
      for (const auto& e : survey.elements) elements.insert(e.z);
    } catch (const std::exception& e) {
      report_error(atdb + ": " + e.what());
      return 1;
    }
  }
  if (options.json) {
    // One file: its object; several: an array of them.
    std::fputs(json_line(options.atdbs.size() == 1 ? surveys.at(0) : surveys).c_str(), stdout);
  } else if (options.atdbs.size() > 1) {
    // %zu matches the size_t counts of files and distinct elements.
    std::printf("total over %zu files: %lld records, %lld element records, %zu different elements\n",
                options.atdbs.size(), static_cast<long long>(records), static_cast<long long>(element_records),
                elements.size());
  }
  return finish_stdout(0);
}

}  // namespace

void add_describe_command(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr owned by the callback, so they outlive this function.
  auto options = std::make_shared<DescribeOptions>();
  auto* cmd = app.add_subcommand("describe",
                                 "Show how an atdb.fits is stored (the four tables: HDU, rows, fixed or\n"
                                 "variable-length column, LENGTH) and, per element present, its ions, levels,\n"
                                 "records by data type, lines, continua and the data types the lowering does\n"
                                 "not support. Needs no parameters file. Exit status 0, 1 when the file cannot\n"
                                 "be read.");
  // One or more database paths are taken.
  cmd->add_option("ATDB", options->atdbs, "atdb.fits files to describe")->required();
  cmd->add_flag("--json", options->json, "print JSON: one object per file, or the listing as an array of rows");
  auto* levels = cmd->add_flag("--levels", options->levels,
                               "list the levels the lowering sees: element, ion, local level, label,\n"
                               "energy [eV], statistical weight");
  auto* lines = cmd->add_flag("--lines", options->lines,
                              "list the lines: element, ion, wavelength [Å], lower and upper level,\n"
                              "rate, binemis value, data and rate type");
  auto* continua = cmd->add_flag("--continua", options->continua,
                                 "list the continua: element, ion, local level, label, threshold [eV],\n"
                                 "target level, rate type");
  // Together with the next line, this makes the three listing flags pairwise exclusive.
  levels->excludes(lines)->excludes(continua);
  lines->excludes(continua);
  // --element binds no variable of its own. Its validator stores Z in options->z, and --ion
  // requires --element.
  auto* element =
      cmd->add_option("--element", "list only this element (symbol or Z)")->check(element_validator(options->z));
  cmd->add_option("--ion", options->ion, "list only the ion with this tag (charge + 1: 17 for Fe XVII)")
      ->check(whole_number_check(1, 99))
      ->needs(element);
  auto* csv = cmd->add_flag("--csv", options->csv, "print the listing as CSV");
  // --csv excludes --json by name, in the same way --json excludes --csv.
  csv->excludes("--json");
  add_threads_option(cmd, options->threads);
  cmd->callback([options, &exit_code] {
    const bool listing = options->levels || options->lines || options->continua;
    // Filters and CSV only apply to a listing, so without one this is a usage error with exit
    // status 2.
    if (!listing && (options->csv || options->z != 0 || options->ion != 0)) {
      std::fprintf(stderr,
                   "ovira-atdb: --element, --ion and --csv need --levels, --lines or --continua (see --help)\n");
      exit_code = 2;
      return;
    }
    exit_code = listing ? run_listing(*options) : run_survey(*options);
  });
}

}  // namespace ovira_tool
