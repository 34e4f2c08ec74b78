// Comparison of two lowered programs in database terms. Every entry of the
// program is matched by what it is, never by its position: the element by Z,
// an ion by its tag, a level or compact row by ion and level label (local
// level when unlabelled), a line by ion and both level labels, a continuum by
// ion, level and rate type, a program record by ion, data type, rate type and
// the labels of its endpoints (the n-th of equal keys matching the n-th).
// Every field and payload value of matched entries is compared, except the
// pure positions (database record numbers, storage offsets, program keys,
// global level, line and continuum numbers), which shift whenever anything is
// inserted before them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

// What is counted, in the order of the listings: "element", "ions", "levels",
// "rows", "lines", "continua", "records".
inline constexpr std::size_t kCompareCategories = 7;
const std::array<const char*, kCompareCategories>& compare_category_names();

// As astropy's fitsdiff: a and b are equal when |a - b| <= atol + rtol |b|;
// two NaNs are equal.
struct Tolerance {
  double rtol = 0.0;
  double atol = 0.0;
};

// a and b equal under the tolerance.
bool within_tolerance(double a, double b, const Tolerance& tolerance);

// " (+1.0 %)": the change from a to b relative to a; "" when a is 0 or either
// is not finite.
std::string relative_change_text(double a, double b);

struct ChangeCounts {
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t changed = 0;  // entries present in both with at least one field changed
};

struct ElementDifferences {
  int z = 0;  // 0 for the program as a whole (its name and database counts)
  std::array<ChangeCounts, kCompareCategories> counts{};
  // One line per added or removed entry and per changed field, e.g.
  // "Fe XVII line 15.01 Å (2p – 3d): rate 2.3e+12 → 2.32e+12 (+1.0 %)".
  std::vector<std::string> changes;
};

// Elements with at least one change, ascending Z.
std::vector<ElementDifferences> compare_programs(const ovira_atdb_runtime::ProgramStorage& a,
                                                 const ovira_atdb_runtime::ProgramStorage& b,
                                                 const Tolerance& tolerance);

}  // namespace ovira_tool
