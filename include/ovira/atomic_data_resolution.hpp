// Where the atomic database (atdb.fits) and the coheat file come from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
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

// Where the places of one step of the search come from.
enum class CandidateOrigin : std::uint8_t {
  parameters_key,         // the value of key `name` of the parameters file, relative to the file's directory
  environment_file,       // the value of variable `name`: the file's full path
  environment_directory,  // `place` below the directory in variable `name`
  parameters_directory,   // `place` in the parameters file's directory
  installation,           // `place` relative to the install anchor's directory
  current_directory,      // `place` relative to the current directory
};

// One step of the search.
struct CandidateRule {
  CandidateOrigin origin;
  const char* name;   // the key or variable; "" for the other origins
  const char* place;  // joined to the origin's directory; "" for keys and file variables
};

// The steps of the search, in search order, for atdb.fits and coheat.dat.
OVIRA_API std::span<const CandidateRule> atomic_database_rules();
OVIRA_API std::span<const CandidateRule> coheat_rules();

// One place of the search with the step that named it.
struct AtomicDataCandidate {
  std::filesystem::path path;  // as named: not normalised, not made absolute
  CandidateRule rule;
};

// The places atomic_database_rules() name, in search order: a key without a
// string value, an unset or empty variable and, without an anchor, the
// installation steps name none. Nothing is looked at on disk. The candidate
// list of resolve_atomic_data is these, made absolute, normalised and
// de-duplicated.
OVIRA_API std::vector<AtomicDataCandidate> atomic_database_sources(const std::filesystem::path& parameters_file,
                                                                   const std::string& parameters_text,
                                                                   const std::filesystem::path& install_anchor);

// Never fails for a missing file: the chosen paths are then empty and the
// candidate lists tell where the search looked.
OVIRA_API ResolvedAtomicData resolve_atomic_data(const std::filesystem::path& parameters_file,
                                                 const std::string& parameters_text,
                                                 const std::filesystem::path& install_anchor);

// The paths joined by ";" (no blanks, no leading or trailing separator).
OVIRA_API std::string format_search_candidates(const std::vector<std::filesystem::path>& candidates);

}  // namespace ovira_atdb_runtime
