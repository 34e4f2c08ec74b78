// The zones file of `ovira-atdb grid`: CSV with a header line naming the
// columns temperature_k and density_cm3 (required), electron_fraction, cfrac
// and vturbi (optional; the parameters file's values otherwise) and
// abundance_<Z> columns that set element Z's abundance for that zone.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovira_tool {

// Column order of every zone's values.
inline constexpr std::array<std::string_view, 5> kZoneColumns{"temperature_k", "density_cm3", "electron_fraction",
                                                              "cfrac", "vturbi"};
inline constexpr std::string_view kAbundancePrefix = "abundance_";

struct ZoneRow {
  // Indexed like kZoneColumns; empty where the file has no such column.
  std::array<std::optional<double>, kZoneColumns.size()> values;
  // Indexed like ZoneTable::abundance_z.
  std::vector<double> abundances;
};

// One column of the file, in file order: a zone input (its position in
// kZoneColumns) or an abundance (its atomic number).
struct ZoneTableColumn {
  std::string name;  // as the header spells it
  std::optional<std::size_t> input;
  int z = 0;
};

struct ZoneTable {
  std::vector<ZoneTableColumn> columns;
  std::vector<int> abundance_z;  // the abundance columns' atomic numbers, in file order
  std::vector<ZoneRow> rows;
};

// Reads every zone in file order. A UTF-8 byte order mark is skipped, blank
// lines too. Throws std::runtime_error with one line naming the file, the
// line, the column and what is wrong: an unknown, repeated or missing column
// (abundance_08 and abundance_8 are one column), a row with another number
// of fields than the header, a blank cell, a value that is no number or out
// of the double range, a temperature or density that is not finite and
// positive, a value outside the parameters' rule of its column, an abundance
// that is not finite and at least 0. A file without a zone (empty or a
// header alone) is refused with kNoZonesMessage after its name.
ZoneTable read_zone_table(const std::filesystem::path& path);

inline constexpr std::string_view kNoZonesMessage =
    "no zones: a zones file is a header line (temperature_k,density_cm3,...) and one line per zone";

}  // namespace ovira_tool
