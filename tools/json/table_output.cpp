/*
 * Renders one Table three ways, and table_text picks the form: padded text columns, CSV with CRLF
 * line ends, or a JSON array printed through json_line. Cells stay strings throughout, and only
 * the JSON form turns numeric cells back into numbers.
 */
#include "table_output.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "json_output.hpp"

namespace ovira_tool {
namespace {

std::string csv_cell(const std::string& cell) {
  // Quotes only cells that contain a comma, quote, CR or LF, doubling inner quotes: a"b becomes
  // "a""b".
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string aligned(const Table& table) {
  std::vector<std::size_t> width(table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c) width[c] = table.columns[c].title.size();
  for (const auto& row : table.rows) {
    // Each width is the longest of the title and its cells; cells beyond the column count are
    // ignored.
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      const std::string pad(width[c] - std::min(width[c], cell.size()), ' ');
      if (c > 0) text += "  ";
      // The last column gets no padding when it is text, so lines end without trailing blanks.
      text += table.columns[c].numeric ? pad + cell : cell + (c + 1 < table.columns.size() ? pad : "");
    }
    return text + "\n";
  };
  std::vector<std::string> titles;
  for (const auto& column : table.columns) titles.push_back(column.title);
  std::string text = line(titles);
  for (const auto& row : table.rows) text += line(row);
  return text;
}

std::string csv(const Table& table) {
  std::string text;
  for (std::size_t c = 0; c < table.columns.size(); ++c) text += (c ? "," : "") + csv_cell(table.columns[c].key);
  text += "\r\n";
  for (const auto& row : table.rows) {
    // Writes every cell of the row, so CSV rows are neither cut nor padded to the column count.
    for (std::size_t c = 0; c < row.size(); ++c) text += (c ? "," : "") + csv_cell(row[c]);
    text += "\r\n";
  }
  return text;
}

std::string json(const Table& table) {
  JsonValue rows = JsonValue::array();
  for (const auto& row : table.rows) {
    JsonValue object = JsonValue::object();
    for (std::size_t c = 0; c < table.columns.size() && c < row.size(); ++c) {
      const auto& column = table.columns[c];
      double value = 0.0;
      bool number = false;
      if (column.numeric) {
        try {
          value = std::stod(row[c]);
          number = std::isfinite(value);
        } catch (const std::exception&) {
        }
      }
      // A finite numeric cell without '.', 'e' or 'E' becomes an integer: "42" gives 42, while
      // "1e5" gives the double 100000. "nan" parses but is not finite, so it stays a string, as do
      // cells that stod rejects.
      if (number && row[c].find_first_of(".eE") == std::string::npos) {
        object[column.key] = std::stoll(row[c]);
      } else if (number) {
        object[column.key] = value;
      } else {
        object[column.key] = row[c];
      }
    }
    rows.push_back(std::move(object));
  }
  return json_line(rows);
}

}  // namespace

// A format outside the three cases falls through to the aligned text form.
std::string table_text(const Table& table, TableFormat format) {
  switch (format) {
    case TableFormat::csv:
      return csv(table);
    case TableFormat::json:
      return json(table);
    case TableFormat::text:
      break;
  }
  return aligned(table);
}

}  // namespace ovira_tool
