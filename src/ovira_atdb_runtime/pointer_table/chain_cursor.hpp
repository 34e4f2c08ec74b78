// A walk along one rate-type chain of the pointer table: from the first
// record of a rate type under an ion, along record_next while the records
// keep the chain's parent. Every walk over the chains goes through it, so
// the bounds of the table and the cycle guards live in one place.
#pragma once

#include <cstdint>

namespace ovira_atdb_runtime {

struct Derived;

// How a walk ends when the chain loops; the texts are the caller's failure
// messages.
struct ChainLimits {
  std::int64_t max_records = 0;  // reaching one more record than this fails with too_long
  const char* self_cycle = "";   // a record that is its own successor
  const char* too_long = "";
};

class ChainCursor {
 public:
  enum class Step { moved, self_cycle, too_long };

  // The chain of rate type `rate_type` under `ion`; it continues while the
  // records have the first record's parent.
  ChainCursor(const Derived& derived, int rate_type, int ion, const ChainLimits& limits);
  // The same chain, continuing while the records have `parent`.
  ChainCursor(const Derived& derived, int rate_type, int ion, std::int32_t parent, const ChainLimits& limits);

  // True once the current record is outside the table or has another parent
  // (at once for an ion without a record of the rate type).
  bool done() const;
  std::int32_t record() const { return record_; }

  // Moves to the successor of the current record. Checks, in this order,
  // that the record is not its own successor and that the successor, when
  // it belongs to the chain, is at most the max_records-th record reached.
  Step try_advance();
  // try_advance, throwing std::runtime_error with the limit's text.
  void advance();

 private:
  const Derived& derived_;
  ChainLimits limits_;
  std::int32_t parent_ = 0;
  std::int32_t record_ = 0;
  std::int64_t reached_ = 0;  // records of the chain reached so far, the current one included
};

}  // namespace ovira_atdb_runtime
