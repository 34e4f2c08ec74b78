// Ordered, de-duplicated lists of candidate file locations.
#include "location/candidate_list.hpp"

#include <algorithm>
#include <system_error>

namespace ovira_atdb_runtime {

namespace fs = std::filesystem;

void append_candidate(std::vector<fs::path>& list, const fs::path& candidate) {
  if (candidate.empty()) {
    return;
  }
  fs::path normal = candidate;
  // Making relative paths absolute before normalising lets the same file, written relative or
  // absolute, compare equal. lexically_normal folds "x/../y" without touching the filesystem, so
  // different spellings through a symbolic link stay distinct.
  if (!normal.has_root_directory()) {
    std::error_code error;
    normal = fs::absolute(candidate, error);
    if (error || normal.empty()) {
      return;
    }
  }
  normal = normal.lexically_normal();
  // A linear search keeps first-seen order, which preserves rule priority.
  if (std::find(list.begin(), list.end(), normal) == list.end()) {
    list.push_back(std::move(normal));
  }
}

fs::path first_file(const std::vector<fs::path>& list) {
  for (const fs::path& candidate : list) {
    std::error_code error;
    // status follows symbolic links. A missing path or a status error skips the candidate instead
    // of throwing.
    const fs::file_status status = fs::status(candidate, error);
    if (error || !fs::is_regular_file(status)) {
      continue;
    }
    fs::path canonical = fs::weakly_canonical(candidate, error);
    return error ? candidate : canonical;
  }
  return {};
}

}  // namespace ovira_atdb_runtime
