// Every table form the writer produces reads back as the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"
#include "writer/fits_file_edits.hpp"

namespace {

using ovira_reader_test::expect_reads_back;
using ovira_reader_test::sample_records;
using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;
using ovira_test::FixtureRecord;

struct FormCase {
  const char* name;
  AtdbWriterOptions options;
};

AtdbWriterOptions fixed(std::int64_t repeat) {
  // Gives all four tables the same form, with `repeat` as the row size.
  return AtdbWriterOptions{}.all_tables(ColumnForm::fixed_repeat, repeat);
}

AtdbWriterOptions variable(std::int64_t row_size) {
  return AtdbWriterOptions{}.all_tables(ColumnForm::variable_length, row_size);
}

std::vector<FormCase> form_cases() {
  std::vector<FormCase> cases;
  cases.push_back({"fixed repeat 1", fixed(1)});
  // 70 pointer values and the other payloads do not divide evenly by 3, so last rows carry
  // padding.
  cases.push_back({"fixed repeat 3, last rows padded", fixed(3)});
  cases.push_back({"fixed repeat 10, pointers one record per row", fixed(10)});
  cases.push_back({"fixed repeat larger than every table", fixed(64)});
  cases.push_back({"variable-length rows of 4", variable(4)});
  AtdbWriterOptions ragged = variable(5);
  // The listed lengths set the first rows (0 makes an empty row); the rest use the row size of 5.
  // A record's values can then straddle rows.
  ragged.pointers.row_lengths = {0, 7, 0, 0, 13, 1};
  ragged.reals.row_lengths = {0, 1, 0, 3, 2};
  ragged.integers.row_lengths = {3, 0, 6};
  ragged.chars.row_lengths = {0, 0, 2, 9};
  cases.push_back({"variable-length with empty rows and records across rows", ragged});
  AtdbWriterOptions mixed = fixed(7);
  // REALS is variable-length while the other tables stay fixed at repeat 7, except CHARS at repeat
  // 1.
  mixed.reals = ragged.reals;
  mixed.reals.form = ColumnForm::variable_length;
  mixed.chars.repeat = 1;
  cases.push_back({"fixed and variable-length tables mixed", mixed});
  AtdbWriterOptions extra = fixed(2);
  // The extra columns sit beside the data column, and the reader reads only that one.
  extra.pointers.extra_columns = 2;
  extra.reals.extra_columns = 1;
  extra.integers = ragged.integers;
  extra.integers.form = ColumnForm::variable_length;
  extra.integers.extra_columns = 3;
  cases.push_back({"extra columns ignored", extra});
  // Without LENGTH the padding of a last POINTERS row would count: 70
  // values in rows of 5 leave none.
  AtdbWriterOptions no_length = fixed(5);
  no_length.write_length = false;
  cases.push_back({"LENGTH absent", no_length});
  AtdbWriterOptions zero_length = fixed(1);
  zero_length.length = 0;
  cases.push_back({"LENGTH 0 behaves as absent", zero_length});
  AtdbWriterOptions negative_length = variable(6);
  negative_length.pointers.wide_descriptors = true;
  negative_length.length = -4;
  cases.push_back({"LENGTH negative behaves as absent", negative_length});
  AtdbWriterOptions converted = fixed(2);
  // Values are stored as 16-bit integers or single-precision floats, and the reader converts them
  // back; the test requires the sample values to survive that storage unchanged.
  converted.integers.stored_type = 'I';
  converted.reals.stored_type = 'E';
  converted.chars.stored_type = 'I';
  cases.push_back({"16-bit integers, single-precision reals, 16-bit characters", converted});
  return cases;
}

TEST(ReaderForms, EveryFormReadsBackTheSameRecords) {
  for (const FormCase& form : form_cases()) {
    SCOPED_TRACE(form.name);
    ovira_test::TempDir dir;
    const auto path = dir.file("atdb.fits");
    ovira_test::write_atdb(path, sample_records(), form.options);
    expect_reads_back(path, sample_records());
  }
}

// Moves the rows of a variable-length table with 'Q' descriptors and no
// further columns so that the heap holds them in the order `place` gives
// (it maps the row count to the row indices in heap order), and points each
// descriptor at its row's new place. `elements` values of `width` bytes were
// written in rows of `row_size`.
using HeapOrder = std::function<std::vector<std::int64_t>(std::int64_t rows)>;

void move_heap_rows(const std::filesystem::path& path, int hdu, std::int64_t elements, std::int64_t row_size,
                    std::int64_t width, const HeapOrder& place) {
  // Rows are ceil(elements / row_size): for example, 70 values in rows of 3 give 24 rows, the last
  // holding 1.
  const std::int64_t rows = (elements + row_size - 1) / row_size;
  const std::int64_t data = ovira_atdb_writer::hdu_data_offset(path, hdu);
  // Each row holds only a 16-byte 'Q' descriptor, so the heap begins right after the rows.
  const std::int64_t heap = data + rows * 16;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> stored(static_cast<std::size_t>(elements * width));
  file.seekg(heap);
  file.read(stored.data(), static_cast<std::streamsize>(stored.size()));
  std::vector<char> moved;
  // Rows are appended to the new heap in the order `place` gives, and each row's descriptor offset
  // is set to where the row now starts. The counts are untouched.
  for (const std::int64_t row : place(rows)) {
    const std::int64_t first = row * row_size * width;
    // The last row is clipped to the remaining elements.
    const std::int64_t last = std::min(elements, (row + 1) * row_size) * width;
    std::uint64_t offset = moved.size();
    moved.insert(moved.end(), stored.begin() + first, stored.begin() + last);
    char big_endian[8];
    // Writes the offset big-endian, lowest byte at index 7, as FITS stores it.
    for (int k = 7; k >= 0; --k, offset >>= 8) big_endian[k] = static_cast<char>(offset & 0xFF);
    // The +8 skips the count and lands on the offset half of the descriptor.
    file.seekp(data + row * 16 + 8);
    file.write(big_endian, 8);
  }
  file.seekp(heap);
  // The heap keeps its total size; only the order of the rows within it changes.
  file.write(moved.data(), static_cast<std::streamsize>(moved.size()));
}

TEST(ReaderForms, RowsStoredOutOfOrderInTheHeapReadBackTheSame) {
  const auto reversed = [](std::int64_t rows) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(rows));
    for (std::int64_t k = 0; k < rows; ++k) order[static_cast<std::size_t>(k)] = rows - 1 - k;
    return order;
  };
  // Every row but the last in order, after the last: the order breaks only
  // at the last row.
  const auto last_first = [](std::int64_t rows) {
    std::vector<std::int64_t> order{rows - 1};
    for (std::int64_t k = 0; k + 1 < rows; ++k) order.push_back(k);
    return order;
  };
  for (const HeapOrder& place : {HeapOrder(reversed), HeapOrder(last_first)}) {
    AtdbWriterOptions options = variable(3);
    options.pointers.wide_descriptors = true;
    options.reals.wide_descriptors = true;
    ovira_test::TempDir dir;
    const auto path = dir.file("atdb.fits");
    ovira_test::write_atdb(path, sample_records(), options);
    const auto packed = ovira_test::pack_records(sample_records());
    // HDU 2 is POINTERS and HDU 3 is REALS, both with 8-byte elements.
    move_heap_rows(path, 2, static_cast<std::int64_t>(packed.pointers.size()), 3, 8, place);
    move_heap_rows(path, 3, static_cast<std::int64_t>(packed.reals.size()), 3, 8, place);
    expect_reads_back(path, sample_records());
  }
}

