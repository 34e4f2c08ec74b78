// The atomic-data search on arbitrary parameters text: the location keys
// name any path, relative or absolute, with dot elements, repeated
// separators or odd bytes. Every outcome is a ResolvedAtomicData whose lists
// hold absolute, normalised, distinct paths; the search only asks for file
// status and never fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "ovira/atomic_data_resolution.hpp"

namespace {

bool well_formed(const std::vector<std::filesystem::path>& list) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!it->has_root_directory() || *it != it->lexically_normal()) return false;
    if (std::find(list.begin(), it, *it) != it) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path params = ovira_fuzz::scratch_path("resolution") / "params.json";
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto resolved = ovira_atdb_runtime::resolve_atomic_data(params, text, params);
    if (!well_formed(resolved.atomic_database_candidates) || !well_formed(resolved.coheat_candidates)) {
      __builtin_trap();
    }
    (void)ovira_atdb_runtime::format_search_candidates(resolved.atomic_database_candidates);
  } catch (const std::exception& error) {
    ovira_fuzz::report_escaped(error);
  }
  return 0;
}
