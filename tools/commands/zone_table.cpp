#include "zone_table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ovira_tool {
namespace {

constexpr std::size_t kRequiredColumns = 2;  // the first two of kZoneColumns

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

class TableError {
 public:
  TableError(const std::filesystem::path& path, std::size_t line)
      : where_(path.string() + ": line " + std::to_string(line)) {}
  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(where_ + ": " + what); }
  [[noreturn]] void fail(std::size_t column, std::string_view name, const std::string& what) const {
    fail("column " + std::to_string(column + 1) + " (" + std::string(name) + "): " + what);
  }

 private:
  std::string where_;
};

// The position in kZoneColumns of each field of the header.
std::vector<std::size_t> header_columns(std::string_view line, const TableError& error) {
  std::vector<std::size_t> columns;
  const auto names = fields_of(line);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto found = std::find(kZoneColumns.begin(), kZoneColumns.end(), names[k]);
    if (found == kZoneColumns.end()) {
      error.fail(k, names[k],
                 "unknown column; zones take temperature_k, density_cm3, electron_fraction, cfrac, vturbi");
    }
    const auto index = static_cast<std::size_t>(found - kZoneColumns.begin());
    if (std::find(columns.begin(), columns.end(), index) != columns.end()) error.fail(k, names[k], "repeated column");
    columns.push_back(index);
  }
  for (std::size_t required = 0; required < kRequiredColumns; ++required) {
    if (std::find(columns.begin(), columns.end(), required) == columns.end()) {
      error.fail("no column " + std::string(kZoneColumns[required]));
    }
  }
  return columns;
}

double number_of(std::string_view text, std::size_t column, std::string_view name, const TableError& error) {
  double value = 0.0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
    error.fail(column, name, "not a number: '" + std::string(text) + "'");
  }
  return value;
}

ZoneRow zone_of(std::string_view line, const std::vector<std::size_t>& columns, const TableError& error) {
  const auto fields = fields_of(line);
  if (fields.size() != columns.size()) {
    error.fail(std::to_string(fields.size()) + " fields, the header has " + std::to_string(columns.size()));
  }
  ZoneRow row;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string_view name = kZoneColumns[columns[k]];
    const double value = number_of(fields[k], k, name, error);
    if (columns[k] < kRequiredColumns && !(std::isfinite(value) && value > 0.0)) {
      error.fail(k, name, "must be finite and positive: " + std::string(fields[k]));
    }
    row.values[columns[k]] = value;
  }
  return row;
}

}  // namespace

std::vector<ZoneRow> read_zone_table(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open zones file " + path.string() + ": " + std::strerror(errno));
  std::vector<ZoneRow> zones;
  std::vector<std::size_t> columns;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (trimmed(line).empty()) continue;
    const TableError error(path, number);
    if (columns.empty()) {
      columns = header_columns(line, error);
    } else {
      zones.push_back(zone_of(line, columns, error));
    }
  }
  if (in.bad()) throw std::runtime_error("cannot read zones file " + path.string());
  if (columns.empty()) throw std::runtime_error(path.string() + ": no header line (temperature_k,density_cm3)");
  return zones;
}

}  // namespace ovira_tool
