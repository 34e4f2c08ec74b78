// Continua: Milne records (49, 53), destination-index continua (52, 59) and
// the legacy continua 88 and 99. Base element as in lowering_harness.hpp;
// ion 1 has ionization energy 13 on every level, ion 2 has none.
#include <gtest/gtest.h>

#include <cmath>

#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::record;

// These are the four record reals shared by every Milne case. kMilneScaled is the form in which
// the lowering copies them out.
const Reals kMilneReals = {10.0, 0.5, 20.0, 0.25};
// The lowered copy keeps r[0] and r[2] and multiplies r[1] and r[3] by 1e-18.
const Reals kMilneScaled = {10.0, 0.5e-18, 20.0, 0.25e-18};

// Each expected payload holds the scaled reals, then ten derived values, then the 30-value stage
// scan. i[0] picks the destination: 1 gives the ion's top row 3, 0 gives row 2 one below it, and 2
// gives level 2 of the next ion on row 4. The energy is ion 1's ionization energy 13. Into the
// next ion, type 53 adds the destination level's energy, 13 + 5 = 18. Type 49's integers carry 999
// and end in 225, while type 53 omits the 999 and ends in 224.
TEST(ContinuumLowerers, Milne) {
  const LoweringCase cases[] = {
      {"49 within the ion", record(49, 7, {1, 0, 1, 0}, kMilneReals),
       Expected{1, 3, 13.0, 1,
                concat({kMilneScaled, {13.0, 13.0, 0.0, 10.0, 2.0, 6.0, 6.0, 10.0, 0.0, 6.0}, stages({10.0, 8.0})}),
                Ints{1, 999, 3, 3, 225}}},
      {"53 within the ion", record(53, 7, {1, 0, 1, 0}, kMilneReals),
       Expected{1, 3, 13.0, 1,
                concat({kMilneScaled, {13.0, 13.0, 0.0, 10.0, 2.0, 6.0, 6.0, 10.0, 0.0, 6.0}, stages({10.0, 8.0})}),
                Ints{1, 3, 3, 224}}},
      {"49 with i[n-4] = 0 ends below the top", record(49, 7, {0, 0, 1, 0}, kMilneReals),
       Expected{1, 2, 13.0, 1,
                concat({kMilneScaled, {13.0, 13.0, 0.0, 10.0, 2.0, 6.0, 4.0, 3.0, 0.0, 6.0}, stages({3.0, 5.0})}),
                Ints{1, 999, 2, 3, 225}}},
      {"49 into the next ion", record(49, 7, {2, 0, 1, 0}, kMilneReals),
       Expected{1, 4, 13.0, 1,
                concat({kMilneScaled, {13.0, 13.0, 0.0, 10.0, 2.0, 6.0, 3.0, 20.0, 5.0, 3.0}, stages({0.0, 20.0})}),
                Ints{1, 999, 4, 2, 225}}},
      {"53 into the next ion adds its level energy", record(53, 7, {2, 0, 1, 0}, kMilneReals),
       Expected{1, 4, 18.0, 1,
                concat({kMilneScaled, {13.0, 18.0, 0.0, 10.0, 2.0, 6.0, 3.0, 20.0, 5.0, 3.0}, stages({0.0, 20.0})}),
                Ints{1, 4, 2, 224}}},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

TEST(ContinuumLowerers, MilneBoundLevelAboveTheSeriesLimit) {
  LoweringDatabase db(
      oxygen_with({record(49, 7, {1, 0, 2, 0}, kMilneReals), record(53, 7, {1, 0, 2, 0}, kMilneReals)}, 2));
  // Both records sit in ion 2, which has no ionization energy, and bind level 2, whose row energy
  // is 5. The threshold therefore comes out at -5.
  const LoweredRecord type49 = db.lower(11);
  // Type 49 keeps the negative threshold in the energy and in reals[4] and reals[5].
  EXPECT_EQ(type49.record.energy, -5.0);
  EXPECT_EQ(type49.reals[4], -5.0);
  EXPECT_EQ(type49.reals[5], -5.0);
  const LoweredRecord type53 = db.lower(12);
  // Type 53 clamps the record energy and reals[5] to 0, but reals[4] still holds -5.
  EXPECT_EQ(type53.record.energy, 0.0);
  EXPECT_EQ(type53.reals[4], -5.0);
  EXPECT_EQ(type53.reals[5], 0.0);
  // The ion-2 record is written with continuum index 2. With rate type 20, the failures below show
  // that no index exists and lowering stops.
  EXPECT_EQ(type53.record.continuum_index, 2);
}

// Record 11 is the last ion's record, so it has no next ion. Ion 2 has no level 5. Rate type 20
// maps to no continuum. Ion 1 has only three levels, so bound level 4 has no row.
TEST(ContinuumLowerers, MilneFailures) {
  const FailureCase cases[] = {
      {"last ion has no next ion", record(49, 7, {2, 0, 1, 0}, kMilneReals),
       "Type-49 record 11 has no next-ion destination", 2},
      {"next ion lacks the level", record(53, 7, {5, 0, 1, 0}, kMilneReals),
       "Type-53 record 6 lacks next-ion destination level"},
      {"no continuum number", record(53, 20, {1, 0, 1, 0}, kMilneReals),
       "Type-53 record 6 has no canonical continuum index"},
      {"bound level outside the ion", record(49, 20, {1, 0, 4, 0}, kMilneReals), "ATDB endpoint has no compact row"},
  };
  for (const FailureCase& c : cases) check_failure(c);

  // Record 6 is a type-49 record binding level 1. Record 7 is a type-53 record with i[0] = 0.
  LoweringDatabase db(
      oxygen_with({record(49, 7, {1, 0, 1, 0}, kMilneReals), record(53, 7, {0, 0, 3, 0}, kMilneReals)}));
  BinemisDamping cache;
  // Lowers one record against an edited layout, reusing the database's derived data and one
  // damping cache, and returns the failure text.
  auto fails = [&](const Layout& layout, int record) {
    return failure_text([&] { db.lower(record, layout, db.derived(), cache); });
  };
  // Each check starts from a fresh copy of the layout so that only its own edit is in force. Bound
  // level 1 must be in ion 1's level table and partition level 3 in its snapshot, and losing
  // either fails with the same message.
  Layout layout = db.layout();
  layout.level_tables[1].erase(1);
  EXPECT_EQ(fails(layout, 6), "Type-49 record 6 lacks literal bound/partition level");
  layout = db.layout();
  layout.snapshots[1].erase(3);
  EXPECT_EQ(fails(layout, 6), "Type-49 record 6 lacks literal bound/partition level");
  layout = db.layout();
  // A zero weight and a NaN weight are both rejected. The NaN check reuses the zero-edited copy,
  // so only the weight differs.
  layout.snapshots[1][3].weight = 0.0;
  EXPECT_EQ(fails(layout, 6), "Type-49 record 6 invalid Milne partition weight");
  layout.snapshots[1][3].weight = std::nan("");
  EXPECT_EQ(fails(layout, 6), "Type-49 record 6 invalid Milne partition weight");
  layout = db.layout();
  layout.level_tables[1].erase(2);  // record 7's destination, d = nlev - 1
  EXPECT_EQ(fails(layout, 7), "Type-53 record 7 lacks destination level");
}

TEST(ContinuumLowerers, StageScanUsesTheFirstIonOfEachStage) {
  // A third ion tagged 1 again adds nothing to stage 1; a fourth tagged 31
  // lies outside the scan.
  std::vector<FixtureRecord> records = oxygen_with({record(49, 7, {1, 0, 1, 0}, kMilneReals)});
  records.push_back(ovira_test::ion(1));
  records.push_back(ovira_test::level(1, 0.0, 1.0));
  records.push_back(ovira_test::level(2, 40.0, 1.0));
  records.push_back(ovira_test::level(3, 41.0, 1.0));
  records.push_back(ovira_test::ion(31));
  records.push_back(ovira_test::level(1, 0.0, 1.0));
  records.push_back(ovira_test::level(3, 42.0, 1.0));
  records.push_back(ovira_test::level(4, 43.0, 1.0));
  LoweringDatabase db(records);
  const LoweredRecord lowered = db.lower(6);
  // The last 30 reals are the stage scan. They match the plain case's stages({10.0, 8.0}), so the
  // two extra ions changed nothing, and ints[3] stays 3.
  const Reals scanned(lowered.reals.end() - 30, lowered.reals.end());
  EXPECT_EQ(scanned, stages({10.0, 8.0}));
  EXPECT_EQ(lowered.ints[3], 3);
}

// Types 52 and 59 take their energy 0.5 from r[0], and their integers start with the real count
// (6, 7 or 9). In these cases a record is closed once i[1] passes i[3] + 1: {2, 5, 1, 0} is
// closed, while {2, 4, 1, 3} is still open. A closed record lowers inert but still writes its
// payload, with 1.0 as its last real instead of the destination weight, e.g. 3.0 for destination 2
// of ion 1.
TEST(ContinuumLowerers, DestinationIndex) {
  const LoweringCase cases[] = {
      {"52 open", record(52, 20, {2, 0, 1, 0}, reals_n(6)),
       Expected{1, 4, 0.5, 1, concat({reals_n(6), {2.0, 3.0}}), Ints{6, 1, 0, 1, 4, 0, 0}}},
      {"59 open", record(59, 20, {2, 0, 1, 0}, reals_n(7)),
       Expected{1, 4, 0.5, 1, concat({reals_n(7), {2.0, 3.0}}), Ints{7, 1, 0, 1, 4, 0, 0}}},
      {"52 closed", record(52, 20, {2, 5, 1, 0}, reals_n(6)),
       Expected{0, 0, 0.0, 0, concat({reals_n(6), {2.0, 1.0}}), Ints{6, 1, 1, 1, 4, 0, 5}}},
      {"52 closed with b = 0", record(52, 20, {2, 5, 0, 0}, reals_n(6)),
       Expected{0, 0, 0.0, 0, concat({reals_n(6), {2.0, 1.0}}), Ints{6, 0, 1, 0, 4, 0, 5}}},
      {"52 open on the edge p + 1 = q", record(52, 20, {2, 4, 1, 3}, reals_n(6)),
       Expected{1, 4, 0.5, 1, concat({reals_n(6), {2.0, 3.0}}), Ints{6, 1, 0, 1, 4, 3, 4}}},
      {"52 with nine reals writes x = 0", record(52, 20, {2, 0, 1, 0}, reals_n(9)),
       Expected{1, 4, 0.5, 1, concat({reals_n(9), {2.0, 3.0}}), Ints{9, 0, 0, 1, 4, 0, 0}}},
      {"52 with a non-positive destination takes 1", record(52, 20, {-5, 0, 1, 0}, reals_n(6)),
       Expected{1, 1, 0.5, 1, concat({reals_n(6), {2.0, 2.0}}), Ints{6, 1, 0, 1, 1, 0, 0}}},
      {"59 past the element clamps the weight row", record(59, 20, {3, 0, 1, 0}, reals_n(6)),
       Expected{3, 8, 0.5, 1, concat({reals_n(6), {1.0, 7.0}}), Ints{6, 1, 0, 1, 6, 0, 0}}, 2},
  };
  for (const LoweringCase& c : cases) check_case(c);

  // An open record needs idest1, i[2], between 1 and nlev. 0 fails, and so does 4, since ion 1 has
  // three levels.
  const FailureCase failures[] = {
      {"open with b = 0", record(52, 20, {2, 0, 0, 0}, reals_n(6)), "Type-52 record 6 invalid idest1"},
      {"open with b above nlev", record(59, 20, {2, 0, 4, 0}, reals_n(6)), "Type-59 record 6 invalid idest1"},
  };
  for (const FailureCase& c : failures) check_failure(c);
}

TEST(ContinuumLowerers, DestinationWeightPastTheElement) {
  // Destination 5 from ion 1 reads its weight from ion 1's level 7, which lies past the element.
  LoweringDatabase db(oxygen_with({record(52, 20, {5, 0, 1, 0}, reals_n(6))}));
  BinemisDamping cache;
  Layout layout = db.layout();
  ovira_atdb_runtime::LevelValue beyond;
  beyond.weight = 11.0;
  // With only a level-table entry, its weight 11 is used.
  layout.level_tables[1][7] = beyond;
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).reals.back(), 11.0);
  beyond.weight = 9.0;
  // A snapshot entry for the same level takes precedence over the level table.
  layout.snapshots[1][7] = beyond;
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).reals.back(), 9.0);
  beyond.weight = -1.0;
  layout.snapshots[1][7] = beyond;
  // A negative weight is replaced by 1e-300.
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).reals.back(), 1e-300);
}

