/*
 * Finds level data of the ionized system for the continuum lowerers. next_ion_level locates the
 * block after the record's ion and looks up a shifted level in it. StageBlocks maps each
 * ionization stage 1..kStageCount to the ion of its first block, once per record. scan then reads
 * one local level from every mapped stage.
 */
#include "lowering/continuum_levels.hpp"

#include <cstdint>

#include "layout/layout.hpp"
#include "lowering/lowering_frame.hpp"

namespace ovira_atdb_runtime {

namespace {

// Position of the first block of the ion; blocks.size() when it has none.
std::size_t block_position(const Layout& layout, int ion) {
  const auto& blocks = layout.blocks;
  // The indexed position is used only when it is in range and lands on a block of this ion.
  // Otherwise a linear scan finds the first such block, or stops at blocks.size().
  if (const std::size_t found = layout.block_index.find(ion); found < blocks.size() && blocks[found].ion == ion) {
    return found;
  }
  std::size_t position = 0;
  while (position < blocks.size() && blocks[position].ion != ion) ++position;
  return position;
}

}  // namespace

const LevelValue& next_ion_level(const LoweringFrame& f, int destination) {
  const auto& blocks = f.layout.blocks;
  const std::size_t position = block_position(f.layout, f.ion);
  f.require(position + 1 < blocks.size(), "has no next-ion destination");
  // Destination d becomes local level d - nlev + 1 of the next block's ion; with nlev 10 and d 12
  // that is level 3.
  const LevelValue* level =
      find_level(f.layout, blocks[position + 1].ion, wrap32(std::int64_t{destination} - f.nlev() + 1));
  f.require(level != nullptr, "lacks next-ion destination level");
  return *level;
}

StageBlocks::StageBlocks(const LoweringFrame& f) : frame_(f) {
  for (const Block& block : f.layout.blocks) {
    const int stage = block.ion_number;
    // An entry that is already nonzero is never overwritten, so a later block with the same stage
    // cannot displace the first; 0 keeps meaning "empty".
    if (stage >= 1 && stage <= kStageCount && ion_of_stage_[stage] == 0) ion_of_stage_[stage] = block.ion;
  }
}

StageScan StageBlocks::scan(int local_level) const {
  StageScan result;
  for (int stage = 1; stage <= kStageCount; ++stage) {
    const int ion = ion_of_stage_[stage];
    if (ion == 0) continue;
    if (const LevelValue* level = find_level(frame_.layout, ion, local_level)) {
      result.energies[stage - 1] = level->energy;
      result.weights[stage - 1] = level->weight;
      result.mask |= std::uint32_t{1} << (stage - 1);
    }
  }
  return result;
}

}  // namespace ovira_atdb_runtime
