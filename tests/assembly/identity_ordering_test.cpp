// The ordering pass: sort keys, de-duplication of level identities, and the
// vectors it leaves alone.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "assembly/identity_ordering.hpp"
#include "ovira/program_storage.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::ProgramStorage;
using ovira_run_state::LevelIdentityState;

LevelIdentityState level_identity(std::int32_t number, std::int16_t z, std::string ion, std::int16_t local,
                                  double energy = 0.0, std::string label = "") {
  LevelIdentityState identity;
  identity.level_number = number;
  identity.z = z;
  identity.key_z = z;
  identity.ion_label = std::move(ion);
  identity.local_level = local;
  identity.energy = energy;
  identity.level_label = std::move(label);
  return identity;
}

// Four row identities share ion "o_1" and local level 1 but carry level numbers 5, 2, 5, 1;
// ordering leaves 1, 2, 5, so row identities are both sorted and collapsed to one entry per level
// number.
TEST(IdentityOrdering, RowLevelsSortAndKeepOnePerLevelNumber) {
  ProgramStorage s;
  for (const int number : {5, 2, 5, 1}) s.row_level_identities.push_back(level_identity(number, 8, "o_1", 1));
  order_identities(s);
  std::vector<std::int32_t> numbers;
  for (const auto& identity : s.row_level_identities) numbers.push_back(identity.level_number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 5}));
}

TEST(IdentityOrdering, IonLevelsSortByFourKeysAndDropEqualKeys) {
  ProgramStorage s;
  // The two "o_1" entries with local level 2 differ only in energy and label, so they still count
  // as equal keys and only one of them may survive.
  s.ion_level_identities = {
      level_identity(3, 8, "\xc3", 1),          level_identity(3, 8, "o_10", 1),
      level_identity(3, 8, "o_1", 2, 1.0, "a"), level_identity(3, 8, "o_1", 2, 2.0, "b"),
      level_identity(3, 8, "o_1", 1),           level_identity(3, 6, "zz", 9),
      level_identity(2, 26, "fe_1", 4),
  };
  order_identities(s);
  // The expected order follows the four keys in turn: level number 2 before 3; within 3, key_z 6
  // before 8; within z 8, ion labels compare as strings, so "o_1" precedes "o_10" and the "\xc3"
  // label comes last; then local level 1 before 2.
  const LevelIdentityState expected[] = {level_identity(2, 26, "fe_1", 4), level_identity(3, 6, "zz", 9),
                                         level_identity(3, 8, "o_1", 1),   level_identity(3, 8, "o_1", 2),
                                         level_identity(3, 8, "o_10", 1),  level_identity(3, 8, "\xc3", 1)};
  // Seven go in and six come out: only the duplicate-key pair is merged.
  ASSERT_EQ(s.ion_level_identities.size(), std::size(expected));
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    SCOPED_TRACE(k);
    const LevelIdentityState& kept = s.ion_level_identities[k];
    // Only the four keys are checked, so which of the two merged entries is kept (energy 1.0 or
    // 2.0) is left open.
    EXPECT_EQ(kept.level_number, expected[k].level_number);
    EXPECT_EQ(kept.key_z, expected[k].key_z);
    EXPECT_EQ(kept.ion_label, expected[k].ion_label);
    EXPECT_EQ(kept.local_level, expected[k].local_level);
  }
}

// Rate, line and both continuum identity vectors are sorted by their own number and keep
// duplicates, while row metadata keeps its insertion order.
TEST(IdentityOrdering, RecordLinesAndContinuaSortWithoutDroppingDuplicates) {
  ProgramStorage s;
  // emplace_back().record sets only the sort field of a default-built element; the -1 and the
  // repeated 4 test signed ordering and kept duplicates.
  for (const std::int64_t record : {9, -1, 4, 4}) s.rate_identities.emplace_back().record = record;
  for (const int number : {3, 1, 3}) s.line_identities.emplace_back().line_number = number;
  for (const int number : {2, 2, 1}) {
    s.record_continuum_identities.emplace_back().continuum_number = number;
    s.continuum_identities.emplace_back().continuum_number = number;
  }
  for (const int row : {3, 1, 2}) s.row_metadata.emplace_back().row = row;
  order_identities(s);
  std::vector<std::int64_t> records;
  for (const auto& i : s.rate_identities) records.push_back(i.record);
  EXPECT_EQ(records, (std::vector<std::int64_t>{-1, 4, 4, 9}));
  std::vector<int> lines, recorded, listed, rows;
  for (const auto& i : s.line_identities) lines.push_back(i.line_number);
  for (const auto& i : s.record_continuum_identities) recorded.push_back(i.continuum_number);
  for (const auto& i : s.continuum_identities) listed.push_back(i.continuum_number);
  for (const auto& m : s.row_metadata) rows.push_back(m.row);
  EXPECT_EQ(lines, (std::vector<int>{1, 3, 3}));
  EXPECT_EQ(recorded, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(listed, (std::vector<int>{1, 2, 2}));
  // Rows stay 3, 1, 2, so the pass does not reorder row metadata.
  EXPECT_EQ(rows, (std::vector<int>{3, 1, 2}));
}

}  // namespace
}  // namespace assembly_test
