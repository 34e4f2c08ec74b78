/*
 * Reads the full contents of the four ATDB tables. An AtdbReader is opened first to find the four
 * HDUs, then a separate read-only handle moves to each one. For each table it reads the row count,
 * the length keyword and every column. A column's cfitsio type code decides whether its values are
 * read as int64, read as float64, or not read. row_starts holds, for each row, the offset of its
 * first value in the flat values vector, plus a final entry holding the total.
 */
#include "ovira/atdb_tables.hpp"

#include <cstdlib>
#include <string>

#include "fits/fits_calls.hpp"
#include "format/atdb_format.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// cfitsio type codes (fitsio.h) of the columns read as numbers.
constexpr int kFloatCodes[] = {42, 82};                                // E, D
constexpr int kIntegerCodes[] = {11, 12, 20, 21, 30, 31, 40, 41, 81};  // B, S, U, I, V, J, K and their aliases

// A linear membership test over a fixed array of codes.
template <std::size_t N>
bool one_of(int code, const int (&codes)[N]) {
  for (const int c : codes) {
    if (c == code) return true;
  }
  return false;
}

// Each fixed row holds repeat values: 3 rows with repeat 2 give starts {0, 2, 4, 6}.
std::vector<std::int64_t> fixed_row_starts(std::int64_t rows, std::int64_t repeat) {
  std::vector<std::int64_t> starts(static_cast<std::size_t>(rows) + 1);
  for (std::size_t r = 0; r < starts.size(); ++r) starts[r] = static_cast<std::int64_t>(r) * repeat;
  return starts;
}

std::vector<std::int64_t> variable_row_starts(FitsFile& file, int column, std::int64_t rows,
                                              const std::string& context) {
  std::vector<std::int64_t> lengths(static_cast<std::size_t>(rows));
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(rows));
  // Only the per-row lengths are used; the heap offsets are read but ignored. With zero rows the
  // call is skipped and starts stays {0}.
  if (rows > 0) fits::read_descriptors(file, column, 1, rows, lengths.data(), offsets.data(), context);
  std::vector<std::int64_t> starts(1, 0);
  // Running sum of lengths: lengths {2, 0, 3} give starts {0, 2, 2, 5}.
  for (const std::int64_t length : lengths) starts.push_back(starts.back() + length);
  return starts;
}

template <class T>
void read_values(FitsFile& file, fits::ElementType type, int column, bool variable, std::vector<std::int64_t>& starts,
                 std::vector<T>& values, const std::string& context) {
  values.resize(static_cast<std::size_t>(starts.back()));
  if (values.empty()) return;
  if (!variable) {
    // Fixed rows are contiguous, so one read starting at row 1, element 1 fills all starts.back()
    // values across every row.
    fits::read_column(file, type, column, 1, 1, starts.back(), values.data(), context);
    return;
  }
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    const std::int64_t count = starts[r + 1] - starts[r];
    // Empty rows are skipped; each other row is read on its own, with 1-based row r + 1 landing at
    // offset starts[r].
    if (count > 0) {
      fits::read_column(file, type, column, static_cast<std::int64_t>(r) + 1, 1, count, values.data() + starts[r],
                        context);
    }
  }
}

AtdbColumnContents read_column_contents(FitsFile& file, int column, std::int64_t rows, const std::string& context) {
  AtdbColumnContents c;
  const fits::ColumnType type = fits::column_type(file, column, context);
  c.name = fits::column_name(file, column, context);
  c.type_code = type.type_code;
  c.repeat = type.repeat;
  c.width = type.width;
  // Variable-length columns carry negative codes, so the absolute value is matched against the
  // lists.
  const int code = std::abs(type.type_code);
  c.integer = one_of(code, kIntegerCodes);
  c.values_read = c.integer || one_of(code, kFloatCodes);
  // Columns of any other type keep their name and type fields, but their row_starts and values
  // stay empty.
  if (!c.values_read) return c;
  const bool variable = type.type_code < 0;
  c.row_starts = variable ? variable_row_starts(file, column, rows, context) : fixed_row_starts(rows, type.repeat);
  if (c.integer) {
    read_values(file, fits::ElementType::int64, column, variable, c.row_starts, c.integers, context);
  } else {
    read_values(file, fits::ElementType::float64, column, variable, c.row_starts, c.reals, context);
  }
  return c;
}

AtdbTableContents read_table(FitsFile& file, const char* name, int hdu) {
  const std::string context = std::string("read ATDB ") + name + " table";
  fits::move_to_hdu(file, hdu, context);
  AtdbTableContents table;
  table.name = name;
  table.hdu = hdu;
  table.rows = fits::row_count(file, context);
  // The length keyword is read per table from each table's own HDU.
  table.length_keyword = fits::read_integer_key(file, ovira_atdb_format::kLengthKeyword, context);
  const int columns = fits::column_count(file, context);
  for (int column = 1; column <= columns; ++column) {
    table.columns.push_back(read_column_contents(file, column, table.rows, context));
  }
  return table;
}

}  // namespace

std::vector<AtdbTableContents> read_atdb_tables(const std::filesystem::path& atdb) {
  // The reader's opening sequence refuses every file cfitsio could not read
  // safely and finds the four tables.
  AtdbReader reader(atdb);
  reader.open();
  const int hdus[] = {reader.pointers_hdu(), reader.reals_hdu(), reader.integers_hdu(), reader.chars_hdu()};
  // The HDU numbers found by the reader are reused with this second handle.
  FitsFile file = fits::open_readonly(atdb, "open atdb.fits");
  std::vector<AtdbTableContents> tables;
  for (std::size_t t = 0; t < ovira_atdb_format::kTables.size(); ++t) {
    tables.push_back(read_table(file, ovira_atdb_format::kTables[t].name, hdus[t]));
  }
  return tables;
}

}  // namespace ovira_atdb_runtime
