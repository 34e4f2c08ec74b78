// Line, continuum and level identities built from a laid-out element.
#include <gtest/gtest.h>

#include <limits>

#include "assembly/assembly_fixture.hpp"
#include "assembly/global_level_number.hpp"
#include "assembly/identity_builders.hpp"
#include "lowering/lower_record.hpp"

namespace assembly_test {
namespace {

using namespace ovira_atdb_runtime;
using ovira_test::record;

// Only the energy is set; line identities fall back to it for the wavelength, and recorded
// continua fall back to it for the threshold.
LoweredRecord lowered_with_energy(double energy) {
  LoweredRecord lowered;
  lowered.record.energy = energy;
  return lowered;
}

// Records 6 and 7 are lines 1-2 and 1-3 of ion 1; records 8 to 11 its
// binemis chain (rate type 41): upper 3, upper 2, upper 2 again, and upper
// 3 with too few reals.
std::vector<FixtureRecord> with_binemis() {
  // Records 6 and 7 are lines, and records 8 to 11 form ion 1's binemis chain in the order the
  // comment above gives.
  return oxygen({line(1, 2), line(1, 3), record(86, 41, {1, 3}, {0.0, 0.0, 1.5, 2.5}),
                 record(86, 41, {1, 2}, {0.0, 0.0, 7.5, 8.5}), record(86, 41, {1, 2}, {0.0, 0.0, 9.5, 9.75}),
                 record(86, 41, {1, 3}, {0.0, 0.0, 4.5})});
}

struct LineCase {
  OpenedDatabase& db;
  Layout layout;

  // Each call gets a fresh BinemisIndex, so no cached walk carries over between builds.
  ovira_run_state::LineIdentityState build(std::vector<double> reals, std::vector<std::int64_t> ints,
                                           double energy = 0.0, int rec = kIon1Extra) {
    BinemisIndex binemis(db.reader, db.derived);
    return build_with(binemis, std::move(reals), std::move(ints), energy, rec);
  }

