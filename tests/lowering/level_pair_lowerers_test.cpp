// Level-pair, fixed-pair, destination, quantum-number and inert lowerers.
// Base element as in lowering_harness.hpp: ion 1 rows 1..3 (row energies 0,
// 3, 0), ion 2 rows 3..6 (0, 5, 8, 20).
#include <gtest/gtest.h>

#include <cmath>

#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::record;

// The reals and integers stay unset unless given. Passing Ints{} sets an empty list as the
// expectation, which differs from the unset default.
Expected rows(int lower, int upper, double energy, std::optional<Reals> reals = {}, std::optional<Ints> ints = {}) {
  return Expected{lower, upper, energy, 1, std::move(reals), std::move(ints)};
}

// These lowerers put the lower-energy level first: level 1 (0) comes before level 2 (3). Levels 3
// and 1 both sit at 0, so they keep the record's order. Type 51 pairs i[2] with i[1] and keeps
// i[0] = 7. Type 66 takes a positive r[0] = 0.5 as its energy and falls back to 3 when r[0] = 0.
// Type 76 keeps only r[0] and clamps a negative value to 0. In ion 2, type 72's levels 4 and 2 on
// rows 6 and 4 sort to 4, 6, giving 20 - 5 = 15.
TEST(LevelPairLowerers, OrderedByTheLevelTables) {
  const LoweringCase cases[] = {
      {"51 pairs i[2] and i[1]", record(51, 20, {7, 2, 1}), rows(1, 2, 3.0, {}, Ints{7})},
      {"51 sorts the pair", record(51, 20, {7, 1, 2}), rows(1, 2, 3.0, {}, Ints{7})},
      {"56", record(56, 20, {2, 1}), rows(1, 2, 3.0, {}, Ints{})},
      {"56 equal energies keep the order", record(56, 20, {3, 1}), rows(3, 1, 0.0, {}, Ints{})},
      {"69", record(69, 20, {2, 1}), rows(1, 2, 3.0, {}, Ints{})},
      {"60", record(60, 20, {2, 1}, reals_n(3)), rows(1, 2, 3.0, {}, Ints{})},
      {"62", record(62, 20, {2, 1}, reals_n(6)), rows(1, 2, 3.0, {}, Ints{})},
      {"66 energy from a positive r[0]", record(66, 20, {2, 1, 4}, reals_n(6)), rows(1, 2, 0.5, {}, Ints{2, 1})},
      {"66 with r[0] = 0 falls back", record(66, 20, {2, 1}, {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}),
       rows(1, 2, 3.0, {}, Ints{2, 1})},
      {"68", record(68, 20, {2, 1, 9}, reals_n(5)), rows(1, 2, 3.0, Reals{0.5, 1.5, 2.5}, Ints{9})},
      {"72", record(72, 20, {2, 1, 0, 0}, reals_n(2)), rows(1, 2, 3.0, {}, Ints{1, 3, 2, 1})},
      {"72 of ion 2", record(72, 20, {9, 4, 2, 0, 0}, reals_n(2)), rows(4, 6, 15.0, {}, Ints{3, 6, 4, 2}), 2},
      {"73", record(73, 20, {2, 1, 9}, reals_n(8)), rows(1, 2, 3.0, reals_n(7), Ints{9})},
      {"76 clamps a negative rate to 0", record(76, 20, {2, 1}, {-1.0, 4.0}), rows(1, 2, 3.0, Reals{0.0}, Ints{})},
      {"76 keeps a positive rate", record(76, 20, {2, 1}, {2.5}), rows(1, 2, 3.0, Reals{2.5}, Ints{})},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

// Fixed pairs are not sorted: types 71 and 77 keep level 2 first even though its energy 3 exceeds
// level 1's 0. In ion 2, type 2 spans rows 3 to 6 (20 - 0) and drops its last real.
TEST(LevelPairLowerers, FixedPairs) {
  const LoweringCase cases[] = {
      {"2 spans the ion", record(2, 20, {7}, reals_n(5)), rows(3, 6, 20.0, reals_n(4), Ints{}), 2},
      {"71 keeps record order", record(71, 20, {2, 1, 0, 0}), rows(2, 1, 3.0)},
      {"77 keeps record order", record(77, 20, {9, 2, 1, 0, 0}), rows(2, 1, 3.0)},
      {"74 bound to top", record(74, 20, {2, 0}), rows(2, 3, 3.0, {}, Ints{})},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

// In these cases destination d lands on the ion's top row + d - 1. In ion 1, destination 2 is row
// 4, giving |5 - 3| = 2. In ion 2, it is row 7, past the element, which reads 20 and gives 20 - 5
// from level 2 on row 4. Type 9 with one integer spans the ion. Type 95 uses the destination only
// for rate type 5, stays on level 1 for rate type 4, and appends a 3 to its integers.
TEST(LevelPairLowerers, Destinations) {
  const LoweringCase cases[] = {
      {"9 to a destination", record(9, 20, {2, 2}, reals_n(5)), rows(2, 4, 2.0, reals_n(4), Ints{1})},
      {"9 with one integer spans the ion", record(9, 20, {2}, reals_n(4)), rows(1, 3, 0.0, reals_n(4), Ints{0})},
      {"9 past the element", record(9, 20, {2, 2}, reals_n(4)), rows(4, 7, 15.0, reals_n(4), Ints{1}), 2},
      {"10 from a level of the ion", record(10, 20, {2}, reals_n(4)), rows(2, 3, 3.0, {}, Ints{2})},
      {"10 from a destination index", record(10, 20, {5, 1}, reals_n(4)), rows(5, 3, 8.0, {}, Ints{5})},
      {"86", record(86, 20, {2, 1, 0, 0, 0}, reals_n(2)), rows(1, 4, 5.0, Reals{1.5}, Ints{})},
      {"95 rate type 5", record(95, 5, {2, 2, 0}, reals_n(6)), rows(2, 4, 2.0, {}, Ints{2, 2, 0, 3})},
      {"95 rate type 5 with two integers", record(95, 5, {2, 9}, reals_n(6)), rows(2, 3, 3.0, {}, Ints{2, 9, 3})},
      {"95 rate type 4 stays on level 1", record(95, 4, {2, 2}, reals_n(6)), rows(1, 1, 0.0, {}, Ints{2, 2, 3})},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

// Type 54 appends the marker 228 and keeps r[0], writing 0.0 when the record has no reals. Type 63
// keeps the lower and upper levels' order by energy, so {2, 1} still lowers to rows 1, 2.
TEST(LevelPairLowerers, QuantumNumbers) {
  const LoweringCase cases[] = {
      {"54", record(54, 20, {2, 1, 3, 0}, {0.25, 9.0}),
       rows(1, 2, 3.0, Reals{0.25}, Ints{2, 1, 2, 1, 3, 2, 1, 2, 1, 228})},
      {"54 without reals", record(54, 20, {9, 8, 1, 2, 3, 0}),
       rows(1, 2, 3.0, Reals{0.0}, Ints{2, 1, 2, 1, 3, 9, 8, 1, 2, 228})},
      {"54 of ion 2", record(54, 20, {3, 4, 2, 0}, {}),
       rows(5, 6, 12.0, Reals{0.0}, Ints{4, 3, 4, 3, 2, 3, 4, 3, 4, 228}), 2},
      {"63 puts the higher level second", record(63, 20, {2, 1, 3, 0}),
       rows(1, 2, 3.0, Reals{}, Ints{2, 2, 1, 1, 3, 2, 1})},
      {"63 in order", record(63, 20, {1, 2, 3, 0}), rows(1, 2, 3.0, Reals{}, Ints{1, 1, 2, 2, 3, 1, 2})},
      {"57", record(57, 20, {7, 2, 0}), rows(2, 3, 7.0, Reals{3.0, 7.0, 4.0, 6.0}, Ints{7, 2, 2})},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

TEST(LevelPairLowerers, InertRecords) {
  // Every inert lowering has rows 0 and active flag 0, whatever payload it keeps. Types 1 and 7
  // drop their last real, and type 30 keeps only i[0].
  auto inert = [](std::optional<Reals> reals, std::optional<Ints> ints) {
    return Expected{0, 0, 0.0, 0, std::move(reals), std::move(ints)};
  };
  const LoweringCase cases[] = {
      {"1", record(1, 20, {5}, reals_n(3)), inert(reals_n(2), Ints{})},
      {"7", record(7, 20, {5}, reals_n(5)), inert(reals_n(4), Ints{})},
      {"30", record(30, 20, {4, 5}, reals_n(2)), inert(Reals{}, Ints{4})},
      {"38", record(38, 20, {5}, reals_n(4)), inert({}, Ints{})},
      {"39", record(39, 20, {5}, reals_n(2)), inert({}, Ints{})},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

TEST(LevelPairLowerers, Failures) {
  // A source level of 0 or below fails for type 10. A third integer of 0 means missing quantum
  // numbers for types 54 and 63. Level 4 is outside ion 1 for type 56. A negative destination
  // fails for type 86.
  const FailureCase cases[] = {
      {"10 from level 0", record(10, 20, {0}, reals_n(4)), "ATDB source endpoint is non-positive"},
      {"10 from a negative level", record(10, 20, {-3}, reals_n(4)), "ATDB source endpoint is non-positive"},
      {"54 with c = 0", record(54, 20, {2, 1, 0, 0}), "Type-54 record 6 missing quantum numbers"},
      {"63 with c = 0", record(63, 20, {2, 1, 0, 0}), "Type-63 record 6 missing quantum numbers"},
      {"56 with a level outside the ion", record(56, 20, {2, 4}), "ATDB endpoint has no compact row"},
      {"86 to destination 0", record(86, 20, {-2, 1, 0, 0, 0}, reals_n(2)),
       "ATDB destination endpoint is non-positive"},
  };
  for (const FailureCase& c : cases) check_failure(c);
}

// Changes to the layout that a database written by the fixture cannot make
// on its own: levels missing from a table, quantum numbers of 0.
TEST(LevelPairLowerers, Type57LevelValues) {
  // Record 6 binds level 2 and record 7 binds level 3, both with i[0] = 7.
  LoweringDatabase db(oxygen_with({record(57, 20, {7, 2, 0}), record(57, 20, {7, 3, 0})}));
  BinemisDamping cache;
  {
    Layout layout = db.layout();
    layout.level_tables[1][3].energy = 1.0;  // top level below the bound level
    const LoweredRecord lowered = db.lower(6, layout, db.derived(), cache);
    // With the top level at 1.0, below bound level 2's 3.0, the energy and reals[1] become 0
    // rather than negative.
    EXPECT_EQ(lowered.record.energy, 0.0);
    expect_reals(lowered.reals, Reals{3.0, 0.0, 4.0, 6.0}, 57);
  }
  {
    Layout layout = db.layout();
    layout.level_tables[1][3].qn_first = 0;  // falls back to row 3's level: ion 2 level 1
    expect_ints(db.lower(7, layout, db.derived(), cache).ints, Ints{7, 1, 3}, 57);
    layout.level_tables[2][1].qn_first = 0;  // then to i[0]
    expect_ints(db.lower(7, layout, db.derived(), cache).ints, Ints{7, 7, 3}, 57);
  }
  {
    Layout layout = db.layout();
    // Level 2 is record 6's bound level, so erasing it fails the lowering.
    layout.level_tables[1].erase(2);
    EXPECT_EQ(failure_text([&] { db.lower(6, layout, db.derived(), cache); }),
              "Type-57 record 6 lacks literal Type-13 levels");
  }
}

TEST(LevelPairLowerers, MissingQuantumNumbersOfALevel) {
  LoweringDatabase db(oxygen_with({record(54, 20, {2, 1, 3, 0}), record(63, 20, {2, 1, 3, 0})}));
  BinemisDamping cache;
  Layout layout = db.layout();
  // A zero qn_first on level 1 fails both type 54 and type 63, which bind levels 2 and 1.
  layout.level_tables[1][1].qn_first = 0;
  EXPECT_EQ(failure_text([&] { db.lower(6, layout, db.derived(), cache); }),
            "Type-54 record 6 missing quantum numbers");
  EXPECT_EQ(failure_text([&] { db.lower(7, layout, db.derived(), cache); }),
            "Type-63 record 7 missing quantum numbers");
  layout = db.layout();
  // A negative qn_third on level 2 fails the lowering as well.
  layout.level_tables[1][2].qn_third = -1;
  EXPECT_EQ(failure_text([&] { db.lower(6, layout, db.derived(), cache); }),
            "Type-54 record 6 missing quantum numbers");
}

TEST(LevelPairLowerers, Type63RelativeEnergyTest) {
  LoweringDatabase db(oxygen_with({record(63, 20, {2, 1, 3, 0})}));
  BinemisDamping cache;
  Layout layout = db.layout();
  // Level 2 a relative 5e-9 above level 1 still counts as below it.
  layout.level_tables[1][1].energy = 3.0;
  layout.level_tables[1][2].energy = 3.0 * (1 + 5e-9);
  LoweredRecord lowered = db.lower(6, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.lower_row, 2);
  EXPECT_EQ(lowered.record.upper_row, 1);
  // At 2e-8 above, level 2 counts as higher, and the pair is sorted to rows 1, 2.
  layout.level_tables[1][2].energy = 3.0 * (1 + 2e-8);
  lowered = db.lower(6, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.lower_row, 1);
  EXPECT_EQ(lowered.record.upper_row, 2);
  // A NaN energy never counts as higher, so the record's order 2, 1 is kept.
  layout.level_tables[1][2].energy = std::nan("");
  lowered = db.lower(6, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.lower_row, 2);
  EXPECT_EQ(lowered.record.upper_row, 1);
}

}  // namespace
}  // namespace lowering_test
