// Level pairs that hand the solver the levels' quantum numbers (n from
// qn_first, l from qn_third of the rows' level values).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "layout/layout.hpp"
#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"

namespace ovira_atdb_runtime {

void lower_type_54(LoweringFrame& f) {
  const std::int64_t a = f.i_end(4);
  const std::int64_t b = f.i_end(3);
  const std::int64_t c = f.i_end(2);
  f.assign_pair(a, b);
  const LevelValue& upper = row_level(f.layout, f.upper_row);
  const LevelValue& lower = row_level(f.layout, f.lower_row);
  const int n_upper = upper.qn_first;
  const int l_upper = upper.qn_third;
  const int n_lower = lower.qn_first;
  const int l_lower = lower.qn_third;
  f.require(n_upper > 0 && n_lower > 0 && l_upper >= 0 && l_lower >= 0 && c > 0, "missing quantum numbers");
  f.reals = {f.real_count() > 0 ? f.r(0) : 0.0};
  f.ints = {std::max(n_upper, n_lower),
            std::min(n_upper, n_lower),
            l_upper,
            l_lower,
            c,
            f.own_ints[0],
            f.own_ints[1],
            a,
            b,
            228};
}

// Ordered by the rows' energies with the relative 1e-8 test; the solver
// gets the compact rows themselves.
void lower_type_63(LoweringFrame& f) {
  const std::int64_t a = f.i_end(4);
  const std::int64_t b = f.i_end(3);
  const std::int64_t c = f.i_end(2);
  const int row_a = f.row_of_level(a);
  const int row_b = f.row_of_level(b);
  const double ea = f.row_energy(row_a);
  const double eb = f.row_energy(row_b);
  if (ea / (eb + 1e-24) - 1.0 >= 1e-8) {
    f.lower_row = row_b;
    f.upper_row = row_a;
  } else {
    f.lower_row = row_a;
    f.upper_row = row_b;
  }
  const LevelValue& level_a = row_level(f.layout, row_a);
  const LevelValue& level_b = row_level(f.layout, row_b);
  f.require(level_a.qn_first > 0 && level_b.qn_first > 0 && level_a.qn_third >= 0 && level_b.qn_third >= 0 && c > 0,
            "missing quantum numbers");
  f.reals.clear();
  f.ints = {level_a.qn_first, level_a.qn_third, level_b.qn_first, level_b.qn_third, c, row_a, row_b};
  f.energy = std::fabs(ea - eb);
}

// Bound level to the ion's top level, with the levels' own values; a top
// level below the bound level gives energy 0.
void lower_type_57(LoweringFrame& f) {
  const std::int64_t b = f.i_end(2);
  f.lower_row = f.row_of_level(b);
  f.upper_row = f.row_of_level(f.nlev());
  const LevelValue* bound = find_level(f.layout, f.ion, wrap32(b));
  const LevelValue* top = find_level(f.layout, f.ion, f.nlev());
  f.require(bound != nullptr && top != nullptr, "lacks literal Type-13 levels");
  std::int64_t n = bound->qn_first;
  if (n == 0) n = row_level(f.layout, f.lower_row).qn_first;
  if (n == 0) n = f.i(0);
  double gap = top->energy - bound->energy;
  if (gap < 0.0) gap = 0.0;
  f.reals = {bound->energy, gap, bound->weight, top->weight};
  f.ints = {f.own_ints[0], n, b};
  f.energy = gap;
}

}  // namespace ovira_atdb_runtime
