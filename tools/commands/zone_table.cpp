/*
 * Parses a CSV zones file line by line: the first non-blank line is the header, read into columns
 * that are each either one of the named zone inputs or an abundance_<Z>, and every later non-blank
 * line becomes a ZoneRow. Each cell is trimmed, parsed as a double and checked by the rule of its
 * column, then stored at its input position or appended to the row's abundances, which follow the
 * header's abundance order. Every error goes through a TableError made for the current line, so
 * each message names the file, the line and a 1-based column.
 */
#include "zone_table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ovira/elements.h"
#include "ovira/parameter_contract.hpp"
#include "ovira/program_dump.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// temperature_k and density_cm3, indices 0 and 1, must both appear and must be finite and
// positive.
constexpr std::size_t kRequiredColumns = 2;  // the first two of kZoneColumns
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The parameters' rule each zone input obeys, indexed like kZoneColumns;
// "" where the parameters have none (temperature and density are checked
// finite and positive, the electron fraction finite and at least 0).
constexpr std::array<const char*, kZoneColumns.size()> kColumnRules{"", "", "", "cfrac", "vturbi"};

// Only spaces, tabs and carriage returns are trimmed; the carriage return covers CRLF files.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Splits at every comma with no quoting; a line without commas is one field, and "a," gives two
// fields, the second empty. Example: " 1e4 , 2" gives "1e4" and "2".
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
  // fail always throws, so callers may treat each call as the end of their path.
  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(where_ + ": " + what); }
  [[noreturn]] void fail(std::size_t column, std::string_view name, const std::string& what) const {
    fail("column " + std::to_string(column + 1) + " (" + message_text(name) + "): " + what);
  }

 private:
  std::string where_;
};

// The atomic number of an abundance_<Z> column, 0 for any other name.
int abundance_z(std::string_view name) {
  // Only the prefix followed by nothing but digits names an abundance; "abundance_08" parses to 8
  // like "abundance_8", while "abundance_", "abundance_8x" or a Z above OVIRA_MAX_ATOMIC_NUMBER
  // give 0 and so become unknown columns.
  if (name.substr(0, kAbundancePrefix.size()) != kAbundancePrefix) return 0;
  const std::string_view digits = name.substr(kAbundancePrefix.size());
  int z = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), z);
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) return 0;
  return z >= 1 && z <= OVIRA_MAX_ATOMIC_NUMBER ? z : 0;
}

bool same_column(const ZoneTableColumn& a, const ZoneTableColumn& b) {
  return a.input == b.input && a.z == b.z;
}

ZoneTableColumn column_named(std::string_view name, std::size_t k, const TableError& error) {
  // The name must match a kZoneColumns entry exactly, case included; it is refused only when it is
  // neither an input nor an abundance.
  ZoneTableColumn column{std::string(name), std::nullopt, abundance_z(name)};
  const auto found = std::find(kZoneColumns.begin(), kZoneColumns.end(), name);
  if (found != kZoneColumns.end()) column.input = static_cast<std::size_t>(found - kZoneColumns.begin());
  if (!column.input && column.z == 0) {
    error.fail(k, name,
               "unknown column; zones take temperature_k, density_cm3, electron_fraction, cfrac, vturbi and "
               "abundance_<Z> (Z from 1 to " +
                   std::to_string(OVIRA_MAX_ATOMIC_NUMBER) + ")");
  }
  return column;
}

void read_header(std::string_view line, const TableError& error, ZoneTable& table) {
  const auto names = fields_of(line);
  for (std::size_t k = 0; k < names.size(); ++k) {
    ZoneTableColumn column = column_named(names[k], k, error);
    // Duplicates compare by meaning, not spelling, so abundance_8 after abundance_08 is reported
    // as naming the earlier column again.
    for (const auto& earlier : table.columns) {
      if (!same_column(earlier, column)) continue;
      error.fail(k, names[k],
                 earlier.name == column.name ? "repeated column"
                                             : "names the column " + message_text(earlier.name) + " again");
    }
    // abundance_z and columns grow together in file order, which is the order zone_of appends each
    // row's abundances.
    if (column.z != 0) table.abundance_z.push_back(column.z);
    table.columns.push_back(std::move(column));
  }
  // Checked after all names, so an unknown or repeated column is reported before a missing one.
  for (std::size_t required = 0; required < kRequiredColumns; ++required) {
    const bool present = std::any_of(table.columns.begin(), table.columns.end(),
                                     [&](const ZoneTableColumn& column) { return column.input == required; });
    if (!present) error.fail("no column " + std::string(kZoneColumns[required]));
  }
}

