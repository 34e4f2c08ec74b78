// Listings printed as an aligned table, as CSV or as JSON: one set of rows,
// three forms.
#pragma once

#include <string>
#include <vector>

namespace ovira_tool {

struct TableColumn {
  std::string key;    // CSV header and JSON member name, e.g. "energy_eV"
  std::string title;  // heading of the aligned table, e.g. "energy [eV]"
  bool numeric = false;
};

struct Table {
  std::vector<TableColumn> columns;
  std::vector<std::vector<std::string>> rows;  // one cell per column; numbers in their shortest form
};

enum class TableFormat { text, csv, json };

// text: headings, then the rows, numbers aligned right, text left, two
// blanks apart. csv: RFC 4180, a header line of keys. json: an array of
// objects in column order; numeric cells as JSON numbers (non-finite ones as
// the strings "nan", "inf", "-inf").
std::string table_text(const Table& table, TableFormat format);

}  // namespace ovira_tool