// Type 88 scales r[1] and r[3] by 1e-18, then appends the threshold and a second value. Ion 1
// takes its ionization energy 13. Ion 2 has none, so the threshold comes from its top level: 20 on
// row 6 minus 5 for bound level 2 on row 4 gives 15.
TEST(ContinuumLowerers, Type88) {
  const LoweringCase cases[] = {
      {"88 threshold from the ionization energy", record(88, 20, {9, 0, 1, 0}, reals_n(4)),
       Expected{1, 3, 13.0, 1, Reals{0.5, 1.5 * 1e-18, 2.5, 3.5 * 1e-18, 13.0, 0.0}, Ints{2, 1, 1, 9}}},
      {"88 with two integers", record(88, 20, {1, 0}, reals_n(5)),
       Expected{1, 3, 13.0, 1, Reals{0.5, 1.5 * 1e-18, 2.5, 3.5 * 1e-18, 4.5, 13.0, 0.0}, Ints{2, 1, 1, 3}}},
      {"88 threshold from the top level", record(88, 20, {2, 0}, reals_n(4)),
       Expected{4, 6, 15.0, 1, Reals{0.5, 1.5 * 1e-18, 2.5, 3.5 * 1e-18, 15.0, 5.0}, Ints{2, 2, 2, 4}}, 2},
  };
  for (const LoweringCase& c : cases) check_case(c);
  check_failure(
      {"bound level outside the ion", record(88, 20, {5, 0}, reals_n(4)), "ATDB endpoint has no compact row"});

  // Records 11 and 12 sit in ion 2 and bind its levels 1 and 3, on rows 3 and 5.
  LoweringDatabase db(oxygen_with({record(88, 20, {1, 0}, reals_n(4)), record(88, 20, {3, 0}, reals_n(4))}, 2));
  BinemisDamping cache;
  Layout layout = db.layout();
  layout.level_tables[2][4].energy = -1.0;  // no usable top level: |E(row 6) - E(row 3)|
  EXPECT_EQ(db.lower(11, layout, db.derived(), cache).record.energy, 1.0);
  layout = db.layout();
  layout.level_tables[2][3].ionization_energy = 2.0;  // below the level: 0
  EXPECT_EQ(db.lower(12, layout, db.derived(), cache).record.energy, 0.0);
  layout = db.layout();
  layout.level_tables[2][4].energy = 7.0;  // top below the bound level: 0
  EXPECT_EQ(db.lower(12, layout, db.derived(), cache).record.energy, 0.0);
  layout = db.layout();
  // Record 11's bound level is ion 2's level 1, so erasing it fails the lowering.
  layout.level_tables[2].erase(1);
  EXPECT_EQ(failure_text([&] { db.lower(11, layout, db.derived(), cache); }), "Type-88 record 11 lacks bound level");
}

