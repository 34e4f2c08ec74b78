// Which atdb.fits `resolve` reports and `run`, `lower` (and every other
// command that takes a parameters file) work on: one choice for all of them.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ovira/atomic_data_resolution.hpp"
#include "ovira/production_parameters.hpp"

namespace ovira_tool {

struct DatabaseChoice {
  std::filesystem::path path;  // empty when nothing was named or found
  // Where the name came from: "the command line", "key \"atdb\" of FILE",
  // "$OVIRA_ATOMIC_DB", "the search", "the bundled synthetic example".
  std::string source;
  // The places searched in order (the package's search, then the bundled
  // example's), when the search ran.
  std::vector<std::filesystem::path> searched;
};

// The order, first match wins:
//   1. the database named on the command line;
//   2. the first place the library's search names by a parameters-file key
//      or a file variable (ovira_atdb_runtime::atomic_database_sources);
//   3. the library's search for an existing atdb.fits (resolve_atomic_data);
//   4. the bundled example next to the anchor.
// Only parameters_file and parameters_text of `params` are read. A name from
// 1, 2 or 3 that is not an existing regular file is an error naming it and its
// source; it never falls through to a later step. Throws std::runtime_error.
// `anchor` is the installed executable whose neighbours are searched.
DatabaseChoice find_database(const std::filesystem::path& named, const ovira_atdb_runtime::ProductionParameters& params,
                             const std::filesystem::path& anchor);

// find_database anchored at this executable, for the commands that use the
// database: fails with "atdb.fits not found; searched: ..." when nothing is
// found, and announces the bundled example by one line on stderr.
std::filesystem::path choose_database(const std::filesystem::path& named,
                                      const ovira_atdb_runtime::ProductionParameters& params);

// "atdb.fits not found; searched: " and the places searched.
std::string not_found_text(const DatabaseChoice& choice);

// This executable; empty when unknown.
std::filesystem::path own_executable();

// One text for the help of the commands that choose a database.
std::string database_search_help();

// The names the rules of one origin read, as the help texts list them:
// keys quoted ("atdb"), file variables as $NAME, directory variables as
// $NAME/ with the directory below them ($TOLMEN/refdata/); comma-separated.
std::string rule_names(ovira_atdb_runtime::CandidateOrigin origin,
                       std::span<const ovira_atdb_runtime::CandidateRule> rules);

}  // namespace ovira_tool
