// The pointer table of small databases: chains, parents and numberings.
#include <gtest/gtest.h>

#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_atdb_runtime::Derived;
using ovira_test::element;
using ovira_test::FixtureRecord;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::pointers_of;
using ovira_test::record;
using V = std::vector<std::int32_t>;

// A continuum or line record whose local level is `local_level`.
FixtureRecord at_level(int rate_type, int local_level) {
  // The local level is the second of the three integers; the first and third are zero.
  return record(50, rate_type, {0, local_level, 0});
}

// Records 1..15: one element, two ions of levels 1..3, each with a
// continuum of rate type 7 at local level 2 and two lines of rate type 4.
std::vector<FixtureRecord> two_ions() {
  std::vector<FixtureRecord> records{element(8)};
  for (int tag : {1, 2}) {
    records.push_back(ion(tag));
    for (int l : {1, 2, 3}) {
      records.push_back(level(l, 0.5 * l, 2.0));
    }
    records.push_back(at_level(7, 2));
    records.push_back(record(40, 4, {1, 2}));
    records.push_back(record(40, 4, {2, 3}));
  }
  return records;
}

TEST(PointerTable, TwoIonsWithLevelsContinuaAndLines) {
  const Derived d = pointers_of(two_ions());
  // No rate type here exceeds 102, so 102 is what the table reports; a rate-150 record in a later
  // test raises it.
  EXPECT_EQ(d.max_rate_type, 102);
  EXPECT_EQ(d.element_count, 1);
  EXPECT_EQ(d.ion_count, 2);
  EXPECT_EQ(d.level_count, 6);
  EXPECT_EQ(d.line_count, 4);
  EXPECT_EQ(d.continuum_count, 2);
  // All per-record vectors are indexed by record number with slot 0 unused. An element's parent is
  // 0, an ion's parent is its element (1), and every level, continuum and line has its ion (2 or
  // 9) as parent.
  EXPECT_EQ(d.record_parent, (V{0, 0, 1, 2, 2, 2, 2, 2, 2, 1, 9, 9, 9, 9, 9, 9}));
  // Each record links to the next record of the same rate type, crossing ions, and 0 ends a chain.
  // For example, level 5 (the last of the first ion) links to level 10, and continuum 6 links to
  // continuum 13.
  EXPECT_EQ(d.record_next, (V{0, 0, 9, 4, 5, 10, 13, 8, 14, 0, 11, 12, 0, 0, 15, 0}));
  // Lines and continua are numbered 1, 2, … in record order, and their other entries are 0.
  EXPECT_EQ(d.record_line, (V{0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 3, 4}));
  EXPECT_EQ(d.record_continuum, (V{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
  // Keyed by the record of the level a continuum sits on: records 4 and 11 are local level 2 of
  // each ion and map to continua 1 and 2.
  EXPECT_EQ(d.record_level_continuum, (V{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(d.line_record, (V{0, 7, 8, 14, 15}));
  EXPECT_EQ(d.continuum_record, (V{0, 6, 13}));
  // Global levels 1–6 map to local levels 1–3 in each ion; level_record and record_level are
  // inverses of each other.
  EXPECT_EQ(d.level_sequence, (V{0, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(d.ion_level_count, (V{0, 3, 3}));
  EXPECT_EQ(d.level_record, (V{0, 3, 4, 5, 10, 11, 12}));
  EXPECT_EQ(d.record_level, (V{0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0}));
  EXPECT_EQ(d.element_record, (V{0, 1}));
  EXPECT_EQ(d.ion_record, (V{0, 2, 9}));
  EXPECT_EQ(d.ion_z, (V{0, 8, 8}));
  EXPECT_EQ(d.ion_tag, (V{0, 1, 2}));
  // Row l holds, for each ion, the global number of its local level l. The table has highest local
  // level + 1 rows, so 4 here; for example, local level 2 of ion 2 is global level 5.
  ASSERT_EQ(d.sequence_ion_level.size(), 4u);
  EXPECT_EQ(d.sequence_ion_level[0], (V{0, 0, 0}));
  EXPECT_EQ(d.sequence_ion_level[2], (V{0, 2, 5}));
  EXPECT_EQ(d.sequence_ion_level[3], (V{0, 3, 6}));
  // Per-type vectors have max_rate_type + 1 entries, so 103.
  ASSERT_EQ(d.type_first_record.size(), 103u);
  ASSERT_EQ(d.type_ion_first_record.size(), 103u);
  // The first record of each rate type: 11 is the element, 12 the ion, 13 the first level, 7 the
  // first continuum and 4 the first line.
  EXPECT_EQ(d.type_first_record[11], 1);
  EXPECT_EQ(d.type_first_record[12], 2);
  EXPECT_EQ(d.type_first_record[13], 3);
  EXPECT_EQ(d.type_first_record[7], 6);
  EXPECT_EQ(d.type_first_record[4], 7);
  // Indexed [type][ion]: the first record of that type within each ion. Element and ion types stay
  // 0 in every ion slot.
  EXPECT_EQ(d.type_ion_first_record[13], (V{0, 3, 10}));
  EXPECT_EQ(d.type_ion_first_record[7], (V{0, 6, 13}));
  EXPECT_EQ(d.type_ion_first_record[4], (V{0, 7, 14}));
  EXPECT_EQ(d.type_ion_first_record[11], (V{0, 0, 0}));
  EXPECT_EQ(d.type_ion_first_record[12], (V{0, 0, 0}));
}

TEST(PointerTable, EmptyDatabase) {
  ovira_test::TempDir dir;
  // The file does not exist and open() is never called; build_pointers still returns a table with
  // only the index-0 entries.
  AtdbReader reader(dir.file("never-opened.fits"));
  const Derived d = ovira_atdb_runtime::build_pointers(reader);
  EXPECT_EQ(d.max_rate_type, 102);
  EXPECT_EQ(d.ion_count + d.element_count + d.level_count + d.line_count + d.continuum_count, 0);
  EXPECT_EQ(d.record_parent, V{0});
  EXPECT_EQ(d.type_first_record.size(), 103u);
  EXPECT_EQ(d.sequence_ion_level, std::vector<V>(2, V{0}));
}

TEST(PointerTable, RateTypeZeroEndsTheWalk) {
  // record(0, 0) at position 4 stops the walk. Records 5 and 6 keep parent 0 and rate 30 gets no
  // first record. The element count still reaches 2, but the second element's entry in
  // element_record stays 0.
  const Derived d = pointers_of({element(1), ion(1), level(1, 0.0, 2.0), record(0, 0), record(9, 30), element(2)});
  EXPECT_EQ(d.element_count, 2);
  EXPECT_EQ(d.element_record, (V{0, 1, 0}));
  EXPECT_EQ(d.type_first_record[30], 0);
  EXPECT_EQ(d.record_parent, (V{0, 0, 1, 2, 0, 0, 0}));
}

TEST(PointerTable, ElementsWithoutIonsOrIntegers) {
  FixtureRecord bare_element = record(11, 11);
  FixtureRecord bare_ion = record(12, 12);
  // Records: 1 rate 30, 2 element(6), 3 bare element, 4 bare ion, 5 level, 6 rate 31, 7
  // element(26), 8 ion 4. The bare element and ion carry no integers, and the test pins Z 2 and
  // tag 1 for the bare ion.
  const Derived d = pointers_of({record(9, 30), element(6), bare_element, bare_ion, level(1, 0.0, 1.0), record(9, 31),
                                 element(26), ion(4, "fe iv")});
  // The element chain 2 → 3 → 7 skips the ion and level records between elements.
  EXPECT_EQ(d.element_record, (V{0, 2, 3, 7}));
  EXPECT_EQ(d.record_next[2], 3);
  EXPECT_EQ(d.record_next[3], 7);
  EXPECT_EQ(d.ion_z, (V{0, 2, 26}));
  EXPECT_EQ(d.ion_tag, (V{0, 1, 4}));
  EXPECT_EQ(d.record_parent[1], 0);  // before the first element: skipped
  EXPECT_EQ(d.record_parent[6], 4);  // a further rate of the ion
  EXPECT_EQ(d.type_ion_first_record[31], (V{0, 6, 0}));
}

TEST(PointerTable, RunsAndRemainingRecordsOfAnIon) {
  // Continua 7 then 1, lines 4, 9, 14, grouped 6 and 40, then remaining
  // records (rate 30 twice around a late grouped 6, and rate 150).
  const Derived d =
      pointers_of({element(7), ion(2), level(1, 0.0, 1.0), level(2, 1.0, 3.0), at_level(7, 1), at_level(1, 2),
                   at_level(1, 1), record(1, 4), record(1, 9), record(1, 14), record(1, 6), record(1, 6), record(1, 40),
                   record(1, 30), record(1, 6), record(1, 30), record(1, 150)});
  // The rate-150 record at record 17 raises max_rate_type above 102, so the per-type vectors grow
  // to 151 entries.
  EXPECT_EQ(d.max_rate_type, 150);
  EXPECT_EQ(d.type_first_record.size(), 151u);
  // Records 5, 6 and 7 are continua: one of rate 7, then two of rate 1. Level 1 (record 3) has
  // continua 1 and 3, and the later one, 3, is kept.
  EXPECT_EQ(d.continuum_record, (V{0, 5, 6, 7}));
  EXPECT_EQ(d.record_level_continuum[3], 3);  // the last continuum at level 1
  EXPECT_EQ(d.record_level_continuum[4], 2);
  // Rate types 4, 9 and 14 (records 8–10) are lines; rate 6 and the later types are not.
  EXPECT_EQ(d.line_record, (V{0, 8, 9, 10}));
  EXPECT_EQ(d.record_next[11], 12);
  // Records 11 and 12 form a run of rate 6. Record 15, the same type after rates 40 and 30, is
  // appended to that chain, and records 14 and 16 chain rate 30.
  EXPECT_EQ(d.record_next[12], 15);  // the late grouped record joins the chain
  EXPECT_EQ(d.record_next[14], 16);
  EXPECT_EQ(d.type_ion_first_record[30][1], 14);
  EXPECT_EQ(d.type_ion_first_record[150][1], 17);
  EXPECT_EQ(d.record_parent[17], 2);
  EXPECT_EQ(d.record_next[17], 0);
}

TEST(PointerTable, ContinuaOfRateOneBeforeRateSevenAreRecognised) {
  const Derived d = pointers_of({element(2), ion(1), level(1, 0.0, 1.0), at_level(1, 1), at_level(1, 1)});
  // Rate-1 continua need no rate-7 continuum before them. Level 1 has continua 1 and 2, and keeps
  // the later one, 2.
  EXPECT_EQ(d.continuum_record, (V{0, 4, 5}));
  EXPECT_EQ(d.record_level_continuum[3], 2);
}

}  // namespace