TEST(ContinuumLowerers, Type88FallsBackToRowEnergies) {
  LoweringDatabase db(oxygen_with({record(88, 20, {2, 0}, reals_n(4))}, 2));
  BinemisDamping cache;
  Layout layout = db.layout();
  // An energy of -1 makes level 4 no usable top level. The row energies are read from the same
  // edited table.
  layout.level_tables[2][4].energy = -1.0;
  const LoweredRecord lowered = db.lower(11, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.energy, 6.0);  // |E(row 6) - E(row 4)| = |-1 - 5|
  EXPECT_EQ(lowered.reals[4], 6.0);
}

TEST(ContinuumLowerers, Type88SpecialRecords) {
  // Filler records put the continuum at record 39812 and 39854.
  std::vector<FixtureRecord> extra(39812 - kIon1Record + 1, record(26, 20));
  extra.back() = record(88, 20, {1, 0}, reals_n(4));
  // These 41 fillers fill records 39813 to 39853, so the next record is 39854.
  for (int k = 0; k < 41; ++k) extra.push_back(record(26, 20));
  extra.push_back(record(88, 20, {2, 0}, reals_n(4)));
  LoweringDatabase db(oxygen_with(extra));
  const LoweredRecord first = db.lower(39812);
  // These two record numbers get fixed thresholds instead of ion 1's 13, and ints[1] becomes 2
  // where a plain record writes 1.
  EXPECT_EQ(first.record.energy, 1521.5673489870824);
  EXPECT_EQ(first.ints, (Ints{2, 2, 1, 3}));
  EXPECT_EQ(first.reals[4], 1521.5673489870824);
  const LoweredRecord second = db.lower(39854);
  EXPECT_EQ(second.record.energy, 1885.3930248406186);
  EXPECT_EQ(second.ints, (Ints{2, 2, 2, 3}));
  // A type-26 filler lowers inert.
  EXPECT_EQ(db.lower(39853).record.active, 0);
}