TEST(ReaderForms, ThirtyTwoBitPointersAreConverted) {
  std::vector<FixtureRecord> records = sample_records();
  // Removing the last sample record keeps every pointer value within 32 bits.
  records.pop_back();                   // its count needs more than 32 bits
  // 2147483647 is the largest signed 32-bit value.
  records[5].record_word = 2147483647;  // the largest value 'J' stores
  for (AtdbWriterOptions options : {fixed(1), variable(3)}) {
    options.pointers.stored_type = 'J';
    ovira_test::TempDir dir;
    ovira_test::write_atdb(dir.file("atdb.fits"), records, options);
    expect_reads_back(dir.file("atdb.fits"), records);
  }
}

TEST(ReaderForms, TablesWithoutExtnameAreFoundAtHdusTwoToFive) {
  AtdbWriterOptions options;
  for (auto* table : {&options.pointers, &options.reals, &options.integers, &options.chars}) {
    // Without EXTNAME, the tables are taken by position, HDUs 2 to 5.
    table->extname = false;
  }
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), sample_records(), options);
  ovira_atdb_runtime::AtdbReader reader(dir.file("atdb.fits"));
  reader.open();
  EXPECT_EQ(reader.pointers_hdu(), 2);
  EXPECT_EQ(reader.reals_hdu(), 3);
  EXPECT_EQ(reader.integers_hdu(), 4);
  EXPECT_EQ(reader.chars_hdu(), 5);
  expect_reads_back(dir.file("atdb.fits"), sample_records());
}