double number_of(std::string_view text, std::size_t column, std::string_view name, const TableError& error) {
  if (text.empty()) error.fail(column, name, "blank cell");
  double value = 0.0;
  // from_chars takes no leading '+'; cells are trimmed already. Out-of-range is reported only when
  // the whole cell was consumed, e.g. "1e999"; "1e999x" and "12abc" are reported as not a number.
  // "inf" and "nan" parse here and are left to the column checks.
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status == std::errc::result_out_of_range && end == text.data() + text.size()) {
    error.fail(column, name, "out of the range of a double: " + ovira_atdb_runtime::json_string_literal(text));
  }
  if (status != std::errc() || end != text.data() + text.size()) {
    error.fail(column, name, "not a number: " + ovira_atdb_runtime::json_string_literal(text));
  }
  return value;
}

// The parameters' rule of an input column, in the column's own words.
void check_rule(const char* rule_name, double value, std::string_view text, std::size_t k, std::string_view name,
                const TableError& error) {
  // A rule name the contract does not know leaves the value unchecked.
  const auto* rule = ovira_parameter_contract::find_rule(rule_name);
  if (rule == nullptr) return;
  try {
    ovira_parameter_contract::validate_numeric(*rule, value);
  } catch (const std::exception& e) {
    // The range in the message shows -inf or inf where the rule has no bound.
    const std::string low = rule->has_min ? format_double(rule->min) : "-inf";
    const std::string high = rule->has_max ? format_double(rule->max) : "inf";
    error.fail(k, name, std::string(text) + ": " + e.what() + " (the parameters' rule: " + low + " to " + high + ")");
  }
}

void check_input(std::size_t input, double value, std::string_view text, std::size_t k, std::string_view name,
                 const TableError& error) {
  // An index below kRequiredColumns means temperature or density; zero or NaN fails because both
  // conditions must hold.
  if (input < kRequiredColumns) {
    if (!(std::isfinite(value) && value > 0.0)) error.fail(k, name, "must be finite and positive: " + std::string(text));
    return;
  }
  if (!std::isfinite(value)) error.fail(k, name, "must be finite: " + std::string(text));
  // An empty rule name, here only electron_fraction, means finite and at least 0.
  if (*kColumnRules[input] == '\0') {
    if (value < 0.0) error.fail(k, name, "must be at least 0: " + std::string(text));
    return;
  }
  check_rule(kColumnRules[input], value, text, k, name, error);
}

ZoneRow zone_of(std::string_view line, const ZoneTable& table, const TableError& error) {
  const auto fields = fields_of(line);
  // The field count must match the header exactly, so a trailing comma adds a field and fails
  // here.
  if (fields.size() != table.columns.size()) {
    error.fail(std::to_string(fields.size()) + " fields, the header has " + std::to_string(table.columns.size()));
  }
  ZoneRow row;
  row.abundances.reserve(table.abundance_z.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const ZoneTableColumn& column = table.columns[k];
    const double value = number_of(fields[k], k, column.name, error);
    if (column.input) {
      check_input(*column.input, value, fields[k], k, column.name, error);
      row.values[*column.input] = value;
    } else {
      // Abundances may be 0 but not negative, infinite or NaN.
      if (!(std::isfinite(value) && value >= 0.0)) {
        error.fail(k, column.name, "must be finite and at least 0: " + std::string(fields[k]));
      }
      row.abundances.push_back(value);
    }
  }
  return row;
}

}  // namespace

ZoneTable read_zone_table(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open zones file " + path.string() + ": " + std::strerror(errno));
  ZoneTable table;
  std::string line;
  // number counts every physical line, blank ones included, so the line in an error matches the
  // file.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::string_view text = line;
    // Only the first line may begin with the byte order mark.
    if (number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    if (trimmed(text).empty()) continue;
    const TableError error(path, number);
    // The header is whichever non-blank line comes first; read_header either throws or leaves
    // columns non-empty, so every later line is a zone.
    if (table.columns.empty()) {
      read_header(text, error, table);
    } else {
      table.rows.push_back(zone_of(text, table, error));
    }
  }
  // bad() separates a read error from the normal end of file.
  if (in.bad()) throw std::runtime_error("cannot read zones file " + path.string());
  // A file with a header and no zones is refused like an empty one.
  if (table.rows.empty()) throw std::runtime_error(path.string() + ": " + std::string(kNoZonesMessage));
  return table;
}

}  // namespace ovira_tool
