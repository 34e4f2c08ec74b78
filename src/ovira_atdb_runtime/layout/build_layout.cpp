#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "format/atdb_format.hpp"
#include "layout/layout.hpp"
#include "pointer_table/chain_cursor.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

using ovira_atdb_format::kLevelRateType;

constexpr int kMaxLevelRecordsPerIon = 100000;
// An ion gets one compact row per local level up to its highest, whether or
// not every level has a record, so a single level record with a huge local
// level would size the rows (and their lookups) far beyond the file. An
// element may have at most 2^16 rows plus 16 per database record: real
// databases number their levels densely and stay far below.
constexpr std::int64_t kBaseRowAllowance = std::int64_t{1} << 16;
constexpr std::int64_t kRowsPerRecord = 16;

std::vector<int> element_ions(const Derived& derived, int z) {
  std::vector<int> ions;
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    if (derived.z_of(ion) == z) ions.push_back(ion);
  }
  if (ions.empty()) throw std::runtime_error("no ATDB ions for active element Z=" + std::to_string(z));
  return ions;
}

// Reads one Type-13 record; returns its local level and value.
std::pair<std::int32_t, LevelValue> read_level(const AtdbReader& reader, int record) {
  const auto reals = reader.reals_view(record);
  const auto ints = reader.ints_view(record);
  if (ints.size() < 2 || reals.size() < 2) throw std::runtime_error("short Type-13 record");
  LevelValue value;
  value.record = record;
  value.energy = reals[0];
  value.weight = reals[1] > 0.0 ? reals[1] : 1.0;
  value.ionization_energy = reals.size() >= 4 ? reals[3] : 0.0;
  value.extra_real = reals.size() >= 3 ? reals[2] : 0.0;
  value.qn_first = static_cast<std::int32_t>(ints[0]);
  value.qn_second = static_cast<std::int32_t>(ints[1]);
  value.qn_third = ints.size() >= 3 ? static_cast<std::int32_t>(ints[2]) : 0;
  value.label = trim(std::string(reader.chars_view(record)));
  return {static_cast<std::int32_t>(ints[ints.size() - 2]), std::move(value)};
}

// Walks the ion's run of the Type-13 chain: it starts at the ion's first level
// record and ends where the chain leaves the ion's parent record.
LevelTable read_level_table(const AtdbReader& reader, const Derived& derived, int ion) {
  std::vector<std::pair<std::int32_t, LevelValue>> levels;
  ChainCursor level_chain(derived, kLevelRateType, ion,
                          ChainLimits{kMaxLevelRecordsPerIon, "Type-13 self-cycle", "Type-13 cycle guard"});
  for (; !level_chain.done(); level_chain.advance()) levels.push_back(read_level(reader, level_chain.record()));
  return LevelTable::from_levels(levels);
}

// The ion's atomic mass for its block, or 0 when reading it fails: the
// failure is then raised where a record first asks for the mass, as the
// lowering has always raised it.
double stored_atomic_mass(const AtdbReader& reader, const Derived& derived, int ion, int z) {
  try {
    return source_atomic_mass_for_ion(reader, derived, ion, z);
  } catch (const std::runtime_error&) {
    return 0.0;
  }
}

// Appends the ion's block and level table; `rows_placed` is the row of the
// ion's level 1 minus one.
void add_ion(Layout& layout, const AtdbReader& reader, const Derived& derived, int ion, std::int64_t rows_placed) {
  const std::int32_t level_count = derived.level_count_of(ion);
  if (level_count < 1) throw std::runtime_error("ion has no Type-13 levels");
  if (rows_placed + level_count > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("compact row count overflows native compact index");
  }
  Block block;
  block.ion = ion;
  block.ion_record = derived.ion_record_of(ion);
  block.z = layout.z;
  block.ion_number = derived.tag_of(ion);
  block.level_count = level_count;
  block.first_row = static_cast<std::int32_t>(rows_placed + 1);
  block.last_row = static_cast<std::int32_t>(rows_placed + level_count);
  block.ordinal = static_cast<std::int32_t>(layout.blocks.size()) + 1;
  block.label = trim(std::string(reader.chars_view(block.ion_record)));
  block.ion_label = normalized_ion_label(block);
  block.atomic_mass = stored_atomic_mass(reader, derived, ion, block.z);
  layout.block_index.emplace(ion, layout.blocks.size());
  layout.blocks.push_back(std::move(block));
  layout.level_tables.insert_or_assign(ion, read_level_table(reader, derived, ion));
}