TEST(ReaderForms, NamedTablesAreFoundByNameBeforeTheFallback) {
  // Without POINTERS' EXTNAME, HDU 2 is taken; REALS is found by its name.
  AtdbWriterOptions options;
  options.pointers.extname = false;
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), sample_records(), options);
  ovira_atdb_runtime::AtdbReader reader(dir.file("atdb.fits"));
  reader.open();
  EXPECT_EQ(reader.pointers_hdu(), 2);
  EXPECT_EQ(reader.reals_hdu(), 3);
  // The second argument is returned when no HDU has the name: CHARS is found at 5, and NOSUCH
  // gives back 4.
  EXPECT_EQ(reader.find_hdu("CHARS", 2), 5);
  EXPECT_EQ(reader.find_hdu("NOSUCH", 4), 4);
}

TEST(ReaderForms, LengthSmallerThanTheTableUsesTheFirstRecords) {
  const std::vector<FixtureRecord> records = sample_records();
  AtdbWriterOptions options;
  options.length = 3;
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), records, options);
  // LENGTH 3 caps the records at 3; later POINTERS values are not read as records.
  expect_reads_back(dir.file("atdb.fits"), {records.begin(), records.begin() + 3});
}

TEST(ReaderForms, PointersWithoutLengthGiveOneRecordPerTenValues) {
  ovira_test::PackedAtdb packed;
  for (int k = 0; k < 30; ++k) {
    // Each group of 10 holds k in its first four values and 0 in the rest. Record 3 (k = 20..29)
    // thus has values 20, 21, 22 and 23.
    packed.pointers.push_back(k % 10 < 4 ? k : 0);
  }
  AtdbWriterOptions options;
  options.write_length = false;
  ovira_test::TempDir dir;
  // Each packed column gets one value, since a column with no rows is refused.
  packed.reals = {1.0};
  packed.integers = {1};
  packed.chars = {'x'};
  ovira_atdb_writer::write_atdb_fits(dir.file("atdb.fits"), packed, options);
  ovira_atdb_runtime::AtdbReader filled(dir.file("atdb.fits"));
  filled.open();
  // Without LENGTH, 30 values give 30 / 10 = 3 records.
  ASSERT_EQ(filled.record_count(), 3);
  EXPECT_EQ(filled.header(3).record_word, 20);
  // record_word is the first value of record 3 (20), and record_flag is its fourth (23).
  EXPECT_EQ(filled.header(3).record_flag, 23);
}

}  // namespace
