// Where atdb.fits and coheat.dat are taken from: parameters-file keys, then
// environment variables, then places relative to the parameters file, the
// installation and the current directory.
#include "ovira/atomic_data_resolution.hpp"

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

// Gathers the candidates of one file; base is the parameters file's directory.
class CandidateBuilder {
 public:
  CandidateBuilder(const fs::path& base, const std::string& text) : base_(base), text_(text) {}

  // A key's value: taken as is when rooted, else relative to base.
  void key(const char* name) {
    const std::string value = json_string(text_, name, std::string());
    if (value.empty()) {
      return;
    }
    const fs::path path(value);
    add(path.has_root_directory() ? path : base_ / path);
  }

  // An environment variable holding the file's full path.
  void env_file(const char* variable) {
    if (const std::optional<std::string> value = read_environment(variable)) {
      add(fs::path(*value));
    }
  }

  // An environment variable holding a directory; tail is joined to it.
  void env_dir(const char* variable, const fs::path& tail) {
    if (const std::optional<std::string> value = read_environment(variable)) {
      add(fs::path(*value) / tail);
    }
  }

  void add(const fs::path& candidate) { append_candidate(list_, candidate); }

  PathList take() { return std::move(list_); }

 private:
  fs::path base_;
  const std::string& text_;
  PathList list_;
};

PathList database_candidates(const fs::path& base, const std::string& text, const fs::path& anchor) {
  CandidateBuilder b(base, text);
  b.key("atomic_database");
  b.key("atomic_db");
  b.key("atdb");
  b.add(base / "atdb.fits");
  b.env_file("OVIRA_ATOMIC_DB");
  b.env_file("OVIRA_ATDB_FITS");
  b.env_dir("OVIRA_DATA", "atdb.fits");
  b.env_dir("TOLMEN", fs::path("refdata") / "atdb.fits");
  b.env_dir("OVIRA_HOME", fs::path("data") / "atdb.fits");
  if (!anchor.empty()) {
    b.add(anchor.parent_path() / "../data/atdb.fits");
    b.add(anchor.parent_path() / "../../data/atdb.fits");
  }
  b.add("src/ovira_tools/ovira/data/atdb.fits");
  b.add("atdb.fits");
  return b.take();
}

PathList coheat_candidates(const fs::path& base, const std::string& text, const fs::path& anchor) {
  CandidateBuilder b(base, text);
  b.key("coheat_file");
  b.key("coheat");
  b.add(base / "coheat.dat");
  b.env_file("OVIRA_COHEAT");
  b.env_dir("OVIRA_DATA", "coheat.dat");
  b.env_dir("TOLMEN", fs::path("refdata") / "coheat.dat");
  b.env_dir("OVIRA_HOME", fs::path("data") / "coheat.dat");
  if (!anchor.empty()) {
    b.add(anchor.parent_path() / "../data/coheat.dat");
    b.add(anchor.parent_path() / "../../data/coheat.dat");
  }
  b.add("src/ovira_tools/ovira/data/coheat.dat");
  b.add("coheat.dat");
  return b.take();
}

}  // namespace

ResolvedAtomicData resolve_atomic_data(const fs::path& parameters_file, const std::string& parameters_text,
                                       const fs::path& install_anchor) {
  const fs::path base = parameters_file.parent_path();
  ResolvedAtomicData resolved;
  resolved.atomic_database_candidates = database_candidates(base, parameters_text, install_anchor);
  resolved.atomic_database = first_file(resolved.atomic_database_candidates);
  resolved.coheat_candidates = coheat_candidates(base, parameters_text, install_anchor);
  resolved.coheat_file = first_file(resolved.coheat_candidates);
  return resolved;
}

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
