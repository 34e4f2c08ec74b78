/*
 * Answers whether a data type number is an active type, or a legacy active type, from two fixed
 * lists that are turned into boolean tables indexed by type at compile time. Types outside 0..102
 * are never in either table. Both lists also stay available, in their given order, as vectors.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/layout.hpp"

namespace ovira_atdb_runtime {
namespace {

constexpr std::array<std::int32_t, 78> kActiveList{
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,  30,
    31, 32, 33, 34, 35, 36, 37, 38, 39, 49, 50, 51, 52, 53, 54, 55, 56, 57, 59, 60, 62, 63, 64, 65, 66,  67,
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 79, 81, 82, 85, 86, 88, 89, 91, 92, 95, 96, 97, 98, 99, 101, 102};

constexpr std::array<std::int32_t, 32> kLegacyList{1,  2,  7,  9,  10, 30, 38, 39, 49, 50, 51, 53, 54, 56, 57, 59,
                                                   60, 62, 63, 66, 68, 69, 71, 72, 73, 74, 76, 77, 86, 88, 95, 99};

constexpr std::size_t kTableSize = 103;  // data types 0..102

template <std::size_t N>
constexpr std::array<bool, kTableSize> membership(const std::array<std::int32_t, N>& list) {
  std::array<bool, kTableSize> table{};
  for (std::int32_t type : list) table[static_cast<std::size_t>(type)] = true;
  return table;
}

constexpr auto kActiveTable = membership(kActiveList);
constexpr auto kLegacyTable = membership(kLegacyList);

// The bounds check comes first, so a negative type or one such as 103 reads false instead of
// indexing past the table.
constexpr bool in_table(const std::array<bool, kTableSize>& table, int data_type) {
  return data_type >= 0 && static_cast<std::size_t>(data_type) < kTableSize &&
         table[static_cast<std::size_t>(data_type)];
}

// Checked at compile time: every legacy type, for example 99, must also be marked in the active
// table.
constexpr bool legacy_is_subset() {
  for (std::int32_t type : kLegacyList) {
    if (!kActiveTable[static_cast<std::size_t>(type)]) return false;
  }
  return true;
}
static_assert(legacy_is_subset(), "every legacy active type is an active type");

}  // namespace

bool is_active_type(int data_type) {
  return in_table(kActiveTable, data_type);
}

bool is_legacy_active_type(int data_type) {
  return in_table(kLegacyTable, data_type);
}

// Vectors in list order, for callers that walk all the types rather than test one.
const std::vector<std::int32_t> kActiveTypes(kActiveList.begin(), kActiveList.end());
const std::vector<std::int32_t> kLegacyActiveTypes(kLegacyList.begin(), kLegacyList.end());

}  // namespace ovira_atdb_runtime
