// ovira-atdb check: lower every element of one or more databases on its own,
// so that one bad element never hides another, and report each.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "json/json_output.hpp"
#include "lowering_failure.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "progress.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;

struct CheckOptions {
  std::vector<std::string> inputs;
  std::string params;
  bool json = false;
  bool quiet = false;
};

// The counts stay zero when the element failed, or when the program has no element record.
struct ElementResult {
  int z = 0;
  double abundance = 0.0;
  std::string failure;  // empty when the element lowered
  int ions = 0, rows = 0, records = 0;
  std::size_t lines = 0, continua = 0;
};

// ok needs a readable file and no failed element, so a readable file with no elements counts as
// ok.
struct FileResult {
  std::string file;
  std::string failure;  // the file itself could not be read
  std::vector<ElementResult> elements;
  std::size_t failed() const {
    return std::count_if(elements.begin(), elements.end(), [](const auto& e) { return !e.failure.empty(); });
  }
  bool ok() const { return failure.empty() && failed() == 0; }
};

// Files named, with every regular *.fits file of a named directory in name order.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs) {
  // A path that is not a directory, including one that does not exist, is kept as named. Only a
  // directory's own entries are listed, without descending, and the extension match is
  // case-sensitive, so x.FITS is skipped.
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code error;
    if (!fs::is_directory(input, error)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(input, error)) {
      if (entry.is_regular_file(error) && entry.path().extension() == ".fits") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) found.push_back(input);  // reported as unreadable
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Lowers the file with parameters that hold only this element, so any failure belongs to it alone.
// Counts come from the first element record, while lines and continua are counted over the whole
// program. The failure text gets level_failure_detail for the same file and Z appended.
ElementResult check_element(const std::string& file, int z, double abundance) {
  ElementResult result;
  result.z = z;
  result.abundance = abundance;
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances = {{z, abundance}};
  try {
    const auto program = ovira_atdb_runtime::lower_atdb_in_memory(file, params);
    if (!program.element_records.empty()) {
      const auto& e = program.element_records.front();
      result.ions = e.ion_count;
      result.rows = e.row_count;
      result.records = e.record_count;
    }
    result.lines = program.line_identities.size();
    result.continua = program.record_continuum_identities.size();
  } catch (const std::exception& e) {
    result.failure = e.what() + level_failure_detail(file, z, e.what());
  }
  return result;
}

// With a parameters file, the elements and abundances are the file's. Without one, each element
// the survey finds is checked at abundance 1.0. The survey runs either way, so a file it cannot
// read fails as a whole before any element is tried. The map keeps one entry per Z, in Z order.
FileResult check_file(const std::string& file, const std::optional<ovira_atdb_runtime::ProductionParameters>& params,
                      Progress& progress) {
  FileResult result;
  result.file = file;
  std::map<int, double> elements;
  if (params) {
    elements.insert(params->physical_abundances.begin(), params->physical_abundances.end());
  }
  try {
    const auto survey = ovira_atdb_runtime::survey_atdb(file);
    if (!params) {
      for (const auto& e : survey.elements) elements[e.z] = 1.0;
    }
  } catch (const std::exception& e) {
    result.failure = e.what();
    return result;
  }
  std::int64_t done = 0;
  for (const auto& [z, abundance] : elements) {
    progress.update(done, static_cast<std::int64_t>(elements.size()), file + " " + element_symbol(z));
    result.elements.push_back(check_element(file, z, abundance));
    ++done;
  }
  // A last update with done equal to the total marks the file as finished.
  progress.update(done, static_cast<std::int64_t>(elements.size()), file);
  return result;
}

// Warnings print only when a parameters file was given, with the plural for any count other than 1
// (0 warnings, 1 warning). The total line appears only for two or more files.
void print_text(const std::string& params_file, const std::vector<ParamsWarning>& warnings,
                const std::vector<FileResult>& files) {
  if (!params_file.empty()) {
    std::printf("%s: %zu warning%s\n", params_file.c_str(), warnings.size(), warnings.size() == 1 ? "" : "s");
    for (const auto& w : warnings) std::printf("  warning: %s\n", params_warning_text(w).c_str());
  }
  for (const auto& f : files) {
    std::printf("%s\n", f.file.c_str());
    if (!f.failure.empty()) {
      std::printf("  FAILED: %s\n", f.failure.c_str());
      continue;
    }
    for (const auto& e : f.elements) {
      std::printf("  %-3s Z=%-3d ", element_symbol(e.z), e.z);
      if (e.failure.empty()) {
        std::printf("ok: %d ions, %d rows, %d records, %zu lines, %zu continua\n", e.ions, e.rows, e.records, e.lines,
                    e.continua);
      } else {
        std::printf("FAILED: %s\n", e.failure.c_str());
      }
    }
    std::printf("  summary: %zu elements, %zu ok, %zu failed\n", f.elements.size(), f.elements.size() - f.failed(),
                f.failed());
  }
  if (files.size() < 2) return;
  std::size_t elements = 0, failed = 0, unreadable = 0;
  for (const auto& f : files) {
    elements += f.elements.size();
    failed += f.failed();
    // The bool adds 1 for each file that could not be read.
    unreadable += !f.failure.empty();
  }
  std::printf("total over %zu files: %zu unreadable, %zu elements, %zu ok, %zu failed\n", files.size(), unreadable,
              elements, elements - failed, failed);
}

