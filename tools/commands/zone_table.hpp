// The zones file of `ovira-atdb grid`: CSV with a header line naming the
// columns temperature_k and density_cm3 (required) and electron_fraction,
// cfrac and vturbi (optional; the parameters file's values otherwise).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ovira_tool {

// Column order of every zone's values.
inline constexpr std::array<std::string_view, 5> kZoneColumns{"temperature_k", "density_cm3", "electron_fraction",
                                                              "cfrac", "vturbi"};

struct ZoneRow {
  // Indexed like kZoneColumns; empty where the file has no such column.
  std::array<std::optional<double>, kZoneColumns.size()> values;
};

// Reads every zone in file order. Blank lines are skipped. Throws
// std::runtime_error with one line naming the file, the line, the column
// and what is wrong: an unknown, repeated or missing column, a row with
// another number of fields than the header, a value that is no number, or
// a temperature or density that is not finite and positive.
std::vector<ZoneRow> read_zone_table(const std::filesystem::path& path);

}  // namespace ovira_tool
