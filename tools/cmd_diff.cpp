// ovira-atdb diff: compare the programs of two databases, or of saved
// `lower --json` dumps, element by element.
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

#include "commands.hpp"
#include "element_symbols.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "program_compare.hpp"
#include "program_dump.hpp"
#include "program_dump_reader.hpp"
#include "progress.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// threads is passed through command_threads before use. rtol defaults to 1e-9.
struct DiffOptions {
  std::string a;
  std::string b;
  std::string params;
  double rtol = 1e-9;
  bool json = false;
  bool quiet = false;
  int threads = 0;
};

// Reads the whole file. The bare "cannot open" gets the file name from program_of's catch.
std::string read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

// A dump is JSON text (its first non-blank byte is '{'); anything else is
// taken for a database, whose reader refuses what is no regular file (a FIFO
// is never opened here: that would block).
bool is_dump(const std::string& file) {
  std::error_code error;
  // Paths that are not regular files, or cannot be examined, are sent to the database branch
  // without being opened. The error_code form keeps is_regular_file from throwing.
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    // The first non-blank byte decides. An empty or all-blank file is not a dump.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c == '{';
  }
  return false;
}

ovira_atdb_runtime::ProgramStorage program_of(const std::string& file,
                                              const std::optional<ovira_atdb_runtime::ProductionParameters>& params,
                                              int threads) {
  try {
    if (is_dump(file)) return read_program_dump(read_file(file));
    ovira_atdb_runtime::ProductionParameters active;
    // Only the abundances are taken from --params, so it chooses which elements are lowered.
    if (params) {
      active.physical_abundances = params->physical_abundances;
    } else {
      // Without --params, the defaults are cleared and every element the survey finds gets
      // abundance 1.0, so all of them are lowered.
      active.physical_abundances.clear();
      for (const auto& e : ovira_atdb_runtime::survey_atdb(file).elements) active.physical_abundances[e.z] = 1.0;
    }
    ovira_atdb_runtime::LoweringOptions lowering;
    lowering.threads = threads;
    return ovira_atdb_runtime::lower_atdb_in_memory(file, active, lowering);
  } catch (const std::exception& e) {
    // The file name is put in front, e.g. "b.fits: cannot open", so the message says which side
    // failed.
    throw std::runtime_error(file + ": " + e.what());
  }
}

int run_diff(const DiffOptions& options) {
  try {
    std::optional<ovira_atdb_runtime::ProductionParameters> params;
    if (!options.params.empty()) params = ovira_atdb_runtime::read_production_parameters(options.params);
    // !(rtol >= 0) also rejects NaN, which a plain rtol < 0 test would let through.
    if (!(options.rtol >= 0.0)) throw std::runtime_error("--rtol must not be negative");
    ovira_atdb_runtime::ProgramStorage a;
    ovira_atdb_runtime::ProgramStorage b;
    {
      // The progress line is silent under --quiet or --json. It steps 0/2, 1/2, 2/2, naming the
      // file being loaded.
      Progress progress(options.quiet || options.json, "programs");
      progress.update(0, 2, options.a);
      // Both sides use the same parameters, read once above, so they lower the same elements.
      a = program_of(options.a, params, command_threads(options.threads));
      progress.update(1, 2, options.b);
      b = program_of(options.b, params, command_threads(options.threads));
      progress.update(2, 2);
    }
    const auto differences = compare_programs(a, b, options.rtol);
    if (options.json) {
      std::string text = "{\"a\":" + json_string_literal(options.a) + ",\"b\":" + json_string_literal(options.b) +
                         ",\"rtol\":" + json_double(options.rtol) +
                         ",\"equal\":" + (differences.empty() ? "true" : "false") + ",\"differences\":[";
      for (std::size_t k = 0; k < differences.size(); ++k) {
        const auto& d = differences[k];
        text += (k ? ",{" : "{") + std::string("\"z\":") + std::to_string(d.z) +
                ",\"symbol\":" + json_string_literal(element_symbol(d.z)) +
                ",\"difference\":" + json_string_literal(d.text) + "}";
      }
      text += "]}\n";
      std::fputs(text.c_str(), stdout);
    } else {
      std::printf("A: %s (%s)\nB: %s (%s)\n", options.a.c_str(), a.name.c_str(), options.b.c_str(), b.name.c_str());
      for (const auto& d : differences) std::printf("%-3s Z=%-3d %s\n", element_symbol(d.z), d.z, d.text.c_str());
      // The "s" is added unless there is exactly one difference.
      std::printf("%zu difference%s (rtol %s)\n", differences.size(), differences.size() == 1 ? "" : "s",
                  format_double(options.rtol).c_str());
    }
    // The code is 0 when the programs are equal and 1 when they differ, unless finish_stdout
    // reports a failed write.
    const int code = finish_stdout(differences.empty() ? 0 : 1);
    // A failed write is trouble, not a difference.
    return code == 1 && differences.empty() ? 2 : code;
  } catch (const std::exception& e) {
    report_error(e.what());
    // Every exception, including a bad parameters file or a lowering failure, gives 2, keeping 1
    // for "different".
    return 2;
  }
}

}  // namespace

void add_diff_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<DiffOptions>();
  auto* cmd = app.add_subcommand("diff",
                                 "Compare the programs of two databases (or two saved `lower --json` dumps, told\n"
                                 "apart by content): per element the counts, then levels (by ion and level label;\n"
                                 "energy and weight), lines (by ion and both level labels; wavelength and\n"
                                 "strength), continua (threshold) and records added or removed. Without --params\n"
                                 "every element present is lowered.\n"
                                 "Exit status 0 when equal, 1 when different, 2 on trouble.");
  cmd->add_option("A", options->a, "first database or dump")->required();
  cmd->add_option("B", options->b, "second database or dump")->required();
  cmd->add_option("--params", options->params, "parameters file whose active elements are lowered");
  cmd->add_option("--rtol", options->rtol, "relative tolerance of value changes (default 1e-9)")
      ->check(CLI::NonNegativeNumber);
  add_threads_option(cmd, options->threads);
  cmd->add_flag("--json", options->json, "print one JSON object");
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line on a terminal");
  // The callback stores run_diff's 0, 1 or 2 as the exit code.
  cmd->callback([options, &exit_code] { exit_code = run_diff(*options); });
}

}  // namespace ovira_tool
