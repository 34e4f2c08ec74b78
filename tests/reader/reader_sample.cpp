/*
 * Builds a seven-record sample covering each payload shape, and checks that an opened AtdbReader
 * returns the header fields and payloads the fixture packed for every record. The expected counts
 * and pointers come from the fixture's packed pointer table, ten 64-bit values per record. So the
 * check follows the packing rather than the FixtureRecord fields.
 */
#include "reader_sample.hpp"

#include <gtest/gtest.h>

#include "reader/atdb_reader.hpp"

namespace ovira_reader_test {

using ovira_test::FixtureRecord;

std::vector<FixtureRecord> sample_records() {
  FixtureRecord line = ovira_test::record(40, 4, {2, 1, 7, 0}, {1.25, -0.5, 3.0e8});
  line.record_word = 4102;
  line.record_flag = -3;
  line.chars = "  2p-3s \r\n";
  FixtureRecord empty = ovira_test::record(0, 40);
  // A record word above 2^32 must come back whole, because the header check compares it with no
  // narrowing.
  empty.record_word = (std::int64_t{1} << 40) + 5;
  // Counts keep their low 32 bits only: 2^32 is an empty payload whatever
  // its pointer.
  FixtureRecord wide = ovira_test::record(21, 6, {9}, {0.75});
  wide.real_count = std::int64_t{1} << 32;
  wide.real_pointer = -7;
  return {ovira_test::element(8),
          ovira_test::ion(3, "o iii"),
          ovira_test::level(1, 0.0, 5.0, "2s2 2p2 3P"),
          ovira_test::level(2, 2.5, 0.0, "", 0.125, 54.875, 2, 1),
          line,
          empty,
          wide};
}

void expect_reads_back(const std::filesystem::path& path, const std::vector<FixtureRecord>& records) {
  ovira_atdb_runtime::AtdbReader reader(path);
  reader.open();
  ASSERT_EQ(reader.record_count(), static_cast<int>(records.size()));
  ASSERT_EQ(reader.header_count(), records.size() + 1);
  const ovira_test::PackedAtdb packed = ovira_test::pack_records(records);
  for (int r = 1; r <= reader.record_count(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const FixtureRecord& expected = records[static_cast<std::size_t>(r - 1)];
    // Entries 4 to 6 of a record's ten are the counts, compared after narrowing to 32 bits;
    // entries 7 to 9 are the pointers, compared at full width.
    const std::int64_t* raw = packed.pointers.data() + 10 * (r - 1);
    const ovira_atdb_runtime::AtdbRecordHeader& h = reader.header(r);
    EXPECT_EQ(h.record_word, expected.record_word);
    EXPECT_EQ(h.data_type, expected.data_type);
    EXPECT_EQ(h.rate_type, expected.rate_type);
    EXPECT_EQ(h.record_flag, expected.record_flag);
    EXPECT_EQ(h.real_count, static_cast<std::int32_t>(raw[4]));
    EXPECT_EQ(h.integer_count, static_cast<std::int32_t>(raw[5]));
    EXPECT_EQ(h.char_count, static_cast<std::int32_t>(raw[6]));
    EXPECT_EQ(h.real_pointer, raw[7]);
    EXPECT_EQ(h.integer_pointer, raw[8]);
    EXPECT_EQ(h.char_pointer, raw[9]);
    // The wide record's count narrows to 0, so its 0.75 is not expected back and its reals must
    // read as empty.
    if (h.real_count != 0) {
      EXPECT_EQ(reader.reals(r), expected.reals);
    } else {
      EXPECT_TRUE(reader.reals(r).empty());
    }
    EXPECT_EQ(reader.ints(r), expected.ints);
    EXPECT_EQ(reader.chars(r), expected.chars);
  }
}

}  // namespace ovira_reader_test
