// Which atdb.fits a subcommand works on when none is named.
#pragma once

#include <filesystem>

#include "ovira/production_parameters.hpp"

namespace ovira_tool {

// The named database when given; otherwise the atomic-data search from the
// parameters file (anchored at this executable), then the bundled example.
// Throws std::runtime_error listing every place searched when none exists.
std::filesystem::path choose_database(const std::filesystem::path& named,
                                      const ovira_atdb_runtime::ProductionParameters& params);

}  // namespace ovira_tool
