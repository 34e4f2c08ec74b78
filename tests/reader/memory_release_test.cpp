// Releasing the memory of records already used: later records read as
// before without a restore, and a read of a released record restores
// everything in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::FixtureRecord;

// Enough records that the headers and payloads of the first ones fill many pages.
std::vector<FixtureRecord> many_records() {
  std::vector<FixtureRecord> records;
  for (int k = 0; k < 6000; ++k) {
    std::vector<double> reals(64);
    for (std::size_t j = 0; j < reals.size(); ++j) reals[j] = k + 0.001 * static_cast<double>(j) + 0.5;
    FixtureRecord r = ovira_test::record(50, 4, {k + 1, 2 * k + 3}, reals);
    r.record_word = 1000 + k;
    r.chars = "label " + std::to_string(k);
    records.push_back(r);
  }
  return records;
}

struct Snapshot {
  ovira_atdb_runtime::AtdbRecordHeader header;
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
  std::string chars;
};

Snapshot snapshot(const AtdbReader& reader, int record) {
  return {reader.header(record), reader.reals(record), reader.ints(record), reader.chars(record)};
}

void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.header.record_word, b.header.record_word);
  EXPECT_EQ(a.header.real_pointer, b.header.real_pointer);
  EXPECT_EQ(a.header.integer_count, b.header.integer_count);
  EXPECT_EQ(a.reals, b.reals);
  EXPECT_EQ(a.ints, b.ints);
  EXPECT_EQ(a.chars, b.chars);
}

class MemoryRelease : public ::testing::Test {
 protected:
  void open(const std::vector<FixtureRecord>& records) {
    ovira_test::write_atdb(dir_.file("atdb.fits"), records);
    reader_ = std::make_unique<AtdbReader>(dir_.file("atdb.fits"));
    reader_->open();
    for (int record = 1; record <= reader_->record_count(); ++record) before_.push_back(snapshot(*reader_, record));
  }

  void expect_records_from(int first) {
    for (int record = first; record <= reader_->record_count(); ++record) {
      SCOPED_TRACE(record);
      expect_same(snapshot(*reader_, record), before_[static_cast<std::size_t>(record - 1)]);
    }
  }

  ovira_test::TempDir dir_;
  std::unique_ptr<AtdbReader> reader_;
  std::vector<Snapshot> before_;
};

TEST_F(MemoryRelease, LaterRecordsNeedNoRestoreAndAReleasedOneRestoresAll) {
  open(many_records());
  reader_->release_before(4000);
  EXPECT_EQ(reader_->released_before(), 4000);
  expect_records_from(4000);
  EXPECT_EQ(reader_->released_before(), 4000);

  expect_records_from(1);
  EXPECT_EQ(reader_->released_before(), 1);
  // After a restore the reader keeps everything.
  reader_->release_before(5000);
  EXPECT_EQ(reader_->released_before(), 1);
  expect_records_from(1);
}

TEST_F(MemoryRelease, PayloadsOutOfRecordOrderStayResident) {
  // The last record reads the reals and integers of the first.
  auto records = many_records();
  records.back().real_pointer = 1;
  records.back().integer_pointer = 1;
  open(records);
  reader_->release_before(4000);
  expect_records_from(4000);
  EXPECT_EQ(reader_->released_before(), 4000);
  EXPECT_EQ(reader_->reals(6000), before_.front().reals);
}

}  // namespace
