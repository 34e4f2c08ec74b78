// Where atdb.fits and coheat.dat are taken from: parameters-file keys, then
// environment variables, then places relative to the parameters file, the
// installation and the current directory.
#include "ovira/atomic_data_resolution.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "environment/environment_access.hpp"
#include "location/candidate_list.hpp"
#include "parameters/parameter_lookups.hpp"

namespace ovira_atdb_runtime {
namespace {

namespace fs = std::filesystem;
using PathList = std::vector<fs::path>;
using enum CandidateOrigin;

// Rows are tried in this order, and resolve_atomic_data keeps the first existing regular file. So
// a parameters key wins over environment variables, which win over places relative to the
// parameters file, the installation and the current directory. Each row gives an origin, a key or
// variable name, and a place to append.
constexpr std::array<CandidateRule, 13> kDatabaseRules{{
    {parameters_key, "atomic_database", ""},
    {parameters_key, "atomic_db", ""},
    {parameters_key, "atdb", ""},
    {parameters_directory, "", "atdb.fits"},
    {environment_file, "OVIRA_ATOMIC_DB", ""},
    {environment_file, "OVIRA_ATDB_FITS", ""},
    {environment_directory, "OVIRA_DATA", "atdb.fits"},
    {environment_directory, "TOLMEN", "refdata/atdb.fits"},
    {environment_directory, "OVIRA_HOME", "data/atdb.fits"},
    {installation, "", "../data/atdb.fits"},
    {installation, "", "../../data/atdb.fits"},
    {current_directory, "", "src/ovira_tools/ovira/data/atdb.fits"},
    {current_directory, "", "atdb.fits"},
}};
// The same scheme for coheat.dat. It has only one environment variable that names the file
// directly.
constexpr std::array<CandidateRule, 11> kCoheatRules{{
    {parameters_key, "coheat_file", ""},
    {parameters_key, "coheat", ""},
    {parameters_directory, "", "coheat.dat"},
    {environment_file, "OVIRA_COHEAT", ""},
    {environment_directory, "OVIRA_DATA", "coheat.dat"},
    {environment_directory, "TOLMEN", "refdata/coheat.dat"},
    {environment_directory, "OVIRA_HOME", "data/coheat.dat"},
    {installation, "", "../data/coheat.dat"},
    {installation, "", "../../data/coheat.dat"},
    {current_directory, "", "src/ovira_tools/ovira/data/coheat.dat"},
    {current_directory, "", "coheat.dat"},
}};

// The place one rule names; empty when it names none.
fs::path place_of(const CandidateRule& rule, const fs::path& base, const std::string& text, const fs::path& anchor) {
  switch (rule.origin) {
    case parameters_key: {
      // Looks up the key in the parameters text, defaulting to empty. A relative value resolves
      // against the parameters file's directory: "data/atdb.fits" in /run/p.json becomes
      // /run/data/atdb.fits. A value with a root directory is used as given.
      const fs::path value(json_string(text, rule.name, std::string()));
      return value.empty() || value.has_root_directory() ? value : base / value;
    }
    case environment_file:
      // An unset variable gives an empty path, which the caller drops.
      return fs::path(read_environment(rule.name).value_or(std::string()));
    case environment_directory: {
      const std::optional<std::string> directory = read_environment(rule.name);
      // A variable that is set but empty gives the bare place, which then resolves against the
      // current directory.
      return directory ? fs::path(*directory) / rule.place : fs::path();
    }
    case parameters_directory:
      return base / rule.place;
    case installation:
      // The anchor's parent directory serves as the base. For example, the anchor
      // /opt/ovira/bin/tool with ../data/atdb.fits gives /opt/ovira/bin/../data/atdb.fits, which
      // append_candidate later normalises to /opt/ovira/data/atdb.fits. With no anchor, the rule
      // names nothing.
      return anchor.empty() ? fs::path() : anchor.parent_path() / rule.place;
    case current_directory:
      // The place stays relative here; append_candidate makes it absolute against the current
      // directory.
      return rule.place;
  }
  // Only a value outside the declared origins reaches this line.
  return {};
}

// Keeps every non-empty place together with the rule that produced it, in rule order. It does not
// normalise paths or remove repeats, so a caller can show which rule gave which place.
std::vector<AtomicDataCandidate> sources_of(std::span<const CandidateRule> rules, const fs::path& parameters_file,
                                            const std::string& text, const fs::path& anchor) {
  // For a bare file name such as "p.json", the base is empty, and the parameters_directory rules
  // then name paths relative to the current directory.
  const fs::path base = parameters_file.parent_path();
  std::vector<AtomicDataCandidate> sources;
  for (const CandidateRule& rule : rules) {
    fs::path place = place_of(rule, base, text, anchor);
    if (!place.empty()) sources.push_back({std::move(place), rule});
  }
  return sources;
}

// Unlike sources_of, passes every place through append_candidate. Two rules that name the same
// file therefore count once, at the earlier rule's position.
PathList candidates_of(std::span<const CandidateRule> rules, const fs::path& parameters_file, const std::string& text,
                       const fs::path& anchor) {
  PathList list;
  for (const AtomicDataCandidate& source : sources_of(rules, parameters_file, text, anchor)) {
    append_candidate(list, source.path);
  }
  return list;
}

}  // namespace

std::span<const CandidateRule> atomic_database_rules() {
  return kDatabaseRules;
}

std::span<const CandidateRule> coheat_rules() {
  return kCoheatRules;
}

// Returns the unfiltered, rule-tagged places for the database only.
std::vector<AtomicDataCandidate> atomic_database_sources(const fs::path& parameters_file,
                                                         const std::string& parameters_text,
                                                         const fs::path& install_anchor) {
  return sources_of(kDatabaseRules, parameters_file, parameters_text, install_anchor);
}

// Both searches run independently. A file that is not found leaves an empty path, and the full
// candidate list stays in the result so a caller can report where it looked.
ResolvedAtomicData resolve_atomic_data(const fs::path& parameters_file, const std::string& parameters_text,
                                       const fs::path& install_anchor) {
  ResolvedAtomicData resolved;
  resolved.atomic_database_candidates = candidates_of(kDatabaseRules, parameters_file, parameters_text, install_anchor);
  resolved.atomic_database = first_file(resolved.atomic_database_candidates);
  resolved.coheat_candidates = candidates_of(kCoheatRules, parameters_file, parameters_text, install_anchor);
  resolved.coheat_file = first_file(resolved.coheat_candidates);
  return resolved;
}

// Separates entries with ';' and adds no trailing separator: {a, b} gives "a;b", and an empty list
// gives an empty string.
std::string format_search_candidates(const std::vector<fs::path>& candidates) {
  std::string joined;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) {
      joined += ';';
    }
    joined += candidates[i].string();
  }
  return joined;
}

}  // namespace ovira_atdb_runtime
