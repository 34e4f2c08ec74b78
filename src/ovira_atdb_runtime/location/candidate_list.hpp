// Ordered, de-duplicated lists of candidate file locations.
#pragma once

#include <filesystem>
#include <vector>

namespace ovira_atdb_runtime {

// Appends candidate in absolute (against the current directory), lexically
// normal form unless an element-wise equal path is already listed. Empty
// candidates, and relative ones when the current directory is unavailable,
// are not added.
void append_candidate(std::vector<std::filesystem::path>& list, const std::filesystem::path& candidate);

// The weakly canonical form of the first listed path that is a regular file
// (symbolic links followed); the path itself when canonicalisation fails;
// empty when none qualifies.
std::filesystem::path first_file(const std::vector<std::filesystem::path>& list);

}  // namespace ovira_atdb_runtime
