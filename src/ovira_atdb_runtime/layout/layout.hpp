// Per active element: its ions, the level values of each ion, the compact-row
// numbering the solver uses as the element's population vector, and the
// lookups on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "layout/level_table.hpp"

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;

struct Block {
  std::int32_t ion = 0;  // pointer-table ion number
  std::int32_t ion_record = 0;
  std::int32_t z = 0;
  std::int32_t ion_number = 0;  // the ion's tag; the stage in labels
  std::int32_t level_count = 0;
  std::int32_t first_row = 0;
  std::int32_t last_row = 0;
  std::int32_t ordinal = 0;  // 1-based position within the element
  std::string label;
  std::string ion_label;     // normalized_ion_label of the block once build_layout sets it; else empty
  double atomic_mass = 0.0;  // source_atomic_mass_for_ion of the block once build_layout sets it; else 0
};

struct Row {
  std::int32_t row = 0;
  std::int32_t group = 0;
  std::int32_t ion_ordinal = 0;
  std::int32_t ion = 0;
  std::int32_t level = 0;
};

struct Layout {
  std::int32_t element_index = 0;
  std::int32_t z = 0;
  std::int32_t row_count = 0;
  std::int32_t group_count = 0;
  std::int32_t ion_count = 0;
  std::int32_t last_row = 0;
  std::vector<Block> blocks;
  std::vector<Row> rows;                                                       // indexed by compact row; entry 0 unused
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> row_by_level;  // (ion, level) -> row
  IonLevelTables level_tables;
  IonLevelTables snapshots;
  // ion -> position in blocks, filled by build_layout; keeps block_for and
  // row_for_local constant-time. Lookups fall back to blocks and
  // row_by_level when an ion is not indexed.
  BlockIndex block_index;
};

Layout build_layout(AtdbReader& reader, const Derived& derived, int z, int element_index);

const Block& block_for(const Layout& layout, int ion);
const LevelValue& row_level(const Layout& layout, int row);
int row_for_idest(const Layout& layout, const Block& block, int index);
int row_for_local(const Layout& layout, int ion, int local_level);
std::pair<int, int> local_pair(const Layout& layout, int ion, int a, int b);
const LevelValue* find_level(const Layout& layout, int ion, int local_level);
const LevelValue* find_snapshot(const Layout& layout, int ion, int local_level);

std::string normalized_ion_label(const Block& block);

extern const double kAtomicMass[31];
double source_atomic_mass_for_ion(const AtdbReader& reader, const Derived& derived, int ion, int z);
// The same for the block's ion and Z: the value build_layout stored, computed
// for a block assembled by hand.
double block_atomic_mass(const AtdbReader& reader, const Derived& derived, const Block& block);

}  // namespace ovira_atdb_runtime
