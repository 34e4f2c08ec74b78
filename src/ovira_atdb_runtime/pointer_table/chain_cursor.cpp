/*
 * Walks one rate-type chain. The constructors fix the parent and the first record. done() tests
 * the table bounds and the parent. try_advance follows record_next and counts the chain records
 * reached, and advance turns its failures into exceptions.
 */
#include "pointer_table/chain_cursor.hpp"

#include <stdexcept>

#include "pointer_table/pointer_table.hpp"

namespace ovira_atdb_runtime {

ChainCursor::ChainCursor(const Derived& derived, int rate_type, int ion, const ChainLimits& limits)
    : ChainCursor(derived, rate_type, ion, derived.parent_of(derived.first_of(rate_type, ion)), limits) {}

ChainCursor::ChainCursor(const Derived& derived, int rate_type, int ion, std::int32_t parent, const ChainLimits& limits)
    : derived_(derived), limits_(limits), parent_(parent), record_(derived.first_of(rate_type, ion)) {
  // reached_ counts the first record only if it belongs to the chain; an empty chain stays at 0.
  if (!done()) reached_ = 1;
}

bool ChainCursor::done() const {
  return !derived_.covers_record(record_) || derived_.parent_of(record_) != parent_;
}

ChainCursor::Step ChainCursor::try_advance() {
  const std::int32_t successor = derived_.next_of(record_);
  if (successor == record_) return Step::self_cycle;
  record_ = successor;
  // Only successors still in the chain are counted. With max_records 2, the second record makes
  // reached_ 2 and the third makes it 3, which gives too_long. Stepping off the chain gives moved.
  if (!done() && ++reached_ > limits_.max_records) return Step::too_long;
  return Step::moved;
}

void ChainCursor::advance() {
  switch (try_advance()) {
    case Step::self_cycle:
      throw std::runtime_error(limits_.self_cycle);
    case Step::too_long:
      throw std::runtime_error(limits_.too_long);
    case Step::moved:
      break;
  }
}

}  // namespace ovira_atdb_runtime