  ovira_run_state::LineIdentityState build_with(BinemisIndex& binemis, std::vector<double> reals,
                                                std::vector<std::int64_t> ints, double energy = 0.0,
                                                int rec = kIon1Extra) {
    // Builds for Z 8, ion 1 and ion 1's layout block. rec defaults to record 6, the first line,
    // and its header comes from the reader.
    return line_identity(db.reader, db.derived, layout, rec, db.reader.header(rec), 8, 1, block_for(layout, 1), reals,
                         ints, lowered_with_energy(energy), binemis);
  }
};

TEST(LineIdentity, WavelengthFromTheFirstRealElseFromTheEnergy) {
  OpenedDatabase db(oxygen({line(1, 2)}));
  LineCase c{db, db.layout()};
  // A negative first real gives its absolute value. Without reals the wavelength is
  // 12398.419843320025 divided by the energy, so energy 1 gives the constant itself, and zero or
  // negative energy gives 0.
  EXPECT_EQ(c.build({-1500.0, 0.5, 1.0e8}, {1, 2}, 3.0).wavelength, 1500.0);
  EXPECT_EQ(c.build({}, {1, 2}, 1.0).wavelength, 12398.419843320025);
  EXPECT_EQ(c.build({}, {1, 2}, 0.0).wavelength, 0.0);
  EXPECT_EQ(c.build({}, {1, 2}, -2.0).wavelength, 0.0);
}

TEST(LineIdentity, LevelsFromTheIntegers) {
  OpenedDatabase db(oxygen({line(1, 2)}));
  LineCase c{db, db.layout()};

  // Integers {2, 3} name lower level 2 and upper level 3, so the labels, energy and weight come
  // from the fixture's levels 2p and 3d.
  const auto full = c.build({1000.0, 0.5, 2.0e8}, {2, 3});
  EXPECT_EQ(full.line_number, 1);
  EXPECT_EQ(full.ion_label, "o_1");
  EXPECT_EQ(full.lower_label, "2p");
  EXPECT_EQ(full.upper_label, "3d");
  EXPECT_EQ(full.rate_type, 4);
  EXPECT_EQ(full.data_type, 50);
  EXPECT_EQ(full.atomic_mass, 15.9994);
  EXPECT_EQ(full.primary_value, 2.0e8);
  EXPECT_EQ(full.binemis_value, 0.0);
  EXPECT_EQ(full.record, kIon1Extra);
  EXPECT_EQ(full.lower_energy, 3.0);
  EXPECT_EQ(full.upper_weight, 6.0);
  EXPECT_EQ(full.lower_qn_first, 2);
  EXPECT_EQ(full.upper_qn_third, 3);  // the fixture's third integer is the local level

  // With a single integer the test expects lower level 1 and upper level 3, and with one real the
  // primary value is 0.
  const auto single = c.build({1000.0}, {2});
  EXPECT_EQ(single.lower_level, 1);
  EXPECT_EQ(single.upper_level, 3);
  EXPECT_EQ(single.lower_label, "2s2");
  EXPECT_EQ(single.primary_value, 0.0);

  // Ion 1 has no level 7, so every lower-level field stays zero or empty while upper level 2 still
  // resolves.
  const auto missing = c.build({1000.0, 0.5, 1.0}, {7, 2});
  EXPECT_EQ(missing.lower_level, 7);
  EXPECT_EQ(missing.lower_label, "");
  EXPECT_EQ(missing.lower_energy, 0.0);
  EXPECT_EQ(missing.lower_weight, 0.0);
  EXPECT_EQ(missing.lower_extra_real, 0.0);
  EXPECT_EQ(missing.lower_qn_first, 0);
  EXPECT_EQ(missing.lower_qn_second, 0);
  EXPECT_EQ(missing.lower_qn_third, 0);
  EXPECT_EQ(missing.upper_label, "2p");
}

// The first chain record matching the upper level wins. Upper 2 takes record 9's 7.5 and 8.5 and
// never reaches record 10, and upper 3 takes record 8. Upper 1 matches nothing, so binemis stays 0
// and the primary value is the line's third real.
TEST(LineIdentity, BinemisFirstMatchOnTheUpperLevel) {
  OpenedDatabase db(with_binemis());
  LineCase c{db, db.layout()};
  BinemisIndex shared(db.reader, db.derived);
  const auto to_2 = c.build_with(shared, {1000.0, 0.5, 1.0}, {1, 2});
  EXPECT_EQ(to_2.binemis_value, 7.5);
  EXPECT_EQ(to_2.primary_value, 8.5);
  const auto to_3 = c.build_with(shared, {1000.0, 0.5, 1.0}, {1, 3}, 0.0, kIon1Extra + 1);
  EXPECT_EQ(to_3.binemis_value, 1.5);
  EXPECT_EQ(to_3.primary_value, 2.5);
  const auto to_1 = c.build_with(shared, {1000.0, 0.5, 1.0}, {2, 1});
  EXPECT_EQ(to_1.binemis_value, 0.0);
  EXPECT_EQ(to_1.primary_value, 1.0);
}

TEST(LineIdentity, BinemisChainFailuresReachOnlyLinesWithoutAnEarlierMatch) {
  // first is record 8, the head of the binemis chain.
  const int first = kIon1Extra + 2;
  {
    OpenedDatabase db(with_binemis());
    // Record 8 links to itself. Upper 3 matches on record 8 before the link is followed, while
    // upper 2 must follow it and fails, through either a shared or a fresh index.
    db.derived.record_next[first] = first;
    LineCase c{db, db.layout()};
    BinemisIndex shared(db.reader, db.derived);
    EXPECT_EQ(c.build_with(shared, {1.0, 0.5, 1.0}, {1, 3}).binemis_value, 1.5);
    EXPECT_EQ(failure_text([&] {
                c.build_with(shared, {1.0, 0.5, 1.0}, {1, 2});
              }),
              "Type-86 binemis record self-cycle");
    EXPECT_EQ(failure_text([&] { c.build({1.0, 0.5, 1.0}, {1, 2}); }), "Type-86 binemis record self-cycle");
  }
  {
    OpenedDatabase db(with_binemis());
    // Record 11 links back to record 8, closing a loop. Upper 5 matches nothing and runs into the
    // cycle. Upper 2 still finds record 9 after that failure on the same shared index.
    db.derived.record_next[first + 3] = first;
    LineCase c{db, db.layout()};
    BinemisIndex shared(db.reader, db.derived);
    EXPECT_EQ(failure_text([&] { c.build_with(shared, {1.0, 0.5, 1.0}, {1, 5}); }), "Type-86 binemis record cycle");
    EXPECT_EQ(c.build_with(shared, {1.0, 0.5, 1.0}, {1, 2}).binemis_value, 7.5);
  }
}

// Record 6 is a continuum (rate type 7) from ion 1's level 2.
struct ContinuumCase {
  // Record 6 has data and rate type 7, with integers {5, 2, 9} and four reals.
  OpenedDatabase db{oxygen({record(7, 7, {5, 2, 9}, {1.0, 2.0, 3.0, 4.0})})};
  Layout layout = db.layout();

