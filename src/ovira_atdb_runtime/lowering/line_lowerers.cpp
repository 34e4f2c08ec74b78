// Radiative lines (data types 50 and 91): endpoints ordered by snapshot
// energies, oscillator strength from the A-value, and a natural width that
// a damping record of the ion may replace.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "format/atdb_format.hpp"
#include "layout/layout.hpp"
#include "lowering/lowerers.hpp"
#include "lowering/binemis_damping.hpp"
#include "lowering/line_strength.hpp"
#include "lowering/lowering_frame.hpp"
#include "lowering/record_rules.hpp"
#include "pointer_table/pointer_table.hpp"

namespace ovira_atdb_runtime {

namespace {

// Energy of level x for ordering a line: the ion's snapshot when it has
// one, else the energy of the level's row.
double line_level_energy(const LoweringFrame& f, std::int64_t level, int row) {
  if (const LevelValue* snapshot = find_snapshot(f.layout, f.ion, wrap32(level))) return snapshot->energy;
  return f.row_energy(row);
}

// a is below b when at most a relative 1e-8 above it; a NaN is never below.
bool energy_below(double ea, double eb) {
  return ea / (eb + 1e-24) - 1.0 < 1e-8;
}

}  // namespace

void lower_line(LoweringFrame& f) {
  const std::int64_t a = f.i(0);
  const std::int64_t b = f.i(1);
  const int row_a = f.row_of_level(a);
  const int row_b = f.row_of_level(b);
  const double ea = line_level_energy(f, a, row_a);
  const double eb = line_level_energy(f, b, row_b);
  if (energy_below(ea, eb)) {
    f.lower_row = row_a;
    f.upper_row = row_b;
  } else {
    f.lower_row = row_b;
    f.upper_row = row_a;
  }

  const auto [pair_lower, pair_upper] = local_pair(f.layout, f.ion, wrap32(a), wrap32(b));
  const double g_lower = row_level(f.layout, pair_lower).weight;
  const double g_upper = row_level(f.layout, pair_upper).weight;
  const double a_value = f.r(2);
  const double strength = std::fabs(f.r(0));
  double oscillator = 0.0;
  if (strength > 0.0) {
    oscillator = oscillator_strength_from_a(g_lower, g_upper, a_value, strength);
  }

  f.energy = std::fabs(ea - eb);
  const std::int64_t upper_level = eb > ea ? b : a;
  f.width = a_value * kWidthPerAValue;
  if (f.ion > 0 && upper_level > 0 && f.derived.max_rate_type >= ovira_atdb_format::kBinemisRateType) {
    if (const auto damped = f.damping.width_for(f.reader, f.derived, f.ion, wrap32(upper_level))) f.width = *damped;
  }

  f.reals = {a_value, oscillator, strength, f.energy, ea, eb};
  f.ints = {a, b};
}

}  // namespace ovira_atdb_runtime
