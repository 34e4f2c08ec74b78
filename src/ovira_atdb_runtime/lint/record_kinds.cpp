/*
 * Maps a data type to what the lint reads in its records, using a constant table sorted by data
 * type and searched by binary search. It also picks out the local levels that a record's integers
 * name, according to the record kind's LevelSlots. A compile-time check keeps the table strictly
 * ascending, which the binary search needs. Data types missing from the table get a default kind
 * with no level slots, no role and no rates.
 */
#include "lint/record_kinds.hpp"

#include <algorithm>
#include <iterator>

namespace ovira_atdb_runtime {
namespace {

using enum LevelSlots;
using enum RateReals;
using enum RecordRole;

// Ascending by data type.
constexpr RecordKind kKinds[] = {
    {9, no_levels, other, first},           {17, no_levels, other, first},
    {49, bound, continuum, no_rates},      {50, first_two, line, no_rates},
    {51, third_second, other, odd},    {52, bound, continuum, no_rates},
    {53, bound, continuum, no_rates},      {54, pair_from_end, other, first},
    {56, first_two, other, no_rates},      {57, bound, other, first},
    {59, bound, continuum, no_rates},      {60, first_two, other, no_rates},
    {62, first_two, other, second_half}, {63, pair_from_end, other, no_rates},
    {66, first_two, other, no_rates},      {68, first_two, other, no_rates},
    {69, first_two, other, no_rates},      {71, pair_from_end, other, no_rates},
    {72, pair_from_end, other, first}, {73, first_two, other, no_rates},
    {74, bound, other, first},         {76, first_two, other, no_rates},
    {77, pair_from_end, other, no_rates},  {81, no_levels, other, first},
    {82, no_levels, other, first},          {88, bound, continuum, no_rates},
    {91, first_two, line, no_rates},       {95, no_levels, other, first},
    {99, bound, continuum, no_rates},
};

// Uses >= rather than >, so two rows for one data type also fail the static_assert, not only rows
// out of order.
constexpr bool ascending() {
  for (std::size_t k = 1; k < std::size(kKinds); ++k) {
    if (kKinds[k - 1].data_type >= kKinds[k].data_type) return false;
  }
  return true;
}
static_assert(ascending(), "record kinds ascending by data type");

// Has static storage, so record_kind can return a reference to it for every unlisted data type.
constexpr RecordKind kNothing{};

}  // namespace

// lower_bound finds the first row whose data type is not below the one asked for. For example, 55
// lands on the row for 56; the data types differ, so the answer is kNothing.
const RecordKind& record_kind(int data_type) {
  const auto* found = std::lower_bound(std::begin(kKinds), std::end(kKinds), data_type,
                                       [](const RecordKind& kind, int type) { return kind.data_type < type; });
  return found != std::end(kKinds) && found->data_type == data_type ? *found : kNothing;
}

// Each slot rule needs a minimum number of integers. With 6 integers, pair_from_end gives ints[2]
// and ints[3]. With 5 integers, bound gives ints[3] and a count of 1. A record too short for its
// rule gets count 0.
NamedLevels named_levels(LevelSlots slots, std::span<const std::int64_t> ints) {
  const std::size_t n = ints.size();
  switch (slots) {
    case first_two:
      if (n >= 2) return {{ints[0], ints[1]}, 2};
      break;
    case third_second:
      if (n >= 3) return {{ints[2], ints[1]}, 2};
      break;
    case pair_from_end:
      if (n >= 4) return {{ints[n - 4], ints[n - 3]}, 2};
      break;
    case bound:
      if (n >= 2) return {{ints[n - 2], 0}, 1};
      break;
    case no_levels:
      break;
  }
  return {};
}

}  // namespace ovira_atdb_runtime
