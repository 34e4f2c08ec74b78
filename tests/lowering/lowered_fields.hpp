// What each lowerer writes at the end of a lowered record's integers and
// reals, by data type: the one name table the lowering tests read, so that a
// mismatch names its field. Positions before the named ones hold the
// record's own payload, carried through or trimmed, and are shown as i[k]
// and r[k], the record's integer or real k.
#pragma once

#include <string>
#include <vector>

namespace lowering_test {

struct LoweredFields {
  std::vector<std::string> ints;
  std::vector<std::string> reals;
};

// The names for `data_type`; empty for a data type whose lowerer keeps the
// payload as read.
const LoweredFields& lowered_fields(int data_type);

}  // namespace lowering_test
