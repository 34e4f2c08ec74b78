// Records whose upper endpoint is a destination index of the record's
// block: nlev + k - 1 names level k of the next ion, so the row may lie in
// the next ion's rows or past the element. Energies come from
// source_endpoint_energy, which handles rows past the element.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "layout/layout.hpp"
#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"
#include "lowering/record_rules.hpp"
#include "lowering/source_endpoints.hpp"

namespace ovira_atdb_runtime {

namespace {

// |E'(d, upper_row) - E'(a, lower_row)|.
void set_endpoint_energy(LoweringFrame& f, int a, int d) {
  const double upper = source_endpoint_energy(f.layout, f.block, d, f.upper_row);
  const double lower = source_endpoint_energy(f.layout, f.block, a, f.lower_row);
  f.energy = std::fabs(upper - lower);
}

// Bound level a (a row of the ion) to destination d.
void assign_bound_to_destination(LoweringFrame& f, std::int64_t a, int d) {
  f.lower_row = f.row_of_level(a);
  f.upper_row = row_for_idest(f.layout, f.block, d);
  set_endpoint_energy(f, wrap32(a), d);
}

// The destination index nlev + k - 1, formed in 64 bits and cut to the
// 32-bit index that row_for_idest takes.
int destination(const LoweringFrame& f, std::int64_t k) {
  return wrap32(f.destination(k));
}

}  // namespace

void lower_type_9(LoweringFrame& f) {
  const bool has_destination = f.int_count() >= 2;
  if (has_destination) {
    assign_bound_to_destination(f, f.i(0), destination(f, f.i(1)));
  } else {
    f.lower_row = f.row_of_level(1);
    f.upper_row = f.row_of_level(f.nlev());
    set_endpoint_energy(f, 1, f.nlev());
  }
  f.keep_first_reals(4);
  f.ints = {has_destination ? 1 : 0};
}

// A source level outside the ion's levels is read as a destination index.
// Only a value that fits in 32 bits can name one of the ion's levels.
void lower_type_10(LoweringFrame& f) {
  const std::int64_t a = f.i(0);
  const auto& rows = f.layout.row_by_level;
  const auto found = a == wrap32(a) ? rows.find({f.ion, wrap32(a)}) : rows.end();
  if (found != rows.end()) {
    f.lower_row = found->second;
  } else {
    if (a <= 0) throw std::runtime_error("ATDB source endpoint is non-positive");
    f.lower_row = row_for_idest(f.layout, f.block, wrap32(a));
  }
  f.upper_row = f.row_of_level(f.nlev());
  set_endpoint_energy(f, wrap32(a), f.nlev());
  f.ints = {a};
}

void lower_type_86(LoweringFrame& f) {
  assign_bound_to_destination(f, f.i_end(4), destination(f, f.i_end(5)));
  f.reals = {f.r(1)};
  f.ints.clear();
}

// Rate type 5 connects level i[0] to a destination; every other rate type
// stays on the ion's first row. The solver reads the top row after the
// record's own integers.
void lower_type_95(LoweringFrame& f) {
  if (f.rate_type == kDestinationRateType) {
    assign_bound_to_destination(f, f.i(0), destination(f, destination_offset(f.own_ints)));
  } else {
    f.lower_row = f.row_of_level(1);
    f.upper_row = f.lower_row;
    f.energy = 0.0;
  }
  f.ints.push_back(f.row_of_level(f.nlev()));
}

}  // namespace ovira_atdb_runtime
