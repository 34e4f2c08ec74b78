/*
 * Tests the layout lookups on one carbon database with two ions. block_for finds an ion's block,
 * row_level gives the level value that a row stands for, and row_for_idest and row_for_local turn
 * a level endpoint into a row. local_pair orders two levels by energy, and find_level and
 * find_snapshot return null where the others fail. Copies of the layout with tables or maps
 * removed reach the fallback and failure branches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "layout/layout.hpp"
#include "support/failure_text.hpp"
#include "support/opened_database.hpp"

namespace {

using namespace ovira_atdb_runtime;
using ovira_test::element;
using ovira_test::failure_text;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::OpenedDatabase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ion 1: levels 1..4 on rows 1..4 (levels 2 and 3 share an energy); ion 2:
// levels 1..2 on rows 4..5, its ground level of unknown energy. Row 4 reads
// as ion 2's level 1.
class LayoutLookups : public testing::Test {
 protected:
  // Records run element 1, ion 2, levels 3 to 6, ion 7, levels 8 and 9; the record numbers that
  // row_level returns follow this order.
  OpenedDatabase db{{element(6), ion(1), level(1, 0.0, 1.0), level(2, 4.0, 3.0), level(3, 4.0, 5.0),
                     level(4, 100.0, 1.0), ion(2), level(1, kNaN, 2.0), level(2, 9.0, 4.0)}};
  Layout layout = build_layout(db.reader, db.derived, 6, 0);
};

// Ion numbers 0 and 3 match no block and fail instead of returning a default.
TEST_F(LayoutLookups, BlockFor) {
  EXPECT_EQ(block_for(layout, 2).first_row, 4);
  EXPECT_EQ(&block_for(layout, 1), &layout.blocks[0]);
  EXPECT_EQ(failure_text([&] { block_for(layout, 3); }), "missing layout ion block");
  EXPECT_EQ(failure_text([&] { block_for(layout, 0); }), "missing layout ion block");
}

TEST_F(LayoutLookups, RowLevelReadsTheRowsOwnIonAndLevel) {
  EXPECT_EQ(row_level(layout, 3).record, 5);
  EXPECT_EQ(row_level(layout, 4).record, 8);  // ion 2's level 1, not ion 1's top level
  EXPECT_EQ(row_level(layout, 5).energy, 9.0);
  EXPECT_EQ(failure_text([&] { row_level(layout, 0); }), "compact row outside layout");
  EXPECT_EQ(failure_text([&] { row_level(layout, 6); }), "compact row outside layout");

  // Each failure case works on a copy, so the fixture layout stays whole for the lines that
  // follow.
  Layout no_table = layout;
  no_table.level_tables.erase(2);
  EXPECT_EQ(failure_text([&] { row_level(no_table, 4); }), "missing level table");
  Layout no_value = layout;
  no_value.level_tables.at(1).erase(2);
  EXPECT_EQ(failure_text([&] { row_level(no_value, 2); }), "missing level value");
}

// row_for_idest returns first_row + index - 1 without checking the layout, so ion 2's index 3
// gives row 6 even though only 5 rows exist.
TEST_F(LayoutLookups, RowForIdestIsNotBoundedByTheElement) {
  const Block& second = block_for(layout, 2);
  EXPECT_EQ(row_for_idest(layout, second, 1), 4);
  EXPECT_EQ(row_for_idest(layout, second, 3), 6);
  EXPECT_EQ(failure_text([&] { row_level(layout, row_for_idest(layout, second, 3)); }), "compact row outside layout");
  EXPECT_EQ(failure_text([&] { row_for_idest(layout, second, 0); }), "ATDB destination endpoint is non-positive");
  EXPECT_EQ(failure_text([&] { row_for_idest(layout, second, -7); }), "ATDB destination endpoint is non-positive");

  constexpr int kMax = std::numeric_limits<std::int32_t>::max();
  Block edge = second;
  edge.first_row = kMax;
  EXPECT_EQ(row_for_idest(layout, edge, 1), kMax);
  // kMax + 2 - 1 and 2 + kMax - 1 pass the 32-bit limit, and 0 + 1 - 1 and -3 + 2 - 1 are below 1;
  // all four fail with the overflow message.
  const std::pair<int, int> overflowing[] = {{kMax, 2}, {2, kMax}, {0, 1}, {-3, 2}};
  for (auto [first_row, index] : overflowing) {
    edge.first_row = first_row;
    EXPECT_EQ(failure_text([&] { row_for_idest(layout, edge, index); }),
              "ATDB destination endpoint overflows native compact index")
        << first_row << " + " << index;
  }
}

TEST_F(LayoutLookups, RowForLocalNamesTheSharedRowBothWays) {
  EXPECT_EQ(row_for_local(layout, 1, 4), 4);
  EXPECT_EQ(row_for_local(layout, 2, 1), 4);
  EXPECT_EQ(row_for_local(layout, 2, 2), 5);
  // Level 0, a level past the ion's four and ion 3 all have no row.
  for (auto [ion_number, local_level] : {std::pair{1, 0}, std::pair{1, 5}, std::pair{3, 1}}) {
    EXPECT_EQ(failure_text([&] { row_for_local(layout, ion_number, local_level); }),
              "ATDB endpoint has no compact row");
  }
}

// With block_index cleared, block_for still finds ion 2 among the blocks. row_for_local relies on
// row_by_level, since erasing (2, 2) makes that endpoint fail.
TEST_F(LayoutLookups, LookupsOfAHandAssembledLayoutUseBlocksAndRowMap) {
  Layout manual = layout;
  manual.block_index.clear();
  manual.row_by_level.erase({2, 2});
  EXPECT_EQ(block_for(manual, 2).ion, 2);
  EXPECT_EQ(row_for_local(manual, 1, 3), 3);
  EXPECT_EQ(failure_text([&] { row_for_local(manual, 2, 2); }), "ATDB endpoint has no compact row");
}

// local_pair returns the rows of levels a and b with the lower energy first; pairs with equal
// energies stay in argument order.
TEST_F(LayoutLookups, LocalPairOrdersByRowEnergy) {
  const struct {
    int ion, a, b;
    std::pair<int, int> rows;
  } cases[] = {
      {1, 1, 2, {1, 2}}, {1, 2, 1, {1, 2}}, {1, 2, 3, {2, 3}},  // equal energies keep the argument order
      {1, 3, 2, {3, 2}}, {2, 1, 2, {5, 4}},                     // a NaN energy swaps, whichever side it is on
      {2, 2, 1, {4, 5}}, {1, 4, 1, {1, 4}},                     // ion 1's level 4 reads row 4, ion 2's NaN ground level
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_pair(layout, c.ion, c.a, c.b), c.rows) << c.ion << ": " << c.a << ", " << c.b;
  }
  // An unknown level fails on either side of the pair.
  EXPECT_EQ(failure_text([&] { local_pair(layout, 1, 5, 1); }), "ATDB endpoint has no compact row");
  EXPECT_EQ(failure_text([&] { local_pair(layout, 1, 1, 5); }), "ATDB endpoint has no compact row");
}

TEST_F(LayoutLookups, FindLevelNeverThrows) {
  EXPECT_EQ(find_level(layout, 1, 4)->energy, 100.0);
  EXPECT_TRUE(std::isnan(find_level(layout, 2, 1)->energy));
  EXPECT_EQ(find_level(layout, 2, 3), nullptr);
  EXPECT_EQ(find_level(layout, 7, 1), nullptr);
  // Ion 2 has no level 3, so the snapshot comes from the earlier ion 1, whose level 3 is at 4.0.
  EXPECT_EQ(find_snapshot(layout, 2, 3)->energy, 4.0);
  EXPECT_EQ(find_snapshot(layout, 1, 9), nullptr);
}

}  // namespace