TEST(ContinuumLowerers, Type99) {
  // Type 99 keeps its eight reals and appends 11 derived values, six 30-value stage blocks and the
  // ionization energy 13. Within the ion the energy is 10 and the destination is row 3. Into the
  // next ion it is 5 and row 4. The integers end in 226.
  const Reals within_tail = concat({{10.0, 10.0, 6.0, 0.0, 2.0, 10.0, 6.0, 10.0, 6.0, 0.0, 0.0},
                                    stages({0.0, 0.0}),
                                    stages({2.0, 1.0}),
                                    stages({10.0, 8.0}),
                                    stages({6.0, 5.0}),
                                    stages({10.0, 8.0}),
                                    stages({6.0, 5.0}),
                                    {13.0}});
  const Reals next_tail = concat({{15.0, 5.0, 3.0, 0.0, 2.0, 10.0, 6.0, 20.0, 7.0, 5.0, 3.0},
                                  stages({0.0, 0.0}),
                                  stages({2.0, 1.0}),
                                  stages({10.0, 8.0}),
                                  stages({6.0, 5.0}),
                                  stages({0.0, 20.0}),
                                  stages({0.0, 7.0}),
                                  {13.0}});
  const LoweringCase cases[] = {
      {"99 within the ion", record(99, 20, {1, 0, 1, 0}, reals_n(8)),
       Expected{1, 3, 10.0, 1, concat({reals_n(8), within_tail}), Ints{1, 0, 1, 0, 1, 3, 3, 3, 3, 3, 0, 226}}},
      {"99 into the next ion", record(99, 20, {2, 0, 1, 0}, reals_n(8)),
       Expected{1, 4, 5.0, 1, concat({reals_n(8), next_tail}), Ints{2, 0, 1, 0, 1, 3, 4, 3, 3, 2, 1, 226}}},
  };
  for (const LoweringCase& c : cases) check_case(c);

  // b0 above nlev - 1: rows from level 2, threshold from level 3.
  LoweringDatabase db(
      oxygen_with({record(99, 20, {1, 0, 3, 0}, reals_n(8)), record(99, 20, {0, 0, 1, 0}, reals_n(8))}));
  const LoweredRecord clamped = db.lower(6);
  EXPECT_EQ(clamped.record.lower_row, 2);
  EXPECT_EQ(clamped.record.upper_row, 3);
  EXPECT_EQ(clamped.record.energy, 7.0);
  EXPECT_EQ(clamped.reals.back(), 3.0);
  EXPECT_EQ(Ints(clamped.ints.begin() + 4, clamped.ints.begin() + 7), (Ints{2, 3, 3}));

  BinemisDamping cache;
  Layout layout = db.layout();
  // A NaN ionization energy and one of 10.05 both yield 0.1 as the last real.
  layout.level_tables[1][3].ionization_energy = std::nan("");
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).reals.back(), 0.1);
  layout.level_tables[1][3].ionization_energy = 10.05;
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).reals.back(), 0.1);
  layout = db.layout();
  // Level 3 is record 6's bound level, so erasing it fails the lowering.
  layout.level_tables[1].erase(3);
  EXPECT_EQ(failure_text([&] { db.lower(6, layout, db.derived(), cache); }),
            "Type-99 record 6 lacks literal bound/parent levels");
  layout = db.layout();
  layout.level_tables[1].erase(2);  // record 7's destination, d = nlev - 1
  EXPECT_EQ(failure_text([&] { db.lower(7, layout, db.derived(), cache); }),
            "Type-99 record 7 lacks destination level");
  // Record 11 belongs to the last ion, so it has no next ion.
  check_failure({"99 of the last ion past its top", record(99, 20, {2, 0, 1, 0}, reals_n(8)),
                 "Type-99 record 11 has no next-ion destination", 2});
  // Destination 5 asks for level 5 of ion 2, which has only levels 1 to 4.
  check_failure({"99 to a missing next-ion level", record(99, 20, {5, 0, 1, 0}, reals_n(8)),
                 "Type-99 record 6 lacks next-ion destination level"});
}

}  // namespace
}  // namespace lowering_test
