// Records that connect no rows: only their (trimmed) payload reaches the
// solver.
#include "lowering/lowerers.hpp"
#include "lowering/lowering_frame.hpp"

namespace ovira_atdb_runtime {

void lower_type_1(LoweringFrame& f) {
  f.make_inert();
  f.keep_first_reals(2);
  f.ints.clear();
}

void lower_type_7(LoweringFrame& f) {
  f.make_inert();
  f.keep_first_reals(4);
  f.ints.clear();
}

void lower_type_30(LoweringFrame& f) {
  f.make_inert();
  f.reals.clear();
  f.ints = {f.own_ints[0]};
}

void lower_type_38(LoweringFrame& f) {
  f.make_inert();
  f.ints.clear();
}

void lower_type_39(LoweringFrame& f) {
  f.make_inert();
  f.ints.clear();
}

}  // namespace ovira_atdb_runtime
