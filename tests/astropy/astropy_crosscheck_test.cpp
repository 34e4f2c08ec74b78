// Databases written by astropy read exactly like the same records written by
// the project's writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::FixtureRecord;

std::vector<FixtureRecord> crosscheck_records() {
  using ovira_test::record;
  // The integers include a negative and 2^50, which need 64 bits, and the reals include 1/3, a
  // tiny negative and a large value, so only an exact round trip passes.
  FixtureRecord line = record(40, 4, {2, 1, -7, std::int64_t{1} << 50}, {1.0 / 3.0, -2.5e-17, 6.02214076e23});
  // A negative record word and a non-zero flag check that header fields other than types and
  // counts survive.
  line.record_word = -99;
  line.record_flag = 5;
  // Tab, CR and LF check that the characters pass through byte for byte.
  line.chars = "\t2s 2S - 2p 2P\r\n";
  // A record with no payload at all.
  FixtureRecord bare = record(0, 30);
  bare.record_word = 7;
  return {ovira_test::element(26),
          ovira_test::ion(14, "fe xiv"),
          ovira_test::level(1, 0.0, 2.0, "3p 2P1/2"),
          ovira_test::level(2, 2.3402, 4.0, "3p 2P3/2", 0.1, 392.2, 3, 1),
          line,
          bare,
          record(41, 1, {0, 2, 0}, {1.5e-18, 2.0})};
}

// The text handed to the Python script has one line per packed array. Reals use %.17g, which
// round-trips any double exactly, and the characters are written as two hex digits each, so
// whitespace bytes survive the line format.
void write_packed_text(const std::filesystem::path& path, const ovira_test::PackedAtdb& packed) {
  std::ofstream out(path);
  out << "pointers";
  for (const auto v : packed.pointers) out << ' ' << v;
  out << "\nreals";
  char buffer[40];
  for (const double v : packed.reals) {
    std::snprintf(buffer, sizeof buffer, " %.17g", v);
    out << buffer;
  }
  out << "\nintegers";
  for (const auto v : packed.integers) out << ' ' << v;
  out << "\nchars ";
  for (const auto c : packed.chars) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out << buffer;
  }
  out << '\n';
}

void expect_same_database(const std::filesystem::path& ours, const std::filesystem::path& theirs) {
  AtdbReader a(ours);
  AtdbReader b(theirs);
  a.open();
  b.open();
  // Records are numbered from 1, so the loop runs from 1 through record_count inclusive.
  ASSERT_EQ(a.record_count(), b.record_count());
  for (int r = 1; r <= a.record_count(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const auto& ha = a.header(r);
    const auto& hb = b.header(r);
    EXPECT_EQ(ha.record_word, hb.record_word);
    EXPECT_EQ(ha.data_type, hb.data_type);
    EXPECT_EQ(ha.rate_type, hb.rate_type);
    EXPECT_EQ(ha.record_flag, hb.record_flag);
    EXPECT_EQ(ha.real_count, hb.real_count);
    EXPECT_EQ(ha.integer_count, hb.integer_count);
    EXPECT_EQ(ha.char_count, hb.char_count);
    EXPECT_EQ(ha.real_pointer, hb.real_pointer);
    EXPECT_EQ(ha.integer_pointer, hb.integer_pointer);
    EXPECT_EQ(ha.char_pointer, hb.char_pointer);
    EXPECT_EQ(a.reals(r), b.reals(r));
    EXPECT_EQ(a.ints(r), b.ints(r));
    EXPECT_EQ(a.chars(r), b.chars(r));
  }
}

TEST(AstropyCrosscheck, AstropyFilesReadLikeOurs) {
  const std::vector<FixtureRecord> records = crosscheck_records();
  ovira_test::TempDir dir;
  write_packed_text(dir.file("packed.txt"), ovira_test::pack_records(records));
  // The script reads packed.txt and writes astropy_fixed.fits and astropy_varlen.fits into the
  // directory; a non-zero exit stops the test.
  const std::string command = std::string("/usr/bin/python3 ") + OVIRA_SOURCE_DIR +
                              "/tests/astropy/write_astropy_fixtures.py " + dir.file("packed.txt").string() + " " +
                              dir.path().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  ovira_test::write_atdb(dir.file("ours_fixed.fits"), records);
  ovira_test::AtdbWriterOptions variable;
  variable.all_tables(ovira_test::ColumnForm::variable_length, 2);
  variable.write_length = false;
  ovira_test::write_atdb(dir.file("ours_varlen.fits"), records, variable);
  {
    SCOPED_TRACE("fixed");
    expect_same_database(dir.file("ours_fixed.fits"), dir.file("astropy_fixed.fits"));
  }
  {
    SCOPED_TRACE("variable length");
    expect_same_database(dir.file("ours_varlen.fits"), dir.file("astropy_varlen.fits"));
  }
  // The values themselves, not only agreement.
  AtdbReader theirs(dir.file("astropy_varlen.fits"));
  theirs.open();
  // Record 5 is records[4], the line record, because reader records count from 1.
  EXPECT_EQ(theirs.reals(5), records[4].reals);
  EXPECT_EQ(theirs.ints(5), records[4].ints);
  EXPECT_EQ(theirs.chars(5), records[4].chars);
  EXPECT_EQ(theirs.local_level(7), 2);
}

}  // namespace
