/*
 * Picks the database path. A name given on the command line is returned as it is; otherwise
 * resolve_atomic_data is asked with the parameters file, its text and this executable's path, and
 * its answer is used when non-empty. Failing that, the bundled example paths are tried in order
 * and the first regular file wins; every candidate tried, the resolver's and these, goes into the
 * error text.
 */
#include "database_choice.hpp"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "ovira/atomic_data_resolution.hpp"

namespace ovira_tool {
namespace {

// /proc/self/exe is a Linux link; when it cannot be read the path is empty and only the
// working-directory candidate remains.
std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : path;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The example of the source tree, seen from the build tree's tools folder
// or from the source root.
std::vector<std::filesystem::path> bundled_example_candidates(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  if (!executable.empty()) {
    const auto dir = executable.parent_path();
    // Example: an executable at root/build/tools/x gives
    // root/build/tools/../../examples/atdb.fits, normalised to root/examples/atdb.fits.
    candidates.push_back((dir / "../../examples/atdb.fits").lexically_normal());
    candidates.push_back((dir / "../examples/atdb.fits").lexically_normal());
    candidates.push_back((dir / "../share/ovira/examples/atdb.fits").lexically_normal());
  }
  candidates.push_back(std::filesystem::absolute("examples/atdb.fits").lexically_normal());
  return candidates;
}

}  // namespace

std::filesystem::path choose_database(const std::filesystem::path& named,
                                      const ovira_atdb_runtime::ProductionParameters& params) {
  if (!named.empty()) return named;
  const auto executable = executable_path();
  const auto resolved =
      ovira_atdb_runtime::resolve_atomic_data(params.parameters_file, params.parameters_text, executable);
  if (!resolved.atomic_database.empty()) return resolved.atomic_database;
  auto searched = resolved.atomic_database_candidates;
  for (const auto& candidate : bundled_example_candidates(executable)) {
    if (is_file(candidate)) return candidate;
    searched.push_back(candidate);
  }
  throw std::runtime_error("atdb.fits not found; searched: " + ovira_atdb_runtime::format_search_candidates(searched));
}

}  // namespace ovira_tool