// Level 1 of each ion opens a group, levels 2..n-1 share the next one, and the
// top level is left to the next ion (or to the element's last row).
void place_rows(Layout& layout) {
  layout.rows.assign(static_cast<std::size_t>(layout.row_count) + 1, Row{});
  std::int32_t group = 1;
  for (const Block& block : layout.blocks) {
    const std::int32_t base = block.first_row - 1;
    Row& first = layout.rows[static_cast<std::size_t>(base) + 1];
    first.group = group;
    first.ion_ordinal = block.ordinal;
    if (block.level_count > 2) {
      ++group;
      for (std::int32_t row = base + 2; row <= base + block.level_count - 1; ++row) {
        layout.rows[static_cast<std::size_t>(row)].group = group;
        layout.rows[static_cast<std::size_t>(row)].ion_ordinal = block.ordinal;
      }
    }
    ++group;
    for (std::int32_t level = 1; level <= block.level_count; ++level) {
      Row& row = layout.rows[static_cast<std::size_t>(base + level)];
      row.row = base + level;
      row.ion = block.ion;
      row.level = level;
      layout.row_by_level.emplace_hint(layout.row_by_level.end(), std::make_pair(block.ion, level), base + level);
    }
  }
  Row& last = layout.rows[static_cast<std::size_t>(layout.row_count)];
  last.row = layout.row_count;
  last.group = group;
  last.ion_ordinal = layout.ion_count;
  layout.group_count = group;
  for (std::size_t row = 1; row < layout.rows.size(); ++row) {
    if (layout.rows[row].row == 0) throw std::runtime_error("compact row not instantiated");
  }
}

// Snapshot of the k-th ion: for each local level, the value of the last ion
// among the first k that has it, else of the last ion of the element that has it.
void build_snapshots(Layout& layout) {
  std::int32_t dense_levels = 0;
  for (const Block& block : layout.blocks) {
    if (const LevelTable* table = layout.level_tables.find(block.ion)) {
      dense_levels = std::max(dense_levels, table->dense_levels());
    }
  }
  LevelTable running(dense_levels);
  auto merge = [&](const Block& block) {
    const LevelTable* table = layout.level_tables.find(block.ion);
    if (table == nullptr) return;
    table->for_each([&](std::int32_t level, const LevelValue& value) { running.insert_or_assign(level, value); });
  };
  for (const Block& block : layout.blocks) merge(block);
  for (const Block& block : layout.blocks) {
    merge(block);
    layout.snapshots.insert_or_assign(block.ion, running);
  }
}

}  // namespace

Layout build_layout(AtdbReader& reader, const Derived& derived, int z, int element_index) {
  Layout layout;
  layout.element_index = element_index;
  layout.z = z;
  std::int64_t rows_placed = 0;
  for (int ion : element_ions(derived, z)) {
    add_ion(layout, reader, derived, ion, rows_placed);
    rows_placed += layout.blocks.back().level_count - 1;
  }
  const std::int64_t row_limit = kBaseRowAllowance + kRowsPerRecord * std::int64_t{reader.record_count()};
  if (rows_placed + 1 > row_limit) {
    throw std::runtime_error("ATDB local levels need more compact rows than the database holds: " +
                             std::to_string(rows_placed + 1) + " rows, limit " + std::to_string(row_limit));
  }
  layout.row_count = static_cast<std::int32_t>(rows_placed + 1);
  layout.ion_count = static_cast<std::int32_t>(layout.blocks.size());
  layout.last_row = layout.row_count;
  place_rows(layout);
  build_snapshots(layout);
  return layout;
}

}  // namespace ovira_atdb_runtime
