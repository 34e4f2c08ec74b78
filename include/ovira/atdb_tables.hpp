// Every column of the four tables of an atdb.fits, row by row, as stored:
// what a table-level comparison of two databases reads, the columns the
// lowering ignores included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

struct OVIRA_API AtdbColumnContents {
  std::string name;   // TTYPEn, "" when absent
  int type_code = 0;  // cfitsio column type code, negative for a variable-length column
  std::int64_t repeat = 0;
  std::int64_t width = 0;
  // Integer columns are read as 64-bit integers, float columns as doubles;
  // text, bit, logical and complex columns are not read (values_read false).
  bool values_read = false;
  bool integer = false;
  // Row r (0-based) holds values [row_starts[r], row_starts[r + 1]) of
  // `integers` or `reals`.
  std::vector<std::int64_t> row_starts;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
};

struct OVIRA_API AtdbTableContents {
  std::string name;  // "POINTERS", "REALS", "INTEGERS", "CHARS"
  int hdu = 0;       // absolute HDU number, the primary HDU being 1
  std::int64_t rows = 0;
  std::optional<std::int64_t> length_keyword;  // LENGTH, read in every table
  std::vector<AtdbColumnContents> columns;
};

// Opens the database as the lowering does (same refusals and messages) and
// reads every column of its four tables, in file order of the tables.
OVIRA_API std::vector<AtdbTableContents> read_atdb_tables(const std::filesystem::path& atdb);

}  // namespace ovira_atdb_runtime
