// Which atdb.fits `run` and `lower` work on.
#pragma once

#include <filesystem>
#include <string>

#include "ovira/production_parameters.hpp"

namespace ovira_tool {

// The order, first match wins:
//   1. the database named on the command line;
//   2. the first of the parameters-file keys "atomic_database", "atomic_db",
//      "atdb" with a value (relative to the file's directory);
//   3. the first of $OVIRA_ATOMIC_DB, $OVIRA_ATDB_FITS that is set and not empty;
//   4. the package's search for an existing atdb.fits (parameters-file
//      directory, $OVIRA_DATA, $TOLMEN/refdata, $OVIRA_HOME/data, ../data and
//      ../../data next to this executable, src/ovira_tools/ovira/data, the
//      current directory);
//   5. the bundled example next to this executable, announced by one line on
//      stderr.
// A name from 1, 2 or 3 that is not an existing file is an error naming it and
// its source; it never falls through to a later step. Throws
// std::runtime_error.
std::filesystem::path choose_database(const std::filesystem::path& named,
                                      const ovira_atdb_runtime::ProductionParameters& params);

// One text for the help of the commands that choose a database.
std::string database_search_help();

}  // namespace ovira_tool
