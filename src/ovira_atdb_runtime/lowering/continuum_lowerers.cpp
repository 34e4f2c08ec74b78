// Continua: a bound level of the ion to a level of the ionized system. The
// Milne records (49, 53), the destination-index continua (52, 59) and the
// legacy continua 88 and 99 append the level data the solver reads for them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "layout/layout.hpp"
#include "lowering/continuum_levels.hpp"
#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"
#include "lowering/record_rules.hpp"
#include "pointer_table/pointer_table.hpp"

namespace ovira_atdb_runtime {

namespace {

// Level numbers are cut to the low 32 bits of the layout's level numbers.
const LevelValue* level_of(const LoweringFrame& f, std::int64_t local_level) {
  return find_level(f.layout, f.ion, wrap32(local_level));
}

const LevelValue* snapshot_of(const LoweringFrame& f, std::int64_t local_level) {
  return find_snapshot(f.layout, f.ion, wrap32(local_level));
}

// Distance from the level up to its ionization energy. It is negative when energy exceeds
// ionization_energy: Milne keeps that value, type 88 floors it at 0 and type 99 at 0.1.
double threshold(const LevelValue& level) {
  return level.ionization_energy - level.energy;
}

// Two type-88 records whose thresholds the stock model fixes by record
// number; they also count as the next stage.
const std::map<int, double>& special_thresholds() {
  static const std::map<int, double> special{{39812, 1521.5673489870824}, {39854, 1885.3930248406186}};
  return special;
}

// Appends all kStageCount values, zeros for absent stages included, so each call adds exactly 30
// reals whatever the stage mask holds.
void append(std::vector<double>& out, const std::array<double, kStageCount>& values) {
  out.insert(out.end(), values.begin(), values.end());
}

}  // namespace

// The destination d is formed in 64 bits and cut to the 32-bit index that
// row_for_idest takes; every later step sees that index.
void lower_milne(LoweringFrame& f) {
  const int nlev = f.nlev();
  const std::int64_t b = f.i_end(2);
  // A negative i_end(4) is raised to 0 before destination maps it.
  const int d = wrap32(f.destination(std::max(f.i_end(4), std::int64_t{0})));
  f.lower_row = f.row_of_level(b);
  f.upper_row = row_for_idest(f.layout, f.block, d);

  const LevelValue* bound = level_of(f, b);
  const LevelValue* top_snapshot = snapshot_of(f, nlev);
  // The top level's snapshot weight serves as the partition weight, so both lookups must succeed
  // and that weight must be positive.
  f.require(bound != nullptr && top_snapshot != nullptr, "lacks literal bound/partition level");
  const double t = threshold(*bound);
  const double partition_weight = top_snapshot->weight;
  f.require(partition_weight > 0.0, "invalid Milne partition weight");

  // Defaults for a destination inside the ion: next_energy stays 0 and next_weight equals the
  // partition weight. A destination above nlev replaces all three from the next ion's level.
  double destination_weight = 0.0;
  double next_energy = 0.0;
  double next_weight = partition_weight;
  if (d <= nlev) {
    const LevelValue* dest = level_of(f, d);
    f.require(dest != nullptr, "lacks destination level");
    destination_weight = dest->weight;
  } else {
    const LevelValue& next = next_ion_level(f, d);
    destination_weight = next.weight;
    next_energy = next.energy;
    next_weight = next.weight;
  }

  // Type 49 keeps the raw threshold, even if negative. Type 53 adds the next-ion energy when d
  // lies beyond nlev, then floors at 0; the negated test also turns NaN into 0.
  if (f.data_type == 49) {
    f.energy = t;
  } else {
    f.energy = d > nlev ? t + next_energy : t;
    if (!(f.energy > 0.0)) f.energy = 0.0;
  }

  const LevelValue* dest_snapshot = snapshot_of(f, d);
  const StageScan stages = StageBlocks(f).scan(d);
  f.odd_scaled_reals();
  // Ten fixed reals plus 30 stage energies make the 40 added reals that the type table declares
  // for 49 and 53 as kept_plus(40).
  f.reals.insert(f.reals.end(),
                 {t, f.energy, bound->energy, top_snapshot->energy, bound->weight, partition_weight, destination_weight,
                  dest_snapshot != nullptr ? dest_snapshot->energy : 0.0, next_energy, next_weight});
  append(f.reals, stages.energies);

  const int c = f.derived.continuum_of(f.record);
  f.require(c > 0, "has no canonical continuum index");
  // Type 49 writes five ints with 999 in the second slot, and type 53 four; these match exactly(5)
  // and exactly(4) in the type table.
  if (f.data_type == 49) {
    f.ints = {c, 999, d, stages.mask, kMilneType49Marker};
  } else {
    f.ints = {c, d, stages.mask, kMilneMarker};
  }
}

// Open when p + 1 >= q; a closed record is kept inactive without rows. The
// destination is tested for being positive in 64 bits, then cut to the
// 32-bit index that row_for_idest takes.
void lower_destination_continuum(LoweringFrame& f) {
  const int nlev = f.nlev();
  const std::int64_t p = f.i_end(1);
  const std::int64_t q = f.i_end(3);
  const std::int64_t b = f.i_end(2);
  const std::int64_t raw_destination = f.destination(f.i_end(4));
  // A zero or negative destination becomes 1 before the 32-bit cut, so d is at least 1 unless the
  // cut itself wraps it.
  const int d = wrap32(raw_destination > 0 ? raw_destination : 1);
  // With exactly nine reals x is 0; otherwise it is the record's third own integer, which the
  // payload demand of four integers guarantees exists.
  const std::int64_t x = f.real_count() == 9 ? 0 : f.own_ints[2];
  // p + 1 >= q without overflow at either end of the 64-bit range.
  const bool open = q == std::numeric_limits<std::int64_t>::min() || p >= q - 1;
  // For example, p = 3 and q = 4 open the record (3 >= 3). With p = 2 and q = 4 it stays closed
  // and inactive, leaving its rows and energy unset.
  f.active = open ? 1 : 0;
  if (open) {
    f.require(b > 0 && b <= nlev, "invalid idest1");
    f.lower_row = f.row_of_level(b);
    f.upper_row = row_for_idest(f.layout, f.block, d);
    f.energy = f.r(0);
  }

  // The first level's weight is floored at 1e-300, so g1 is always positive.
  const double g1 = std::max(1e-300, row_level(f.layout, f.row_of_level(1)).weight);
  double gd = 1.0;
  if (open) {
    double w = 0.0;
    const int row_count = f.layout.row_count;
    // The upper weight comes from the first source that answers. The order is: the upper row when
    // it lies in 1..row_count, then d's snapshot, then d's literal level, and last the upper row
    // clamped into range. A closed record keeps gd = 1.
    if (f.upper_row >= 1 && f.upper_row <= row_count) {
      w = row_level(f.layout, f.upper_row).weight;
    } else if (const LevelValue* snapshot = snapshot_of(f, d)) {
      w = snapshot->weight;
    } else if (const LevelValue* level = level_of(f, d)) {
      w = level->weight;
    } else {
      w = row_level(f.layout, std::clamp(f.upper_row, 1, row_count)).weight;
    }
    gd = std::max(1e-300, w);
  }

  f.reals.push_back(g1);
  f.reals.push_back(gd);
  // Seven ints, matching exactly(7). The first is real_count() as read after g1 and gd were
  // pushed, and the third is 0 for open and 1 for closed.
  f.ints = {static_cast<std::int64_t>(f.real_count()), x, open ? 0 : 1, b, d, p, q};
}

void lower_type_88(LoweringFrame& f) {
  const int nlev = f.nlev();
  const std::int64_t b = f.i_end(2);
  f.lower_row = f.row_of_level(b);
  f.upper_row = f.row_of_level(nlev);
  const LevelValue* bound = level_of(f, b);
  const LevelValue* top = level_of(f, nlev);
  f.require(bound != nullptr, "lacks bound level");

  // The threshold comes from three sources in order. With a positive ionization_energy it is that
  // energy's gap to the bound level. Otherwise, when the top level has positive energy, it is the
  // top-minus-bound gap. Both of these are floored at 0. Failing both, it is the frame's row
  // energy difference; a missing top level also leads there.
  double t = 0.0;
  if (bound->ionization_energy > 0.0) {
    t = threshold(*bound);
    if (t < 0.0) t = 0.0;
  } else if (top != nullptr && top->energy > 0.0) {
    t = top->energy - bound->energy;
    if (t < 0.0) t = 0.0;
  } else {
    t = f.row_energy_difference();
  }
  int stage = f.ion;
  const auto& special = special_thresholds();
  // Records listed in special_thresholds override t whichever branch ran, and report stage ion + 1
  // instead of ion.
  if (const auto found = special.find(f.record); found != special.end()) {
    t = found->second;
    stage = f.ion + 1;
  }

  f.odd_scaled_reals();
  f.reals.push_back(t);
  f.reals.push_back(bound->energy);
  // The payload demand is only two integers, so records with fewer than four fall back to nlev
  // here.
  const std::int64_t last = f.int_count() >= 4 ? f.own_ints[f.int_count() - 4] : std::int64_t{nlev};
  // The first int is half the real count, rounded down by integer division.
  f.ints = {static_cast<std::int64_t>(f.real_count() / 2), stage, b, last};
  f.energy = t;
}

// The destination d is cut to the 32-bit index that row_for_idest takes, as
// in the Milne records.
void lower_type_99(LoweringFrame& f) {
  const int nlev = f.nlev();
  const std::int64_t b0 = f.i_end(2);
  // The capped b drives the lower row and the bound energies, while the threshold below still
  // reads the uncapped b0, so both levels must exist.
  const std::int64_t b = capped_bound_level(b0, nlev);
  const int d = wrap32(f.destination(f.i_end(4)));
  f.lower_row = f.row_of_level(b);
  f.upper_row = row_for_idest(f.layout, f.block, d);

  const LevelValue* bound = level_of(f, b);
  const LevelValue* bound0 = level_of(f, b0);
  const LevelValue* top = level_of(f, nlev);
  f.require(bound != nullptr && bound0 != nullptr && top != nullptr, "lacks literal bound/parent levels");
  // fmax floors the threshold at 0.1 and also returns 0.1 when the threshold is NaN.
  const double t = std::fmax(threshold(*bound0), 0.1);

  double dest_energy = 0.0;
  double dest_weight = 0.0;
  int beyond = 0;
  double next_energy = 0.0;
  double next_weight = 0.0;
  // Inside the ion, energy is the bound-to-top gap and the destination is a local level. Beyond
  // nlev, energy is |bound + next|, the destination energy is top plus next, and beyond becomes 1.
  if (d <= nlev) {
    const LevelValue* dest = level_of(f, d);
    f.require(dest != nullptr, "lacks destination level");
    f.energy = std::fabs(bound->energy - top->energy);
    dest_energy = dest->energy;
    dest_weight = dest->weight;
  } else {
    const LevelValue& next = next_ion_level(f, d);
    f.energy = std::fabs(bound->energy + next.energy);
    dest_energy = top->energy + next.energy;
    dest_weight = next.weight;
    beyond = 1;
    next_energy = next.energy;
    next_weight = next.weight;
  }

  // Reals appended here and below: 3 + 6 snapshot values + 2 + 3 × 60 stage values + t = 192,
  // matching kept_plus(192).
  f.reals.push_back(dest_energy);
  f.reals.push_back(f.energy);
  f.reals.push_back(dest_weight);
  for (const std::int64_t level : {b, std::int64_t{nlev}, std::int64_t{d}}) {
    const LevelValue* snapshot = snapshot_of(f, level);
    f.reals.push_back(snapshot != nullptr ? snapshot->energy : 0.0);
    f.reals.push_back(snapshot != nullptr ? snapshot->weight : 0.0);
  }
  f.reals.push_back(next_energy);
  f.reals.push_back(next_weight);
  const StageBlocks stage_blocks(f);
  // Masks are kept in the order bound, top, destination, the same order the stage blocks are
  // appended.
  std::uint32_t masks[3] = {};
  int k = 0;
  for (const int level : {wrap32(b), nlev, d}) {
    const StageScan stages = stage_blocks.scan(level);
    append(f.reals, stages.energies);
    append(f.reals, stages.weights);
    masks[k++] = stages.mask;
  }
  f.reals.push_back(t);
  // Eight ints are appended after the record's own, matching kept_plus(8).
  f.ints.insert(f.ints.end(), {b, nlev, d, masks[0], masks[1], masks[2], beyond, kType99Marker});
}

}  // namespace ovira_atdb_runtime
