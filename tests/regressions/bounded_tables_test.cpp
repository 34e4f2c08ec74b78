// Databases whose header or payload values would size a table far beyond
// what the file holds. Each of these once made the lowering allocate
// gigabytes (or run out of time zeroing them); now they fail with a message
// or lower with tables sized by what the file really contains.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout/layout.hpp"
#include "ovira/lowering.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"
#include "support/opened_database.hpp"

namespace {

using ovira_atdb_runtime::Derived;
using ovira_test::element;
using ovira_test::FixtureRecord;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::pointers_of;
using ovira_test::record;

std::string lowering_error(const std::vector<FixtureRecord>& records) {
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), records);
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances[1] = 1.0;
  return ovira_test::failure_text(
      [&] { (void)ovira_atdb_runtime::lower_atdb_in_memory(dir.file("atdb.fits"), params); });
}

std::vector<FixtureRecord> hydrogen_with(FixtureRecord extra) {
  return {element(1), ion(1), level(1, 0.0, 2.0), level(2, 10.2, 8.0), std::move(extra)};
}

TEST(BoundedPointerTable, HugeRateTypeFailsBeforeSizingTheTables) {
  // Five records allow 2^24 + 5 * 256 entries; one ion makes 1 + 1 + 64 columns per rate type.
  const struct {
    int rate;
    const char* message;
  } cases[] = {
      {INT_MAX, "ATDB pointer table too large for the record count: 141733920768 entries, limit 16778496"},
      {1 << 30, "ATDB pointer table too large for the record count: 70866960450 entries, limit 16778496"},
      {20'000'000, "ATDB pointer table too large for the record count: 1320000066 entries, limit 16778496"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(lowering_error(hydrogen_with(record(1, c.rate))), c.message);
  }
}

TEST(BoundedPointerTable, RateTypesBelow256AlwaysFit) {
  std::vector<FixtureRecord> records{element(1)};
  for (int tag = 1; tag <= 40; ++tag) records.push_back(ion(tag));
  records.push_back(record(1, 255));
  const Derived d = pointers_of(records);
  EXPECT_EQ(d.max_rate_type, 255);
  ASSERT_EQ(d.type_ion_first_record.size(), 256u);
  EXPECT_EQ(d.type_ion_first_record[255][40], 42);
}

TEST(BoundedPointerTable, HugeLocalLevelKeepsTheSequenceToTheLevelRun) {
  const Derived d =
      pointers_of({element(1), ion(1), level(1, 0.0, 2.0), level(INT_MAX, 10.2, 8.0), record(1, 7, {0, INT_MAX, 0})});
  EXPECT_EQ(d.ion_level_count[1], INT_MAX);
  ASSERT_EQ(d.sequence_ion_level.size(), 3u);
  EXPECT_EQ(d.sequence_ion_level[1][1], 1);
  EXPECT_EQ(d.sequence_ion_level[2][1], 2);
  // The continuum still finds its level through the side map.
  EXPECT_EQ(d.record_level_continuum[4], 1);
}

TEST(BoundedPointerTable, ManyIonsTimesManyLevelsFails) {
  // 5000 consecutive level records and 5000 ions: 25 million sequence cells
  // for 10001 records.
  std::vector<FixtureRecord> records{element(1), ion(1)};
  for (int l = 1; l <= 5000; ++l) records.push_back(level(l, 0.0, 1.0));
  for (int tag = 2; tag <= 5000; ++tag) records.push_back(ion(tag));
  EXPECT_EQ(lowering_error(records),
            "ATDB pointer table too large for the record count: 25330065 entries, limit 19337472");
}

TEST(BoundedLayout, HugeLocalLevelFailsBeforeSizingTheCompactRows) {
  EXPECT_EQ(lowering_error({element(1), ion(1), level(1, 0.0, 2.0), level(1 << 30, 10.2, 8.0)}),
            "ATDB local levels need more compact rows than the database holds: 1073741824 rows, limit 65600");
}

TEST(BoundedLayout, SparseLocalLevelsWithinTheAllowanceStillLayOut) {
  // Levels 1 and 60000 of one ion: 60000 compact rows, most without a record.
  ovira_test::OpenedDatabase db({element(1), ion(1), level(1, 0.0, 2.0), level(60000, 10.2, 8.0)});
  const ovira_atdb_runtime::Layout layout = ovira_atdb_runtime::build_layout(db.reader, db.derived, 1, 0);
  EXPECT_EQ(layout.row_count, 60000);
}

TEST(BoundedStorageReservation, HugeRealCountFailsWhenReadNotWhenReserving) {
  FixtureRecord line = record(1, 4, {1, 2}, {1.0, 2.0});
  line.real_count = INT_MAX;
  EXPECT_EQ(lowering_error(hydrogen_with(line)), "read ATDB REALS record 5: cached packed-vector span exceeds payload");
}

}  // namespace
