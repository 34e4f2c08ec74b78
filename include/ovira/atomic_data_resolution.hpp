// Where the atomic database (atdb.fits) and the coheat file come from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

struct OVIRA_API ResolvedAtomicData {
  std::filesystem::path atomic_database;                          // weakly canonical; empty when none exists
  std::filesystem::path coheat_file;                              // likewise
  std::vector<std::filesystem::path> atomic_database_candidates;  // search order, absolute, normalised, distinct
  std::vector<std::filesystem::path> coheat_candidates;

  // The destructor is defined in the library, so that it is exported with
  // the type; copies and moves are the member-wise defaults.
  ResolvedAtomicData() = default;
  ResolvedAtomicData(const ResolvedAtomicData&) = default;
  ResolvedAtomicData(ResolvedAtomicData&&) noexcept = default;
  ResolvedAtomicData& operator=(const ResolvedAtomicData&) = default;
  ResolvedAtomicData& operator=(ResolvedAtomicData&&) noexcept = default;
  ~ResolvedAtomicData();
};

// Never fails for a missing file: the chosen paths are then empty and the
// candidate lists tell where the search looked.
OVIRA_API ResolvedAtomicData resolve_atomic_data(const std::filesystem::path& parameters_file,
                                                 const std::string& parameters_text,
                                                 const std::filesystem::path& install_anchor);

// The paths joined by ";" (no blanks, no leading or trailing separator).
OVIRA_API std::string format_search_candidates(const std::vector<std::filesystem::path>& candidates);

}  // namespace ovira_atdb_runtime
