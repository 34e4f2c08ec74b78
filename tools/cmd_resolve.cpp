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
#include "ovira/atomic_data_resolution.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;

// anchor_given tells an --anchor given as an empty string, which means no anchor, apart from no
// --anchor at all, which falls back to this executable's path.
struct ResolveOptions {
  std::string params;
  std::string anchor;
  bool anchor_given = false;
};

// Reads the whole parameters file as raw bytes. A file that will not open, a stream left bad after
// reading, and an ios failure thrown while reading all end in the same runtime_error naming the
// file.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open parameters file: " + file.string());
  }
  try {
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (!in.bad()) {
      return text;
    }
  } catch (const std::ios_base::failure&) {
  }
  throw std::runtime_error("cannot open parameters file: " + file.string());
}

// This executable, so that an installed tool finds the package's data
// directory (<prefix>/data next to <prefix>/bin); empty when unknown.
fs::path own_executable() {
  // The error_code overload returns an empty path instead of throwing when /proc/self/exe cannot
  // be read.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
}

// An empty chosen path means the search matched nothing, and it prints as (not found) rather than
// as a blank value.
void print_choice(const char* label, const fs::path& chosen) {
  std::printf("%s = %s\n", label, chosen.empty() ? "(not found)" : chosen.string().c_str());
}

// Numbers the candidates from 1 in the order the resolver returned them, which is the order the
// help text lists.
void print_candidates(const char* label, const std::vector<fs::path>& candidates) {
  std::printf("%s:\n", label);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::printf("  %zu. %s\n", i + 1, candidates[i].string().c_str());
  }
}

int run_resolve(const ResolveOptions& options) {
  const fs::path params(options.params);
  // Without a parameters file the resolver gets an empty path and empty text. Otherwise an
  // unreadable file throws, and the callback turns that into exit status 1.
  const std::string text = params.empty() ? std::string() : read_text(params);
  const fs::path anchor = options.anchor_given ? fs::path(options.anchor) : own_executable();
  const auto resolved = ovira_atdb_runtime::resolve_atomic_data(params, text, anchor);
  print_choice("atomic_database", resolved.atomic_database);
  print_choice("coheat_file", resolved.coheat_file);
  print_candidates("atomic_database candidates, in search order", resolved.atomic_database_candidates);
  print_candidates("coheat_file candidates, in search order", resolved.coheat_candidates);
  // Only the database decides the exit status, so a coheat file that was not found is listed but
  // does not fail the command. stdout is flushed first so that the report comes before the error
  // line when both streams share a terminal.
  if (resolved.atomic_database.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "ovira-atdb: no atdb.fits found in any of the %zu candidate locations\n",
                 resolved.atomic_database_candidates.size());
    return 1;
  }
  return finish_stdout(0);
}

}  // namespace

void add_resolve_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("resolve",
                                 "Find the atomic database (atdb.fits) and the coheat file (coheat.dat) the\n"
                                 "way the package does, and list every place searched, first match wins:\n"
                                 "  1. keys of the parameters file: \"atomic_database\", \"atomic_db\", \"atdb\"\n"
                                 "     (\"coheat_file\", \"coheat\"), relative to the file's directory;\n"
                                 "  2. the parameters file's directory;\n"
                                 "  3. $OVIRA_ATOMIC_DB, $OVIRA_ATDB_FITS ($OVIRA_COHEAT) as full paths, then\n"
                                 "     $OVIRA_DATA/, $TOLMEN/refdata/, $OVIRA_HOME/data/;\n"
                                 "  4. ../data/ and ../../data/ next to the anchor;\n"
                                 "  5. src/ovira_tools/ovira/data/ and the current directory.\n"
                                 "`run` and `lower` take the database from their ATDB argument first, then\n"
                                 "search in this order, except that a database named by a key or by\n"
                                 "$OVIRA_ATOMIC_DB or $OVIRA_ATDB_FITS must exist (the search stops there), and\n"
                                 "that when nothing is found they use the bundled synthetic example next to\n"
                                 "the executable, saying so on stderr.\n"
                                 "Exit status 0 when atdb.fits was found, 1 otherwise.");
  // The options are held by a shared_ptr because the option bindings and the callbacks use them
  // after this function returns. Each lambda keeps its own copy of the pointer.
  auto options = std::make_shared<ResolveOptions>();
  // The file as `params` takes it, or after --params as `run` and `lower` do.
  cmd->add_option("FILE,--params", options->params,
                  "Parameters file whose keys and directory are searched (default: none)");
  // each() runs once per occurrence of --anchor, including --anchor "", so anchor_given becomes
  // true even for an empty value.
  cmd->add_option("--anchor", options->anchor,
                  "Path inside the installation whose ../data and ../../data are searched\n"
                  "(default: this executable; \"\" for none)")
      ->each([options](const std::string&) { options->anchor_given = true; });
  // Any exception from run_resolve, such as an unreadable parameters file, becomes one line on
  // stderr and exit status 1, after any output so far is flushed.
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
