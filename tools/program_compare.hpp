// Comparison of two lowered programs element by element, in database terms:
// counts, levels by ion and level label, lines by ion and level labels,
// continua by ion and level, and records added or removed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

struct ProgramDifference {
  int z = 0;
  std::string text;  // one line, without the element
};

// Values equal within rtol (relative to the larger magnitude) or both NaN
// count as unchanged.
std::vector<ProgramDifference> compare_programs(const ovira_atdb_runtime::ProgramStorage& a,
                                                const ovira_atdb_runtime::ProgramStorage& b, double rtol);

}  // namespace ovira_tool
