// Level data of the ionized system that the continuum lowerers append: the
// destination level in the next ion, and the same local level across the
// element's ionization stages.
#pragma once

#include <array>
#include <cstdint>

namespace ovira_atdb_runtime {

struct LoweringFrame;
struct LevelValue;

inline constexpr int kStageCount = 30;

// Level d - nlev + 1 of the ion after the record's ion, for a destination
// d > nlev. Fails "has no next-ion destination" when the record's ion is the
// element's last, "lacks next-ion destination level" when that level has no
// value.
const LevelValue& next_ion_level(const LoweringFrame& f, int destination);

// For stage k = 1..30, the level `local_level` of the first block whose
// ion_number is k: energies and weights (0.0 when absent) and a mask with
// bit k - 1 set for every stage that has it.
struct StageScan {
  std::array<double, kStageCount> energies{};
  std::array<double, kStageCount> weights{};
  std::uint32_t mask = 0;
};

// The first block per stage, found once per record.
class StageBlocks {
 public:
  explicit StageBlocks(const LoweringFrame& f);
  StageScan scan(int local_level) const;

 private:
  const LoweringFrame& frame_;
  std::array<int, kStageCount + 1> ion_of_stage_{};  // 0: no block with that ion_number
};

}  // namespace ovira_atdb_runtime
