// Databases whose structure the pointer table rejects, one change each.
#include <gtest/gtest.h>

#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_test::element;
using ovira_test::FixtureRecord;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::record;

// Builds a record with rate type `rate_type` whose integers are {0, local_level, 0}, so the local
// level sits in the second integer; the leading 50 is passed through unchanged.
FixtureRecord at_level(int rate_type, int local_level) {
  return record(50, rate_type, {0, local_level, 0});
}

// Each call writes the records into its own temporary directory, so no case sees another's file.
// Only build_pointers runs inside failure_text: open() is outside it, so every case must open
// cleanly and any message returned comes from building the pointer table.
std::string pointer_failure(const std::vector<FixtureRecord>& records) {
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), records);
  ovira_atdb_runtime::AtdbReader reader(dir.file("atdb.fits"));
  reader.open();
  return ovira_test::failure_text([&] { ovira_atdb_runtime::build_pointers(reader); });
}

TEST(PointerTableErrors, OneChangeOneMessage) {
  // A good ion block: levels 1..2, a continuum at level 2, a line.
  const std::vector<FixtureRecord> good{element(8),         ion(1),         level(1, 0.0, 1.0),
                                        level(2, 1.0, 3.0), at_level(7, 2), record(1, 4)};
  // The cases below each differ from this block by one change, so each message can be tied to that
  // change alone.
  ASSERT_EQ(pointer_failure(good), ovira_test::kNoFailure);
  FixtureRecord bad_ion = ion(1);
  // Integer pointer 100 lies beyond the integers payload, so reading record 2 (this ion) fails in
  // the reader while build_pointers walks the records.
  bad_ion.integer_pointer = 100;
  struct Case {
    const char* name;
    std::vector<FixtureRecord> records;
    std::string message;
  };
  // Reading of the cases: another ion's levels do not count, because the second ion has only local
  // level 1. record(13, 13, {2}) and record(1, 7) carry fewer than two integers, so they have no
  // local level. Two levels both numbered 1 overflow a highest local level of 1. Records out of
  // the order element, ion, levels, continua, lines all end in a count mismatch.
  const std::vector<Case> cases = {
      {"continuum at a missing local level",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), at_level(7, 5), record(1, 4)},
       "ATDB continuum references missing local level"},
      {"continuum at a level of another ion",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), ion(2), level(1, 0.0, 1.0), at_level(7, 2)},
       "ATDB continuum references missing local level"},
      {"level record without local level",
       {element(8), ion(1), level(1, 0.0, 1.0), record(13, 13, {2}), at_level(7, 2), record(1, 4)},
       "ATDB level record lacks local level"},
      {"continuum without local level",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), record(1, 7), record(1, 4)},
       "ATDB level record lacks local level"},
      {"more levels than the highest local level",
       {element(8), ion(1), level(1, 0.0, 1.0), level(1, 1.0, 3.0), at_level(7, 1), record(1, 4)},
       "ATDB local level dimension exceeded"},
      {"negative rate type",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), record(1, -2)},
       "ATDB rate outside pointer table"},
      {"continuum of rate 7 after rate 1",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), at_level(1, 2), at_level(7, 2)},
       "ATDB pointer construction count mismatch"},
      {"line after a grouped run",
       {element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 3.0), record(1, 4), record(1, 6), record(1, 4)},
       "ATDB pointer construction count mismatch"},
      {"level after a line",
       {element(8), ion(1), level(1, 0.0, 1.0), record(1, 4), level(2, 1.0, 3.0)},
       "ATDB pointer construction count mismatch"},
      {"ion before any element",
       {ion(1), element(8), ion(2), level(1, 0.0, 1.0)},
       "ATDB pointer construction count mismatch"},
      {"ion integers outside the payload",
       {element(8), bad_ion, level(1, 0.0, 1.0)},
       "read ATDB INTEGERS record 2: cached packed-vector span exceeds payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE puts the case name in any failure, and EXPECT_EQ lets the loop go on through
    // the remaining cases.
    EXPECT_EQ(pointer_failure(c.records), c.message);
  }
}

}  // namespace
