/*
 * Walks one ion's chain of rate-type-41 records with ChainCursor and records, per upper level, the
 * first qualifying third real and the first pair of third and fourth reals. BinemisChains caches
 * each walk by ion, so later questions reuse it. The walk stops at the chain's end, on a reader
 * exception, or when the cursor reports a self-cycle or a chain too long. The reason for stopping
 * is stored rather than thrown, and throw_if_cut_short raises it when a caller needs it.
 */
#include "lowering/binemis_chains.hpp"

#include <cmath>
#include <span>
#include <stdexcept>

#include "format/atdb_format.hpp"
#include "pointer_table/chain_cursor.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

BinemisChain walk(const AtdbReader& reader, const Derived& derived, int ion) {
  BinemisChain chain;
  // A chain with more records than the database has looped; the failure
  // texts are the callers', who map the end to their own messages.
  const ChainLimits limits{static_cast<std::int64_t>(reader.header_count()), "", ""};
  ChainCursor cursor(derived, ovira_atdb_format::kBinemisRateType, ion, limits);
  while (!cursor.done()) {
    std::span<const std::int64_t> ints;
    std::span<const double> reals;
    // Catching the failure keeps the values found so far usable. The message is kept word for
    // word.
    try {
      ints = reader.ints_view(cursor.record());
      reals = reader.reals_view(cursor.record());
    } catch (const std::runtime_error& failure) {
      chain.end = BinemisChain::End::reader_failure;
      chain.reader_failure = failure.what();
      break;
    }
    // try_emplace keeps the first value per upper level. For example, (upper 5, r[2] = NaN)
    // followed by (upper 5, r[2] = 2.0) gives first_finite_third[5] = 2.0, while
    // first_third_and_fourth[5] keeps the first record's pair, NaN included.
    if (ints.size() >= 2) {
      const auto upper = static_cast<std::int32_t>(ints[1]);
      if (reals.size() >= 3 && std::isfinite(reals[2])) chain.first_finite_third.try_emplace(upper, reals[2]);
      if (reals.size() >= 4) chain.first_third_and_fourth.try_emplace(upper, reals[2], reals[3]);
    }
    // Advancing only after the record is read means that a self-cycle or an over-long chain still
    // counts the current record.
    const ChainCursor::Step step = cursor.try_advance();
    if (step == ChainCursor::Step::self_cycle) {
      chain.end = BinemisChain::End::self_cycle;
      break;
    }
    if (step == ChainCursor::Step::too_long) {
      chain.end = BinemisChain::End::cycle;
      break;
    }
  }
  return chain;
}

}  // namespace

void BinemisChain::throw_if_cut_short(const char* self_cycle_message, const char* cycle_message) const {
  switch (end) {
    case End::reader_failure:
      throw std::runtime_error(reader_failure);
    case End::self_cycle:
      throw std::runtime_error(self_cycle_message);
    case End::cycle:
      throw std::runtime_error(cycle_message);
    case End::complete:
      break;
  }
}

const BinemisChain& BinemisChains::of_ion(const AtdbReader& reader, const Derived& derived, int ion) {
  // The walk runs at most once per ion. References into an unordered_map stay valid when it
  // rehashes, so earlier answers survive later emplaces.
  if (const auto found = chains_.find(ion); found != chains_.end()) return found->second;
  return chains_.emplace(ion, walk(reader, derived, ion)).first->second;
}

}  // namespace ovira_atdb_runtime
