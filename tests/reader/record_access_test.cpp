// Record accessors: range, pointer and span checks, local levels, trim.
#include <gtest/gtest.h>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::FixtureRecord;

using ovira_test::failure_text;

// Writes the given records to atdb.fits in a fresh temporary directory and opens a reader on it;
// each test calls open once before using reader_.
class RecordAccess : public ::testing::Test {
 protected:
  void open(const std::vector<FixtureRecord>& records) {
    ovira_test::write_atdb(dir_.file("atdb.fits"), records);
    reader_ = std::make_unique<AtdbReader>(dir_.file("atdb.fits"));
    reader_->open();
  }

  ovira_test::TempDir dir_;
  std::unique_ptr<AtdbReader> reader_;
};

// Record numbers are one-based, so 0, -1 and one past the count all fail with the same message
// from every accessor, views and local_level included.
TEST_F(RecordAccess, RecordNumbersOutsideOneToNFail) {
  open(ovira_reader_test::sample_records());
  const int n = reader_->record_count();
  for (const int record : {0, -1, n + 1}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(failure_text([&] { reader_->header(record); }), "ATDB record outside range");
    EXPECT_EQ(failure_text([&] { reader_->reals(record); }), "ATDB record outside range");
    EXPECT_EQ(failure_text([&] { reader_->ints_view(record); }), "ATDB record outside range");
    EXPECT_EQ(failure_text([&] { reader_->chars(record); }), "ATDB record outside range");
    EXPECT_EQ(failure_text([&] { reader_->local_level(record); }), "ATDB record outside range");
  }
}

TEST_F(RecordAccess, SpansAreCheckedAgainstTheCachedPayload) {
  // Six reals in all: records 2 to 4 point into and past them.
  FixtureRecord reals = ovira_test::record(1, 30, {}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  // Pointers are one-based: count 1 at pointer 6 reads the sixth real, 6.0. Pointer 7 starts past
  // the end, and count 3 from pointer 5 would need reals 5 to 7.
  FixtureRecord last_real = ovira_test::record(1, 30);
  last_real.real_count = 1;
  last_real.real_pointer = 6;
  FixtureRecord one_past = last_real;
  one_past.real_pointer = 7;
  FixtureRecord too_long = ovira_test::record(1, 30);
  too_long.real_count = 3;
  too_long.real_pointer = 5;
  FixtureRecord far_ints = ovira_test::record(1, 30, {4});
  // A pointer at the int64 maximum, and a count of 2^31-1 for two characters, must both fail as
  // spans past the payload rather than overflow.
  far_ints.integer_pointer = std::numeric_limits<std::int64_t>::max();
  FixtureRecord far_chars = ovira_test::record(1, 30);
  far_chars.chars = "ab";
  far_chars.char_count = 2147483647;
  open({reals, last_real, one_past, too_long, far_ints, far_chars});
  EXPECT_EQ(reader_->reals(2), std::vector<double>{6.0});
  EXPECT_EQ(failure_text([&] { reader_->reals(3); }),
            "read ATDB REALS record 3: cached packed-vector span exceeds payload");
  EXPECT_EQ(failure_text([&] { reader_->reals_view(4); }),
            "read ATDB REALS record 4: cached packed-vector span exceeds payload");
  EXPECT_EQ(failure_text([&] { reader_->ints(5); }),
            "read ATDB INTEGERS record 5: cached packed-vector span exceeds payload");
  EXPECT_EQ(failure_text([&] { reader_->chars_view(6); }),
            "read ATDB CHARS record 6: cached packed-vector span exceeds payload");
  EXPECT_TRUE(reader_->ints(1).empty());
}

TEST_F(RecordAccess, EmptyPayloadIgnoresItsPointer) {
  FixtureRecord record = ovira_test::record(1, 30, {3});
  // With zero counts, the reals and chars pointers (here -9 and 0) are never checked, and the
  // results are just empty.
  record.real_pointer = -9;
  record.char_pointer = 0;
  open({record});
  EXPECT_TRUE(reader_->reals(1).empty());
  EXPECT_TRUE(reader_->reals_view(1).empty());
  EXPECT_EQ(reader_->chars(1), "");
}

TEST_F(RecordAccess, LocalLevelIsTheSecondToLastIntegerInItsLow32Bits) {
  // The local level is the second-to-last integer: {5,7,9} gives 7, {4} has none and fails, and
  // (3<<32)+12 keeps its low 32 bits, 12. The fixture's level record yields its level number, 6.
  open({ovira_test::record(13, 13, {5, 7, 9}), ovira_test::record(13, 13, {4}),
        ovira_test::record(13, 13, {(std::int64_t{3} << 32) + 12, 0}), ovira_test::level(6, 1.0, 2.0)});
  EXPECT_EQ(reader_->local_level(1), 7);
  EXPECT_EQ(failure_text([&] { reader_->local_level(2); }), "ATDB level record lacks local level");
  EXPECT_EQ(reader_->local_level(3), 12);
  EXPECT_EQ(reader_->local_level(4), 6);
}

// Each view must hold the same values as the copy of the same record, across all sample records,
// the empty ones included.
TEST_F(RecordAccess, ViewsShowTheSameValuesAsCopies) {
  open(ovira_reader_test::sample_records());
  for (int r = 1; r <= reader_->record_count(); ++r) {
    const auto reals = reader_->reals_view(r);
    const auto ints = reader_->ints_view(r);
    EXPECT_EQ(std::vector<double>(reals.begin(), reals.end()), reader_->reals(r));
    EXPECT_EQ(std::vector<std::int64_t>(ints.begin(), ints.end()), reader_->ints(r));
    EXPECT_EQ(std::string(reader_->chars_view(r)), reader_->chars(r));
  }
}

// Only space, tab, CR and LF are stripped, at either end; inner blanks stay, and vertical tab and
// form feed are kept.
TEST(Trim, BlanksTabsAndLineEndsGoAtBothEndsOnly) {
  EXPECT_EQ(ovira_atdb_runtime::trim("  2p4 3P\r\n"), "2p4 3P");
  EXPECT_EQ(ovira_atdb_runtime::trim("\t \n\t "), "");
  EXPECT_EQ(ovira_atdb_runtime::trim(""), "");
  EXPECT_EQ(ovira_atdb_runtime::trim("o iii"), "o iii");
  EXPECT_EQ(ovira_atdb_runtime::trim("\vx\f"), "\vx\f");
}

}  // namespace
