/*
 * Tests build_layout, which turns one element's ion and Type-13 level records from an opened
 * fixture database into a Layout: numbered rows, one block per ion and a level table per ion. Row
 * 0 is a placeholder, and each ion's top level shares a row with the next ion's ground level. The
 * tests also cover the lookups that rely on this layout, and LevelTable, which keeps small level
 * numbers in an array and all others beside it. The failure test pins the exact message for each
 * broken input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "layout/layout.hpp"
#include "support/failure_text.hpp"
#include "support/opened_database.hpp"

namespace {

using namespace ovira_atdb_runtime;
using ovira_test::element;
using ovira_test::failure_text;
using ovira_test::FixtureRecord;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::OpenedDatabase;
using ovira_test::record;

using RowTuple = std::tuple<int, int, int, int, int>;  // row, group, ion_ordinal, ion, level

// Includes row 0, so tuple k is row k.
std::vector<RowTuple> row_tuples(const Layout& layout) {
  std::vector<RowTuple> rows;
  for (const Row& row : layout.rows) rows.emplace_back(row.row, row.group, row.ion_ordinal, row.ion, row.level);
  return rows;
}

// Starts at row 1, skipping the placeholder row.
std::vector<int> groups(const Layout& layout) {
  std::vector<int> result;
  for (std::size_t row = 1; row < layout.rows.size(); ++row) result.push_back(layout.rows[row].group);
  return result;
}

// Ions of one element with the given level counts; level l of ion k has
// energy 10k + l.
std::vector<FixtureRecord> ions_with_levels(const std::vector<int>& level_counts) {
  // For counts {3, 1}, ion 1 gets levels at energies 11, 12 and 13, and ion 2 one level at 21.
  std::vector<FixtureRecord> records{element(8)};
  for (std::size_t k = 0; k < level_counts.size(); ++k) {
    records.push_back(ion(static_cast<int>(k) + 1));
    for (int l = 1; l <= level_counts[k]; ++l) records.push_back(level(l, 10.0 * (k + 1) + l, 2.0));
  }
  return records;
}

TEST(BuildLayout, TwoIonsShareTheBoundaryRow) {
  // Records are numbered from 1 in order: element 1, ion 2, its levels 3 to 5, ion 6 and its
  // levels 7 and 8. The Block and LevelValue record numbers below depend on this.
  OpenedDatabase db({element(8), ion(3, "  O III \r\n"), level(1, 0.0, 2.0, " 2s2 ", 0.25, 54.9, 7, 8),
                     level(2, 2.5, 0.0), level(3, 5.0, -3.0), ion(4), level(1, 0.0, 4.0), level(2, 9.0, 2.0)});
  // Z is 8 and the element index is 5, and the layout keeps that index as given.
  const Layout layout = build_layout(db.reader, db.derived, 8, 5);

  EXPECT_EQ(layout.element_index, 5);
  EXPECT_EQ(layout.z, 8);
  // 3 + 2 levels less the one shared row gives 4 rows.
  EXPECT_EQ(layout.row_count, 4);
  EXPECT_EQ(layout.last_row, 4);
  EXPECT_EQ(layout.group_count, 4);
  EXPECT_EQ(layout.ion_count, 2);
  EXPECT_EQ(
      row_tuples(layout),
      (std::vector<RowTuple>{{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {2, 2, 1, 1, 2}, {3, 3, 2, 2, 1}, {4, 4, 2, 2, 2}}));
  using Key = std::pair<std::int32_t, std::int32_t>;
  // Levels (1, 3) and (2, 1) both map to row 3, the shared boundary row.
  EXPECT_EQ(layout.row_by_level,
            (std::map<Key, std::int32_t>{{{1, 1}, 1}, {{1, 2}, 2}, {{1, 3}, 3}, {{2, 1}, 3}, {{2, 2}, 4}}));

  ASSERT_EQ(layout.blocks.size(), 2u);
  const Block& first = layout.blocks[0];
  EXPECT_EQ(std::tie(first.ion, first.ion_record, first.z, first.ion_number, first.level_count),
            std::make_tuple(1, 2, 8, 3, 3));
  EXPECT_EQ(std::tie(first.first_row, first.last_row, first.ordinal), std::make_tuple(1, 3, 1));
  // The ion label loses its surrounding spaces and CR/LF; an ion without a label gets an empty
  // string.
  EXPECT_EQ(first.label, "O III");
  const Block& second = layout.blocks[1];
  EXPECT_EQ(std::tie(second.ion, second.ion_record, second.ion_number, second.level_count),
            std::make_tuple(2, 6, 4, 2));
  EXPECT_EQ(std::tie(second.first_row, second.last_row, second.ordinal), std::make_tuple(3, 4, 2));
  EXPECT_EQ(second.label, "");

  const LevelValue& ground = layout.level_tables.at(1).at(1);
  EXPECT_EQ(ground.record, 3);
  EXPECT_EQ(ground.energy, 0.0);
  EXPECT_EQ(ground.weight, 2.0);
  EXPECT_EQ(ground.extra_real, 0.25);
  EXPECT_EQ(ground.ionization_energy, 54.9);
  EXPECT_EQ(std::tie(ground.qn_first, ground.qn_second, ground.qn_third), std::make_tuple(7, 8, 1));
  EXPECT_EQ(ground.label, "2s2");
  // A statistical weight of 0 or below reads as 1.
  EXPECT_EQ(layout.level_tables.at(1).at(2).weight, 1.0);
  EXPECT_EQ(layout.level_tables.at(1).at(3).weight, 1.0);
  EXPECT_EQ(layout.level_tables.at(2).at(2).record, 8);
}

// In {3, 1, 2}, ion 2's only level shares row 3 with ion 1's top level and ion 3's ground level.
// Group 3 is used by no row, so the rows carry groups 1, 2, 4 and 5, and group_count is 5.
TEST(BuildLayout, SingleLevelIonsShareTheirRowAndSkipGroups) {
  {
    SCOPED_TRACE("single-level ion between two others");
    OpenedDatabase db(ions_with_levels({3, 1, 2}));
    const Layout layout = build_layout(db.reader, db.derived, 8, 0);
    EXPECT_EQ(layout.row_count, 4);
    EXPECT_EQ(layout.group_count, 5);
    EXPECT_EQ(groups(layout), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(row_tuples(layout)[3], RowTuple(3, 4, 3, 3, 1));
    EXPECT_EQ(layout.row_by_level.at({1, 3}), 3);
    EXPECT_EQ(layout.row_by_level.at({2, 1}), 3);
    EXPECT_EQ(layout.row_by_level.at({3, 1}), 3);
    EXPECT_EQ(layout.blocks[2].first_row, 3);
  }
  {
    // Row 2 is read as ion 2's level 1, in group 3, one past its row number.
    SCOPED_TRACE("single-level last ion");
    OpenedDatabase db(ions_with_levels({2, 1}));
    const Layout layout = build_layout(db.reader, db.derived, 8, 0);
    EXPECT_EQ(layout.row_count, 2);
    EXPECT_EQ(layout.group_count, 3);
    EXPECT_EQ(row_tuples(layout)[2], RowTuple(2, 3, 2, 2, 1));
  }
  {
    // A lone single-level ion still takes group 2 for its one row.
    SCOPED_TRACE("one ion with one level");
    OpenedDatabase db(ions_with_levels({1}));
    const Layout layout = build_layout(db.reader, db.derived, 8, 0);
    EXPECT_EQ(layout.row_count, 1);
    EXPECT_EQ(layout.group_count, 2);
    EXPECT_EQ(row_tuples(layout)[1], RowTuple(1, 2, 1, 1, 1));
  }
}

TEST(BuildLayout, CollectsTheElementsIonsAcrossElementRecords) {
  // Ion numbers count ion records across the whole database: oxygen's ions are 1 and 3, and iron's
  // is 2. Oxygen's rows are 2 + 3 - 1 = 4, with ion 3 starting on row 2.
  OpenedDatabase db({element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 1.0), element(26), ion(1),
                     level(1, 0.0, 1.0), level(2, 1.0, 1.0), element(8), ion(2), level(1, 0.0, 1.0), level(2, 1.0, 1.0),
                     level(3, 2.0, 1.0)});
  const Layout oxygen = build_layout(db.reader, db.derived, 8, 0);
  ASSERT_EQ(oxygen.blocks.size(), 2u);
  EXPECT_EQ(oxygen.blocks[0].ion, 1);
  EXPECT_EQ(oxygen.blocks[1].ion, 3);
  EXPECT_EQ(oxygen.blocks[1].ordinal, 2);
  EXPECT_EQ(oxygen.row_count, 4);
  EXPECT_EQ(block_for(oxygen, 3).first_row, 2);
  EXPECT_EQ(row_for_local(oxygen, 3, 3), 4);

  const Layout iron = build_layout(db.reader, db.derived, 26, 1);
  ASSERT_EQ(iron.blocks.size(), 1u);
  EXPECT_EQ(iron.blocks[0].ion, 2);
  EXPECT_EQ(iron.row_count, 2);
  // Ion 1 belongs to oxygen, so iron's layout has no block for it.
  EXPECT_EQ(failure_text([&] { block_for(iron, 1); }), "missing layout ion block");
}

TEST(BuildLayout, LaterLevelRecordWithTheSameLocalLevelWins) {
  // The second ion's level 3 makes room for three level records per ion.
  OpenedDatabase db({element(8), ion(1), level(1, 0.0, 1.0), level(2, 3.0, 1.0, "first"), level(2, 4.0, 5.0, "later"),
                     ion(2), level(1, 0.0, 1.0), level(2, 1.0, 1.0), level(3, 2.0, 1.0)});
  // Record 5 is the later level 2 of ion 1, so it replaces record 4 rather than adding an entry.
  const Layout layout = build_layout(db.reader, db.derived, 8, 0);
  const LevelValue& value = layout.level_tables.at(1).at(2);
  EXPECT_EQ(value.record, 5);
  EXPECT_EQ(value.energy, 4.0);
  EXPECT_EQ(value.label, "later");
  EXPECT_EQ(layout.level_tables.at(1).size(), 2u);
}

// find_snapshot takes a missing level first from an earlier ion and otherwise from the last ion:
// ion 2's level 2 comes from ion 1 (2.0), and ion 1's level 3 comes from ion 3 (23.0). find_level
// reads only the ion's own table.
TEST(BuildLayout, SnapshotsPreferEarlierIonsThenFallBackToTheLastIon) {
  // Level 2 is missing from ion 2 and level 3 from ion 1.
  OpenedDatabase db({element(8), ion(1), level(1, 1.0, 1.0), level(2, 2.0, 1.0), ion(2), level(1, 11.0, 1.0),
                     level(3, 13.0, 1.0), ion(3), level(1, 21.0, 1.0), level(2, 22.0, 1.0), level(3, 23.0, 1.0)});
  const Layout layout = build_layout(db.reader, db.derived, 8, 0);
  const struct {
    int ion, level;
    double energy;
  } cases[] = {{1, 1, 1.0},  {1, 2, 2.0},  {1, 3, 23.0}, {2, 1, 11.0}, {2, 2, 2.0},
               {2, 3, 13.0}, {3, 1, 21.0}, {3, 2, 22.0}, {3, 3, 23.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ion " << c.ion << " level " << c.level);
    const LevelValue* value = find_snapshot(layout, c.ion, c.level);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->energy, c.energy);
  }
  // A level no ion has, or an ion absent from the layout, gives null rather than a failure.
  EXPECT_EQ(find_snapshot(layout, 2, 4), nullptr);
  EXPECT_EQ(find_snapshot(layout, 9, 1), nullptr);
  EXPECT_EQ(find_level(layout, 2, 2), nullptr);
  EXPECT_EQ(find_level(layout, 2, 3)->energy, 13.0);
}

TEST(BuildLayout, LevelNumbersFarPastTheRecordsAreLookedUpBesideTheArray) {
  // Three level records, the last at local level 500: 500 rows, but no
  // array entry for every level up to it.
  OpenedDatabase db({element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), level(500, 9.0, 5.0, "far")});
  const Layout layout = build_layout(db.reader, db.derived, 8, 0);
  const LevelTable& table = layout.level_tables.at(1);
  // The dense array stops short of level 500, and that level is kept beside it.
  EXPECT_LT(table.dense_levels(), 500);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(layout.row_count, 500);
  EXPECT_EQ(find_level(layout, 1, 500)->label, "far");
  EXPECT_EQ(find_snapshot(layout, 1, 500)->energy, 9.0);
  EXPECT_EQ(row_level(layout, 500).weight, 5.0);
  EXPECT_EQ(row_for_local(layout, 1, 500), 500);
  EXPECT_EQ(find_level(layout, 1, 499), nullptr);
  // Levels 3 to 499 have no record, so row 3 has no level value.
  EXPECT_EQ(failure_text([&] { row_level(layout, 3); }), "missing level value");

  // Levels no array may hold, a later value of a level replacing an earlier one.
  LevelValue a;
  a.energy = 1.0;
  LevelValue b;
  b.energy = 2.0;
  constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
  // Entries for kHuge, -4 and 0 cannot go in the array. The second kHuge replaces the first,
  // leaving four levels: 1, kHuge, -4 and 0.
  LevelTable levels = LevelTable::from_levels({{1, a}, {kHuge, a}, {-4, a}, {0, b}, {kHuge, b}});
  EXPECT_EQ(levels.size(), 4u);
  EXPECT_LE(levels.dense_levels(), 1);
  EXPECT_EQ(levels.find(kHuge)->energy, 2.0);
  EXPECT_EQ(levels.find(-4)->energy, 1.0);
  EXPECT_EQ(levels.find(0)->energy, 2.0);
  EXPECT_EQ(levels.find(2), nullptr);
  EXPECT_EQ(levels.erase(kHuge), 1u);
  EXPECT_EQ(levels.find(kHuge), nullptr);
  // After the erase there are 3 entries; operator[] on level 7 adds one, bringing the count back
  // to 4.
  levels[7].energy = 3.0;
  EXPECT_EQ(levels.at(7).energy, 3.0);
  EXPECT_EQ(levels.size(), 4u);
}

TEST(BuildLayout, Failures) {
  const std::vector<FixtureRecord> good{element(8), ion(1, "O I"),      level(1, 0.0, 1.0, "g"), level(2, 1.0, 1.0),
                                        ion(2),     level(1, 0.0, 1.0), level(2, 3.0, 1.0)};
  // Opens a fresh database for each call and applies an optional edit to its derived tables before
  // building, so broken links can be tested without broken records.
  auto build = [](const std::vector<FixtureRecord>& records, int z, void (*edit)(Derived&) = nullptr) {
    OpenedDatabase db(records);
    if (edit != nullptr) edit(db.derived);
    return failure_text([&] { build_layout(db.reader, db.derived, z, 0); });
  };
  EXPECT_EQ(build(good, 8), ovira_test::kNoFailure);
  EXPECT_EQ(build(good, 7), "no ATDB ions for active element Z=7");
  {
    auto records = good;
    // Erasing from index 5 leaves ion 2 with no level records.
    records.erase(records.begin() + 5, records.end());  // second ion without levels
    EXPECT_EQ(build(records, 8), "ion has no Type-13 levels");
  }
  {
    auto records = good;
    // Level 2 becomes a Type-13 record carrying only one real value, too few for a level.
    records[3] = record(13, 13, {0, 0, 2, 0}, {1.0});
    EXPECT_EQ(build(records, 8), "short Type-13 record");
  }
  {
    auto records = good;
    // A character pointer far past the payload; record 2 is the ion record, counting from 1.
    records[1].char_pointer = 1000;
    EXPECT_EQ(build(records, 8), "read ATDB CHARS record 2: cached packed-vector span exceeds payload");
  }
  {
    auto records = good;
    records[2].char_pointer = 1000;
    EXPECT_EQ(build(records, 8), "read ATDB CHARS record 3: cached packed-vector span exceeds payload");
  }
  // A record_next entry that points at its own index is reported as a self-cycle; pointing entry 4
  // back at 3 trips the cycle guard instead.
  EXPECT_EQ(build(good, 8, [](Derived& d) { d.record_next[3] = 3; }), "Type-13 self-cycle");
  EXPECT_EQ(build(good, 8, [](Derived& d) { d.record_next[4] = 3; }), "Type-13 cycle guard");
  // The ion points at record 99, beyond the seven records.
  EXPECT_EQ(build(good, 8, [](Derived& d) { d.ion_record[2] = 99; }), "ATDB record outside range");
  // More rows than a 32-bit compact index can number.
  EXPECT_EQ(build(good, 8, [](Derived& d) { d.ion_level_count[1] = std::numeric_limits<std::int32_t>::max(); }),
            "compact row count overflows native compact index");
}

}  // namespace
