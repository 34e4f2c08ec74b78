// The all-element lowerers with rules of their own: an endpoint rule and,
// for a few types, an energy taken from the payload. None rewrites reals or
// ints except type 70. The types whose lowering is only their payload demand
// and a plain endpoint rule have generic rows in data_types.cpp.
#include <algorithm>
#include <cstdint>

#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"
#include "lowering/record_rules.hpp"

namespace ovira_atdb_runtime {

namespace {

// Endpoint a of types 75 and 96: i[n-4] when positive, else 1; b: the
// destination nlev + i[n-2] - 1, or 1 when that is not positive.
void assign_bound_to_destination(LoweringFrame& f) {
  const std::int64_t a = f.i_end(4) > 0 ? f.i_end(4) : 1;
  const std::int64_t d = f.destination(f.i_end(2));
  f.assign_endpoints(a, d > 0 ? d : 1);
}

// Level i[n-2] to the ion's top level.
void assign_bound_to_top(LoweringFrame& f) {
  f.assign_endpoints(f.i_end(2), f.nlev());
}

}  // namespace

void lower_type_3(LoweringFrame& f) {
  f.assign_endpoints_unchecked(1, 1);
}

void lower_type_15(LoweringFrame& f) {
  f.assign_endpoints(f.i_end(2), sub64(f.i_end(3), f.i_end(1)));
}

void lower_type_16(LoweringFrame& f) {
  if (f.rate_type != kDestinationRateType) {
    f.assign_endpoints_unchecked(1, 1);
  } else if (f.nlev() > 0) {
    f.assign_endpoints_unchecked(1, f.nlev());
  } else {
    f.active = 0;
  }
}

void lower_type_19(LoweringFrame& f) {
  f.assign_endpoints(f.i(0), f.nlev());
  f.energy = f.r(4);
}

void lower_type_20(LoweringFrame& f) {
  if (f.nlev() > 0) {
    f.assign_endpoints_unchecked(1, f.nlev());
  } else {
    f.make_inert();
  }
}

void lower_type_23(LoweringFrame& f) {
  f.assign_endpoints(f.int_count() == 1 ? f.i(0) : f.i_end(2), f.nlev());
}

void lower_type_25(LoweringFrame& f) {
  if (f.rate_type == kDestinationRateType) {
    f.assign_endpoints(f.int_count() >= 2 ? f.i_end(2) : 1, f.nlev());
  } else {
    f.assign_endpoints(1, 1);
  }
  f.energy = f.r(0);
}

void lower_type_27(LoweringFrame& f) {
  if (f.rate_type == kNonRrcContinuumRateType) {
    f.make_inert();
  } else {
    f.assign_endpoints(1, f.nlev());
  }
}

void lower_type_35(LoweringFrame& f) {
  const std::size_t n = f.int_count();
  if (n >= 7) {
    f.assign_endpoints(f.i(5), sub64(f.i(4), f.i(6)));
  } else if (n == 6) {
    f.assign_endpoints(f.i(5), f.i(4));
  } else if (n == 5) {
    f.assign_endpoints(f.i(3), f.i(4));
  } else {
    assign_bound_to_top(f);
  }
}

// The solver reads the ion and the marker 227 after the record's own integers.
void lower_type_70(LoweringFrame& f) {
  const std::int64_t nlev = f.nlev();
  const std::int64_t a = capped_bound_level(f.i_end(2), nlev);
  const std::int64_t b = std::max(f.destination(f.i_end(4)), nlev);
  f.assign_endpoints(a, b);
  f.ints.push_back(f.ion);
  f.ints.push_back(kType70Marker);
}

void lower_type_75(LoweringFrame& f) {
  assign_bound_to_destination(f);
}

void lower_type_85(LoweringFrame& f) {
  if (f.rate_type == kRrcRateType || f.rate_type == ovira_atdb_format::kBinemisRateType) {
    f.assign_endpoints(f.i_end(2), 1);
  } else {
    f.assign_ascending(f.i_end(2), 1);
  }
}

void lower_type_96(LoweringFrame& f) {
  assign_bound_to_destination(f);
  f.energy = f.r(2);
}

void lower_type_97(LoweringFrame& f) {
  if (f.rate_type == kDestinationRateType) {
    const std::int64_t a = f.int_count() == 0 ? 1 : f.i(0);
    f.assign_endpoints(a, f.destination(destination_offset(f.own_ints)));
  } else {
    f.assign_endpoints(1, 1);
  }
}

void lower_type_102(LoweringFrame& f) {
  f.assign_ascending(f.i(2), f.i(3));
  f.energy = f.r(0) * 1000.0;
}

}  // namespace ovira_atdb_runtime
