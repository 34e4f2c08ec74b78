// Records joining two bound levels of one ion: pairs ordered by the level
// tables' energies (local_pair) and fixed pairs taken in record order. The
// energy is the difference of the two rows' level energies.
#include <cstdint>

#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"

namespace ovira_atdb_runtime {

void lower_type_51(LoweringFrame& f) {
  f.assign_pair(f.i(2), f.i(1));
  f.ints = {f.own_ints[0]};
}

void lower_type_56_69(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.ints.clear();
}

void lower_type_60(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.ints.clear();
}

void lower_type_62(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.ints.clear();
}

// A positive first real is the transition energy itself.
void lower_type_66(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  if (f.r(0) > 0.0) f.energy = f.r(0);
  f.ints = {f.own_ints[0], f.own_ints[1]};
}

void lower_type_68(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.keep_first_reals(3);
  f.ints = {f.own_ints[2]};
}

// The solver gets the ion's first and top rows ahead of the two levels.
void lower_type_72(LoweringFrame& f) {
  const std::int64_t a = f.i_end(4);
  const std::int64_t b = f.i_end(3);
  f.assign_pair(a, b);
  const int first = f.row_of_level(1);
  const int top = f.row_of_level(f.nlev());
  f.ints = {first, top, a, b};
}

void lower_type_73(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.keep_first_reals(7);
  f.ints = {f.own_ints[2]};
}

// A negative rate coefficient is written as 0.
void lower_type_76(LoweringFrame& f) {
  f.assign_pair(f.i(0), f.i(1));
  f.reals = {f.r(0) < 0.0 ? 0.0 : f.r(0)};
  f.ints.clear();
}

void lower_type_2(LoweringFrame& f) {
  f.lower_row = f.row_of_level(1);
  f.upper_row = f.row_of_level(f.nlev());
  f.energy = f.row_energy_difference();
  f.keep_first_reals(4);
  f.ints.clear();
}

// Rows in record order, not sorted by energy.
void lower_type_71_77(LoweringFrame& f) {
  f.lower_row = f.row_of_level(f.i_end(4));
  f.upper_row = f.row_of_level(f.i_end(3));
  f.energy = f.row_energy_difference();
}

void lower_type_74(LoweringFrame& f) {
  f.lower_row = f.row_of_level(f.i_end(2));
  f.upper_row = f.row_of_level(f.nlev());
  f.energy = f.row_energy_difference();
  f.ints.clear();
}

}  // namespace ovira_atdb_runtime
