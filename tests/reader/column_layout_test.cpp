// The opening steps on their own: column layouts, row and packed lengths.
#include <gtest/gtest.h>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;

TEST(ColumnLayout, FixedAndVariableLengthColumns) {
  AtdbWriterOptions options;
  // 70 values at 4 per row need ceil(70/4) = 18 rows, with the last row padded by 2.
  options.pointers.repeat = 4;  // 70 values in 18 rows
  options.reals.form = ColumnForm::variable_length;
  options.reals.repeat = 5;
  options.reals.row_lengths = {0, 2, 0};  // then rows of 5: 12 reals in all
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), ovira_reader_test::sample_records(), options);
  AtdbReader reader(dir.file("atdb.fits"));
  reader.open();

  const AtdbReader::ColumnLayout pointers = reader.column_layout(reader.pointers_hdu());
  // cfitsio type code for 64-bit integers; width is 8 bytes per element.
  EXPECT_EQ(pointers.type_code, 81);  // TLONGLONG
  EXPECT_EQ(pointers.repeat, 4);
  EXPECT_EQ(pointers.width, 8);
  EXPECT_EQ(pointers.table_rows, 18);
  EXPECT_FALSE(pointers.variable_length);
  // A fixed column reports the full repeat for every row, the padded last one included. The column
  // total is therefore 18 × 4 = 72, not the 70 values written.
  EXPECT_EQ(reader.row_element_count(reader.pointers_hdu(), pointers, 18), 4);
  EXPECT_EQ(reader.column_element_count(reader.pointers_hdu(), pointers), 72);

  const AtdbReader::ColumnLayout reals = reader.column_layout(reader.reals_hdu());
  // The negative code marks the column as variable-length.
  EXPECT_EQ(reals.type_code, -82);  // variable-length TDOUBLE
  // The listed row lengths come first, then rows of the repeat: 0 + 2 + 0 + 5 + 5 = 12 reals in 5
  // rows.
  EXPECT_EQ(reals.table_rows, 5);
  EXPECT_TRUE(reals.variable_length);
  std::vector<std::int64_t> lengths;
  for (std::int64_t row = 1; row <= reals.table_rows; ++row) {
    lengths.push_back(reader.row_element_count(reader.reals_hdu(), reals, row));
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{0, 2, 0, 5, 5}));
  EXPECT_EQ(reader.column_element_count(reader.reals_hdu(), reals), 12);
  AtdbReader::ColumnLayout no_rows = reals;
  // With no rows the element count is 0, whatever the column's lengths.
  no_rows.table_rows = 0;
  EXPECT_EQ(reader.column_element_count(reader.reals_hdu(), no_rows), 0);
}

}  // namespace
