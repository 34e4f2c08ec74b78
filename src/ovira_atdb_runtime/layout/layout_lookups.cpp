/*
 * Resolves ion numbers and local level numbers of a Layout to its blocks, compact rows and level
 * values. Block lookups try the flat BlockIndex first and accept its answer only if that block
 * really carries the ion; otherwise they fall back to a linear scan of blocks or to the
 * row_by_level map. Lookups that must succeed throw std::runtime_error, while find_level and
 * find_snapshot return null for an absent level. local_pair combines row_for_local and row_level
 * to order two levels of one ion by energy.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "layout/layout.hpp"

namespace ovira_atdb_runtime {
namespace {

const Block* indexed_block(const Layout& layout, int ion) {
  const std::size_t position = layout.block_index.find(ion);
  // The index may answer npos or a position whose block holds another ion. Both the bound check
  // and the ion comparison are needed, and either failure returns null so the caller falls back to
  // a search.
  if (position >= layout.blocks.size()) return nullptr;
  const Block& block = layout.blocks[position];
  return block.ion == ion ? &block : nullptr;
}

const LevelValue* find_in(const IonLevelTables& tables, int ion, int local_level) {
  const LevelTable* table = tables.find(ion);
  return table == nullptr ? nullptr : table->find(local_level);
}

}  // namespace

const Block& block_for(const Layout& layout, int ion) {
  // A miss in the index is not final. Every block is still scanned in order, and the first block
  // with the ion wins.
  if (const Block* block = indexed_block(layout, ion)) return *block;
  for (const Block& block : layout.blocks) {
    if (block.ion == ion) return block;
  }
  throw std::runtime_error("missing layout ion block");
}

const LevelValue& row_level(const Layout& layout, int row) {
  // Rows are numbered from 1, so row 0 and negative rows are rejected. The row must also be at
  // most row_count and lie inside the rows vector before rows[row] is read.
  if (row < 1 || row > layout.row_count || static_cast<std::size_t>(row) >= layout.rows.size()) {
    throw std::runtime_error("compact row outside layout");
  }
  const Row& entry = layout.rows[static_cast<std::size_t>(row)];
  const LevelTable* table = layout.level_tables.find(entry.ion);
  if (table == nullptr) throw std::runtime_error("missing level table");
  const LevelValue* value = table->find(entry.level);
  if (value == nullptr) throw std::runtime_error("missing level value");
  return *value;
}

int row_for_idest(const Layout&, const Block& block, int index) {
  if (index <= 0) throw std::runtime_error("ATDB destination endpoint is non-positive");
  // Not bounded by row_count: a destination may lie beyond the element.
  const std::int64_t row = static_cast<std::int64_t>(block.first_row) + index - 1;
  if (row < 1 || row > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("ATDB destination endpoint overflows native compact index");
  }
  return static_cast<int>(row);
}

int row_for_local(const Layout& layout, int ion, int local_level) {
  // An indexed block numbers its levels 1..level_count from first_row, exactly
  // as row_by_level holds them.
  if (const Block* block = indexed_block(layout, ion)) {
    // For example, with first_row 10 and level_count 4, local level 4 gives row 13. Levels outside
    // 1..level_count, or ions with no indexed block, go to the row_by_level map.
    if (local_level >= 1 && local_level <= block->level_count) return block->first_row + local_level - 1;
  }
  const auto found = layout.row_by_level.find({ion, local_level});
  if (found == layout.row_by_level.end()) throw std::runtime_error("ATDB endpoint has no compact row");
  return found->second;
}

std::pair<int, int> local_pair(const Layout& layout, int ion, int a, int b) {
  const int row_a = row_for_local(layout, ion, a);
  const int row_b = row_for_local(layout, ion, b);
  // row_level throws if either row has no level value, so both endpoints must have a level entry.
  const double energy_a = row_level(layout, row_a).energy;
  const double energy_b = row_level(layout, row_b).energy;
  // Equal energies keep the argument order; a NaN on either side swaps.
  if (energy_b >= energy_a) return {row_a, row_b};
  return {row_b, row_a};
}

const LevelValue* find_level(const Layout& layout, int ion, int local_level) {
  return find_in(layout.level_tables, ion, local_level);
}

const LevelValue* find_snapshot(const Layout& layout, int ion, int local_level) {
  return find_in(layout.snapshots, ion, local_level);
}

}  // namespace ovira_atdb_runtime
