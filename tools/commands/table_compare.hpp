// Comparison of the four FITS tables of two databases as astropy's fitsdiff
// compares tables: table shape (rows, LENGTH, column count), each column's
// name and format, then every value row by row and column by column, for
// the changes the lowering does not see (inactive elements, columns it does
// not read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovira/atdb_tables.hpp"
#include "dump/program_compare.hpp"

namespace ovira_tool {

struct TableDifferences {
  std::string table;        // "POINTERS", ...
  std::int64_t header = 0;  // rows, LENGTH, column count, column names and formats that differ
  std::int64_t rows = 0;    // rows whose values differ (or present on one side only)
  std::int64_t values = 0;  // values that differ
  // One line per difference, e.g. "REALS column 1 (REAL) row 2 [5]: 0.4 → 0.41 (+2.5 %)".
  std::vector<std::string> changes;
};

// Tables with at least one difference, in file order. Floats compare under
// the tolerance; integers exactly.
std::vector<TableDifferences> compare_tables(const std::vector<ovira_atdb_runtime::AtdbTableContents>& a,
                                             const std::vector<ovira_atdb_runtime::AtdbTableContents>& b,
                                             const Tolerance& tolerance);

}  // namespace ovira_tool
