// Record collection over the rate-type chains of active ions, on pointer
// tables bent to model chains that meet or loop.
#include <gtest/gtest.h>

#include "assembly/assembly_fixture.hpp"
#include "assembly/record_collection.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::collect_records;
using ovira_test::record;

// Records 6 (continuum, rate type 7), 7 (line, rate type 4), 8 (rate type 5).
std::vector<FixtureRecord> three_chains() {
  return oxygen({record(7, 7, {2, 0}, {1.0, 2.0, 3.0, 4.0}), line(1, 2), record(24, 5)});
}

TEST(RecordCollection, RecordsReachedTwiceAreCollectedOnceInRecordOrder) {
  OpenedDatabase db(three_chains());
  db.derived.record_next[7] = 6;  // the line chain runs on into the continuum
  const auto collection = collect_records(db.reader, db.derived, {8});
  EXPECT_EQ(collection.records_by_z.at(8), (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(collection.unsupported_types, (std::set<std::int32_t>{24}));
}

TEST(RecordCollection, InactiveElementsAreNotWalked) {
  OpenedDatabase db(three_chains());
  db.derived.record_next[7] = 7;
  const auto collection = collect_records(db.reader, db.derived, {1, 26});
  EXPECT_TRUE(collection.records_by_z.empty());
  EXPECT_TRUE(collection.unsupported_types.empty());
}

TEST(RecordCollection, LoopingChainsFail) {
  OpenedDatabase db(three_chains());
  db.derived.record_next[7] = 7;
  EXPECT_EQ(failure_text([&] { collect_records(db.reader, db.derived, {8}); }), "ATDB record self-cycle");
  db.derived.record_next[7] = 6;
  db.derived.record_next[6] = 7;
  EXPECT_EQ(failure_text([&] { collect_records(db.reader, db.derived, {8}); }), "ATDB record cycle");
}

}  // namespace
}  // namespace assembly_test