  ovira_run_state::RrcIdentityState recorded(std::vector<std::int64_t> ints, double energy = 7.25) {
    // A recorded continuum takes its number from the pointer table and may fall back to the
    // lowered energy; a listed one is given number 4 and has no energy to fall back on.
    return record_continuum_identity(db.derived, layout, kIon1Extra, db.reader.header(kIon1Extra), 1,
                                     block_for(layout, 1), ints, lowered_with_energy(energy));
  }
  ovira_run_state::RrcIdentityState listed(std::vector<std::int64_t> ints) {
    return listed_continuum_identity(db.derived, layout, 4, kIon1Extra, db.reader.header(kIon1Extra), 1,
                                     block_for(layout, 1), ints);
  }
};

TEST(ContinuumIdentity, LevelAndTargetFromTheIntegers) {
  ContinuumCase c;
  // With three integers the second is the local level. Threshold 10 is level 2's ionization energy
  // 13 minus its energy 3.
  const auto three = c.recorded({5, 2, 9});
  EXPECT_EQ(three.continuum_number, 1);
  EXPECT_EQ(three.local_level, 2);
  EXPECT_EQ(three.target_level, 0);
  EXPECT_EQ(three.level_number, 2);
  EXPECT_EQ(three.threshold_energy, 10.0);
  EXPECT_EQ(three.level_label, "2p");
  EXPECT_EQ(three.ion_label, "o_1");
  EXPECT_EQ(three.continuum_kind, "continuum");
  EXPECT_EQ(three.rate_type, 7);
  EXPECT_EQ(three.record, kIon1Extra);

  // With five integers the local level is the fourth, 3, and the target adds the second minus one:
  // 3 + 2 - 1 = 4. A negative second integer gives target 0.
  const auto five = c.recorded({1, 2, 0, 3, 0});
  EXPECT_EQ(five.local_level, 3);
  EXPECT_EQ(five.target_level, 3 + 2 - 1);
  EXPECT_EQ(c.recorded({1, -2, 0, 3, 0}).target_level, 0);
  // One integer or none leaves the local level at 1.
  EXPECT_EQ(c.recorded({4}).local_level, 1);
  EXPECT_EQ(c.recorded({}).local_level, 1);

  const auto listed = c.listed({5, 2, 9});
  EXPECT_EQ(listed.continuum_number, 4);
  EXPECT_EQ(listed.threshold_energy, 10.0);
}

TEST(ContinuumIdentity, ThresholdFallbacks) {
  ContinuumCase c;
  // No level 9: the lowered energy, or 0 for a listed continuum.
  const auto missing = c.recorded({0, 9, 0});
  EXPECT_EQ(missing.threshold_energy, 7.25);
  EXPECT_EQ(missing.level_number, 0);
  EXPECT_EQ(missing.level_label, "");
  EXPECT_EQ(c.listed({0, 9, 0}).threshold_energy, 0.0);

  auto records = oxygen({record(7, 7, {5, 2, 9}, {1.0, 2.0, 3.0, 4.0})});
  // records[4] is level 3: index 0 is the element, 1 the ion, then levels 1 to 3.
  records[4].reals[3] = std::numeric_limits<double>::infinity();  // level 3's ionization energy
  OpenedDatabase db(records);
  const Layout layout = db.layout();
  const auto& header = db.reader.header(kIon1Extra);
  EXPECT_EQ(record_continuum_identity(db.derived, layout, kIon1Extra, header, 1, block_for(layout, 1),
                                      std::vector<std::int64_t>{0, 3, 0}, lowered_with_energy(7.25))
                .threshold_energy,
            7.25);
  EXPECT_EQ(listed_continuum_identity(db.derived, layout, 1, kIon1Extra, header, 1, block_for(layout, 1),
                                      std::vector<std::int64_t>{0, 3, 0})
                .threshold_energy,
            0.0);
}

TEST(GlobalLevelNumber, SequencePositionThenLevelRecordThenNone) {
  OpenedDatabase db(oxygen({line(1, 2)}));
  const Layout layout = db.layout();
  // Ion 1's level 2 is global level 2 and ion 2's level 1 is global level 4, following the
  // fixture's global numbering.
  EXPECT_EQ(global_level_number(db.derived, 1, 2, nullptr), 2);
  EXPECT_EQ(global_level_number(db.derived, 2, 1, nullptr), 4);
  const LevelValue* ion2_level2 = find_level(layout, 2, 2);
  ASSERT_NE(ion2_level2, nullptr);
  // When the sequence position fails (ion 1 has no level 9, and there is no ion 0), the given
  // level record decides: ion 2's level 2 is global level 5.
  EXPECT_EQ(global_level_number(db.derived, 1, 9, ion2_level2), 5);
  EXPECT_EQ(global_level_number(db.derived, 0, 1, ion2_level2), 5);
  // With neither a sequence position nor a level record, the result is 0.
  EXPECT_EQ(global_level_number(db.derived, 2, 3, nullptr), 0);  // ion 2 has two levels
  EXPECT_EQ(global_level_number(db.derived, 1, 0, nullptr), 0);
}

}  // namespace
}  // namespace assembly_test
