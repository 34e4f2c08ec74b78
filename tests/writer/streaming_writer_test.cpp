// The streaming writer: a table written in chunks of any size gives the file
// that one whole write gives, as the reader sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"

namespace {

using ovira_atdb_runtime::AtdbReader;
using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;

// The same packed records are written twice, once in chunks through AtdbFitsWriter and once by a
// single write_atdb_fits call, and the reader must see identical tables.
TEST(StreamingWriter, SmallChunksGiveTheSameFileAsOneCall) {
  const ovira_test::PackedAtdb packed = ovira_test::pack_records(ovira_reader_test::sample_records());
  AtdbWriterOptions options;
  options.pointers.repeat = 3;
  options.integers.form = ColumnForm::variable_length;
  options.integers.repeat = 4;
  // Explicit row lengths for the variable-length integer column, some of them zero, so the chunks
  // meet empty rows.
  options.integers.row_lengths = {0, 5, 0, 0, 1};
  options.chars.form = ColumnForm::variable_length;
  options.chars.repeat = 7;
  ovira_test::TempDir dir;
  {
    ovira_atdb_writer::AtdbFitsWriter writer(dir.file("streamed.fits"), options);
    writer.begin_table(ovira_test::AtdbTable::pointers);
    // Chunks of three, with a shorter last one: ten pointers would go as 3, 3, 3, 1.
    for (std::size_t k = 0; k < packed.pointers.size(); k += 3) {
      writer.append(std::span(packed.pointers).subspan(k, std::min<std::size_t>(3, packed.pointers.size() - k)));
    }
    writer.begin_table(ovira_test::AtdbTable::reals);
    writer.append(std::span(packed.reals));
    writer.begin_table(ovira_test::AtdbTable::integers);
    // One integer per call, the smallest possible chunk.
    for (const std::int64_t value : packed.integers) {
      writer.append(std::span(&value, 1));
    }
    writer.begin_table(ovira_test::AtdbTable::chars);
    // The chars are split after their second value.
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
  // For each of HDUs 2 to 5, the row count and every row's element count must match.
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
