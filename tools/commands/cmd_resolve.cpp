// ovira-atdb resolve: show where the atomic database and the coheat file are
// taken from, and every place the search looked.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "database_choice.hpp"
#include "ovira/atomic_data_resolution.hpp"
#include "ovira/production_parameters.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;

// anchor_given tells "--anchor not given" apart from "--anchor ''". Both leave anchor empty, but
// only the first falls back to this executable; the flag is set by the option's each callback.
struct ResolveOptions {
  std::string params;
  std::string anchor;
  bool anchor_given = false;
};


// An empty path means neither a name nor the search produced a database.
void print_choice(const char* label, const fs::path& chosen) {
  std::printf("%s = %s\n", label, chosen.empty() ? "(not found)" : chosen.string().c_str());
}

// Numbered from 1, in the order the search tried them.
void print_candidates(const char* label, const std::vector<fs::path>& candidates) {
  std::printf("%s:\n", label);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::printf("  %zu. %s\n", i + 1, candidates[i].string().c_str());
  }
}

// Reads the parameters text only when a file was named, then asks find_database with no
// command-line name, so the choice shows steps 2 to 4. It also calls resolve_atomic_data
// separately, because the coheat file and its candidates come only from there. Everything is
// printed before the error, so a failed choice still shows where the search looked.
int run_resolve(const ResolveOptions& options) {
  ovira_atdb_runtime::ProductionParameters params;
  params.parameters_file = options.params;
  params.parameters_text = params.parameters_file.empty() ? std::string() : ovira_atdb_runtime::read_parameters_file_text(params.parameters_file);
  // An explicit anchor, even an empty one, wins. Otherwise own_executable is used, which is empty
  // when /proc/self/exe cannot be read, and then the anchor-relative places and the bundled
  // example drop out.
  const fs::path anchor = options.anchor_given ? fs::path(options.anchor) : own_executable();
  // Throws when a key or variable names a file that is missing or not regular; the command
  // callback turns that into exit status 1.
  const auto choice = find_database({}, params, anchor);
  const auto resolved = ovira_atdb_runtime::resolve_atomic_data(params.parameters_file, params.parameters_text, anchor);
  print_choice("atomic_database", choice.path);
  std::printf("atomic_database_source = %s\n", choice.path.empty() ? "(none)" : choice.source.c_str());
  print_choice("coheat_file", resolved.coheat_file);
  // A key or variable choice returns with an empty searched list, so the library's own candidate
  // list is shown in its place.
  print_candidates("atomic_database candidates, in search order",
                   choice.searched.empty() ? resolved.atomic_database_candidates : choice.searched);
  print_candidates("coheat_file candidates, in search order", resolved.coheat_candidates);
  // Status 1 only when nothing at all was chosen; the error goes to stderr after all the lines on
  // stdout.
  if (choice.path.empty()) {
    report_error(not_found_text(choice));
    return 1;
  }
  return finish_stdout(0);
}

}  // namespace

// The help lists the key and variable names taken from the library's rules, for both the database
// and the coheat file, so the text follows whatever names the search actually reads.
void add_resolve_command(CLI::App& app, int& exit_code) {
  using ovira_atdb_runtime::CandidateOrigin;
  const auto database = ovira_atdb_runtime::atomic_database_rules();
  const auto coheat = ovira_atdb_runtime::coheat_rules();
  auto* cmd = app.add_subcommand("resolve",
                                 "Show the atomic database (atdb.fits) that `run`, `lower` and every other\n"
                                 "command reading a parameters file would use, where its name came from, the\n"
                                 "coheat file (coheat.dat), and every place searched. First match wins:\n"
                                 "  1. keys of the parameters file: " +
                                     rule_names(CandidateOrigin::parameters_key, database) + "\n     (" +
                                     rule_names(CandidateOrigin::parameters_key, coheat) +
                                     "), relative to the file's directory;\n  2. " +
                                     rule_names(CandidateOrigin::environment_file, database) + " (" +
                                     rule_names(CandidateOrigin::environment_file, coheat) +
                                     ") as full paths;\n"
                                     "  3. the search: the parameters file's directory, $OVIRA_DATA/,\n"
                                     "     $TOLMEN/refdata/, $OVIRA_HOME/data/, ../data/ and ../../data/ next to\n"
                                     "     the anchor, src/ovira_tools/ovira/data/ and the current directory;\n"
                                     "  4. the bundled synthetic example next to the anchor.\n"
                                     "A database named by a key or a variable must exist: the choice stops there.\n"
                                     "(`run` and `lower` take an ATDB argument before all of these.)\n"
                                     "Exit status 0 when a database was chosen, 1 otherwise.");
  // Shared so that the options outlive this function: the parser writes into them and the
  // callbacks below read them after it returns.
  auto options = std::make_shared<ResolveOptions>();
  // The file as `params` takes it, or after --params as `run` and `lower` do.
  cmd->add_option("FILE,--params", options->params,
                  "Parameters file whose keys and directory are searched (default: none)");
  cmd->add_option("--anchor", options->anchor,
                  "Path inside the installation whose ../data and ../../data are searched\n"
                  "(default: this executable; \"\" for none)")
      ->each([options](const std::string&) { options->anchor_given = true; });
  // Exceptions from reading the parameters file or from find_database land here. stdout is flushed
  // first, so lines already printed appear before the error on a shared terminal.
  cmd->callback([options, &exit_code] {
    try {
      exit_code = run_resolve(*options);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "ovira-atdb: %s\n", e.what());
      exit_code = 1;
    }
  });
}

}  // namespace ovira_tool
