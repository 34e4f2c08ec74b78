// The opening steps on their own: column layouts, row and packed lengths,
// and the streaming writer's chunking seen through them.
#include <gtest/gtest.h>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;

TEST(ColumnLayout, FixedAndVariableLengthColumns) {
  AtdbWriterOptions options;
  options.pointers.repeat = 4;  // 70 values in 18 rows
  options.reals.form = ColumnForm::variable_length;
  options.reals.repeat = 5;
  options.reals.row_lengths = {0, 2, 0};  // then rows of 5: 12 reals in all
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), ovira_reader_test::sample_records(), options);
  AtdbReader reader(dir.file("atdb.fits"));
  reader.open();

  const AtdbReader::ColumnLayout pointers = reader.column_layout(reader.pointers_hdu());
  EXPECT_EQ(pointers.type_code, 81);  // TLONGLONG
  EXPECT_EQ(pointers.repeat, 4);
  EXPECT_EQ(pointers.width, 8);
  EXPECT_EQ(pointers.table_rows, 18);
  EXPECT_FALSE(pointers.variable_length);
  EXPECT_EQ(reader.row_element_count(reader.pointers_hdu(), pointers, 18), 4);
  EXPECT_EQ(reader.column_element_count(reader.pointers_hdu(), pointers), 72);

  const AtdbReader::ColumnLayout reals = reader.column_layout(reader.reals_hdu());
  EXPECT_EQ(reals.type_code, -82);  // variable-length TDOUBLE
  EXPECT_EQ(reals.table_rows, 5);
  EXPECT_TRUE(reals.variable_length);
  std::vector<std::int64_t> lengths;
  for (std::int64_t row = 1; row <= reals.table_rows; ++row) {
    lengths.push_back(reader.row_element_count(reader.reals_hdu(), reals, row));
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{0, 2, 0, 5, 5}));
  EXPECT_EQ(reader.column_element_count(reader.reals_hdu(), reals), 12);
  AtdbReader::ColumnLayout no_rows = reals;
  no_rows.table_rows = 0;
  EXPECT_EQ(reader.column_element_count(reader.reals_hdu(), no_rows), 0);
}

TEST(StreamingWriter, SmallChunksGiveTheSameFileAsOneCall) {
  const ovira_test::PackedAtdb packed = ovira_test::pack_records(ovira_reader_test::sample_records());
  AtdbWriterOptions options;
  options.pointers.repeat = 3;
  options.integers.form = ColumnForm::variable_length;
  options.integers.repeat = 4;
  options.integers.row_lengths = {0, 5, 0, 0, 1};
  options.chars.form = ColumnForm::variable_length;
  options.chars.repeat = 7;
  ovira_test::TempDir dir;
  {
    ovira_atdb_writer::AtdbFitsWriter writer(dir.file("streamed.fits"), options);
    writer.begin_table(ovira_test::AtdbTable::pointers);
    for (std::size_t k = 0; k < packed.pointers.size(); k += 3) {
      writer.append(std::span(packed.pointers).subspan(k, std::min<std::size_t>(3, packed.pointers.size() - k)));
    }
    writer.begin_table(ovira_test::AtdbTable::reals);
    writer.append(std::span(packed.reals));
    writer.begin_table(ovira_test::AtdbTable::integers);
    for (const std::int64_t value : packed.integers) {
      writer.append(std::span(&value, 1));
    }
    writer.begin_table(ovira_test::AtdbTable::chars);
    writer.append(std::span(packed.chars).first(2));
    writer.append(std::span(packed.chars).subspan(2));
    writer.close();
  }
  ovira_atdb_writer::write_atdb_fits(dir.file("whole.fits"), packed, options);
  ovira_reader_test::expect_reads_back(dir.file("streamed.fits"), ovira_reader_test::sample_records());
  AtdbReader streamed(dir.file("streamed.fits"));
  AtdbReader whole(dir.file("whole.fits"));
  streamed.open();
  whole.open();
  for (const int hdu : {2, 3, 4, 5}) {
    SCOPED_TRACE(hdu);
    const auto a = streamed.column_layout(hdu);
    const auto b = whole.column_layout(hdu);
    EXPECT_EQ(a.table_rows, b.table_rows);
    for (std::int64_t row = 1; row <= a.table_rows; ++row) {
      EXPECT_EQ(streamed.row_element_count(hdu, a, row), whole.row_element_count(hdu, b, row));
    }
  }
}

}  // namespace