// ok is passed in rather than worked out here, so that run_check can report false with no files
// when the parameters fail to parse.
void print_json(const std::string& params_file, const std::vector<ParamsWarning>& warnings,
                const std::vector<FileResult>& files, bool ok) {
  JsonValue report{{"ok", ok}};
  if (!params_file.empty()) {
    JsonValue listed = JsonValue::array();
    for (const auto& w : warnings) listed.push_back({{"line", w.line}, {"column", w.column}, {"message", w.message}});
    report["parameters"] = {{"file", params_file}, {"warnings", std::move(listed)}};
  }
  JsonValue file_reports = JsonValue::array();
  for (const auto& f : files) {
    JsonValue elements = JsonValue::array();
    for (const auto& e : f.elements) {
      elements.push_back({{"symbol", element_symbol(e.z)},
                          {"z", e.z},
                          {"ok", e.failure.empty()},
                          {"error", e.failure},
                          {"ions", e.ions},
                          {"rows", e.rows},
                          {"records", e.records},
                          {"lines", e.lines},
                          {"continua", e.continua}});
    }
    file_reports.push_back(
        {{"file", f.file},
         {"ok", f.ok()},
         {"error", f.failure},
         {"elements", std::move(elements)},
         {"summary",
          {{"elements", f.elements.size()}, {"ok", f.elements.size() - f.failed()}, {"failed", f.failed()}}}});
  }
  report["files"] = std::move(file_reports);
  std::fputs(json_line(report).c_str(), stdout);
}

// The text the reader refused for a value, not for the file: read again
// with the reader's own bounds.
std::string read_text(const std::string& file) {
  try {
    return ovira_atdb_runtime::read_parameters_file_text(file);
  } catch (const std::exception&) {
    return {};
  }
}

// A parameters file that cannot be opened stops the command at once with status 1. One that opens
// but fails to parse gets its strict report printed, with no databases checked, and then the
// error. Otherwise the warnings are only reported, and the exit status depends on every file being
// ok.
int run_check(const CheckOptions& options) {
  std::optional<ovira_atdb_runtime::ProductionParameters> params;
  std::vector<ParamsWarning> warnings;
  if (!options.params.empty()) {
    try {
      params = ovira_atdb_runtime::read_production_parameters(options.params);
    } catch (const std::exception& e) {
      const std::string message = e.what();
      if (message.rfind("cannot open", 0) == 0) {
        report_error(message);
        return 1;
      }
      // The strict report still tells what else is wrong with the file.
      const auto early = strict_params_report(read_text(options.params));
      if (options.json) {
        print_json(options.params, early, {}, false);
      } else {
        print_text(options.params, early, {});
      }
      // stdout is finished before the error goes to stderr, so the report comes first. Its return
      // value is not used because the status is 1 either way.
      finish_stdout(1);
      report_error(options.params + ": " + message);
      return 1;
    }
    warnings = strict_params_report(params->parameters_text);
  }
  std::vector<FileResult> results;
  {
    // The progress line is off with --quiet or --json. The block ends the Progress object's
    // lifetime before the report is printed.
    Progress progress(options.quiet || options.json, "elements");
    for (const auto& file : expand_inputs(options.inputs)) results.push_back(check_file(file, params, progress));
  }
  const bool ok = std::all_of(results.begin(), results.end(), [](const auto& r) { return r.ok(); });
  if (options.json) {
    print_json(options.params, warnings, results, ok);
  } else {
    print_text(options.params, warnings, results);
  }
  return finish_stdout(ok ? 0 : 1);
}

}  // namespace

void add_check_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<CheckOptions>();
  auto* cmd =
      app.add_subcommand("check",
                         "Lower every element of each database on its own (with --params: every element\n"
                         "the parameters file makes active), so that one bad element never hides another;\n"
                         "print per element \"ok\" with its counts or its failure, and per file a summary.\n"
                         "A directory stands for its *.fits files. With --params the file is also read\n"
                         "strictly and reported as warnings (JSON syntax with line and column, unknown,\n"
                         "duplicate and nested keys, skipped abundance entries, values outside their\n"
                         "rule); warnings alone do not fail the check.\n"
                         "Exit status 0 when every element of every file lowers, 1 otherwise, 2 on usage errors.");
  // Required, so at least one path is given; every positional argument goes into the vector.
  cmd->add_option("ATDB", options->inputs, "atdb.fits files or directories of them")->required();
  cmd->add_option("--params", options->params, "parameters file: check its active elements and report on it");
  cmd->add_flag("--json", options->json, "print one JSON object");
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line on a terminal");
  cmd->callback([options, &exit_code] { exit_code = run_check(*options); });
}

}  // namespace ovira_tool
