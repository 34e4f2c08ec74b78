/*
 * Compares two lists of table contents pairwise and collects the differences as text lines with
 * counters. compare_tables pairs the i-th tables, and compare_table checks the table's header
 * values, then each column present on both sides. compare_column checks the column's name and
 * format, then, if both sides' values were read and are of the same kind, hands them to
 * compare_values, which walks the rows through the row_starts offsets. Tables without any change
 * line are dropped from the result.
 */
#include "table_compare.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tool_output.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::AtdbColumnContents;
using ovira_atdb_runtime::AtdbTableContents;

// An absent LENGTH keyword prints as "(none)", so present against absent shows as a header change.
std::string optional_text(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "(none)";
}

// The column's format as TFORM writes it: "1024D", "PK()".
std::string format_text(const AtdbColumnContents& c) {
  static constexpr std::pair<int, char> kLetters[] = {{1, 'X'},  {11, 'B'}, {12, 'S'}, {14, 'L'}, {16, 'A'}, {20, 'U'},
                                                      {21, 'I'}, {30, 'V'}, {31, 'J'}, {40, 'V'}, {41, 'J'}, {42, 'E'},
                                                      {80, 'W'}, {81, 'K'}, {82, 'D'}, {83, 'C'}, {163, 'M'}};
  // Variable-length columns carry a negative type code; the sign is dropped for the letter lookup
  // and comes back as the P prefix. A code not in the table prints as "?" plus the number, e.g.
  // type_code 99 with repeat 3 gives "3?99".
  const int code = std::abs(c.type_code);
  std::string letter = "?" + std::to_string(code);
  for (const auto& [known, l] : kLetters) {
    if (known == code) letter = std::string(1, l);
  }
  return c.type_code < 0 ? "P" + letter + "()" : std::to_string(c.repeat) + letter;
}

// Columns are numbered from 1 and named as in table A; an unnamed column gets no parenthesis.
std::string column_text(const AtdbTableContents& t, std::size_t k, const AtdbColumnContents& c) {
  return t.name + " column " + std::to_string(k + 1) + (c.name.empty() ? "" : " (" + c.name + ")");
}

// Only unequal texts count; each adds one to header and one change line.
void header_change(TableDifferences& d, const std::string& what, const std::string& a, const std::string& b) {
  if (a == b) return;
  ++d.header;
  d.changes.push_back(what + " " + a + " → " + b);
}

template <class T>
std::span<const T> row_values(const std::vector<T>& values, const AtdbColumnContents& c, std::size_t row) {
  // row_starts holds one start offset per row plus an end offset, so row r spans row_starts[r] to
  // row_starts[r + 1]; a row past this column's last gives an empty span. Example: row_starts {0,
  // 3, 5} gives rows of 3 and 2 values.
  if (row + 1 >= c.row_starts.size()) return {};
  const auto first = static_cast<std::size_t>(c.row_starts[row]);
  return std::span<const T>(values).subspan(first, static_cast<std::size_t>(c.row_starts[row + 1]) - first);
}

// Integers compare exactly and get no relative-change text; doubles use the shared tolerance and
// percentage text.
bool same_value(std::int64_t a, std::int64_t b, const Tolerance&) {
  return a == b;
}
bool same_value(double a, double b, const Tolerance& tolerance) {
  return within_tolerance(a, b, tolerance);
}
std::string value_text(std::int64_t v) {
  return std::to_string(v);
}
std::string value_text(double v) {
  return format_double(v);
}
std::string change_text(std::int64_t, std::int64_t) {
  return {};
}
std::string change_text(double a, double b) {
  return relative_change_text(a, b);
}

// One column's values row by row; a row present on one side only, or of
// another length, is one row difference.
template <class T>
void compare_values(const std::vector<T>& a_values, const std::vector<T>& b_values, const AtdbColumnContents& a,
                    const AtdbColumnContents& b, const std::string& where, const Tolerance& tolerance,
                    TableDifferences& d) {
  // Rows run to the longer column, so a row only one side has is compared against an empty span
  // and differs by length.
  const std::size_t rows = std::max(a.row_starts.size(), b.row_starts.size());
  for (std::size_t r = 0; r + 1 < rows; ++r) {
    const auto x = row_values(a_values, a, r);
    const auto y = row_values(b_values, b, r);
    const std::string row = where + " row " + std::to_string(r + 1);
    // A length mismatch is one change line but adds nothing to values; the shared leading values
    // are still compared one by one.
    bool differs = x.size() != y.size();
    if (differs)
      d.changes.push_back(row + ": " + std::to_string(x.size()) + " → " + std::to_string(y.size()) + " values");
    for (std::size_t k = 0; k < std::min(x.size(), y.size()); ++k) {
      if (same_value(x[k], y[k], tolerance)) continue;
      differs = true;
      ++d.values;
      d.changes.push_back(row + " [" + std::to_string(k + 1) + "]: " + value_text(x[k]) + " → " + value_text(y[k]) +
                          change_text(x[k], y[k]));
    }
    // Each row counts once however many of its values differ.
    if (differs) ++d.rows;
  }
}

void compare_column(const AtdbTableContents& ta, const AtdbTableContents& tb, std::size_t k, const Tolerance& tolerance,
                    TableDifferences& d) {
  const AtdbColumnContents& a = ta.columns[k];
  const AtdbColumnContents& b = tb.columns[k];
  const std::string where = column_text(ta, k, a);
  header_change(d, where + ": name", "\"" + a.name + "\"", "\"" + b.name + "\"");
  header_change(d, where + ": format", format_text(a), format_text(b));
  // Without both sides' values only name and format are compared; a column that is integer on one
  // side and real on the other shows only through its format line.
  if (!a.values_read || !b.values_read) return;
  if (a.integer && b.integer) {
    compare_values(a.integers, b.integers, a, b, where, tolerance, d);
  } else if (!a.integer && !b.integer) {
    compare_values(a.reals, b.reals, a, b, where, tolerance, d);
  }
}

TableDifferences compare_table(const AtdbTableContents& a, const AtdbTableContents& b, const Tolerance& tolerance) {
  TableDifferences d;
  d.table = a.name;
  header_change(d, a.name + ": HDU", std::to_string(a.hdu), std::to_string(b.hdu));
  header_change(d, a.name + ": rows", std::to_string(a.rows), std::to_string(b.rows));
  header_change(d, a.name + ": LENGTH", optional_text(a.length_keyword), optional_text(b.length_keyword));
  header_change(d, a.name + ": columns", std::to_string(a.columns.size()), std::to_string(b.columns.size()));
  // Extra columns on one side appear only in the column-count change.
  for (std::size_t k = 0; k < std::min(a.columns.size(), b.columns.size()); ++k) {
    compare_column(a, b, k, tolerance, d);
  }
  return d;
}

}  // namespace

std::vector<TableDifferences> compare_tables(const std::vector<AtdbTableContents>& a,
                                             const std::vector<AtdbTableContents>& b, const Tolerance& tolerance) {
  std::vector<TableDifferences> out;
  // Tables pair by position, not by name; surplus tables on the longer side produce no entry.
  for (std::size_t t = 0; t < std::min(a.size(), b.size()); ++t) {
    TableDifferences d = compare_table(a[t], b[t], tolerance);
    if (!d.changes.empty()) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace ovira_tool
