/*
 * Answers a line's damping width from the ion's cached binemis walk, held either in BinemisChains
 * of its own (owned through own_) or in chains shared with the caller. Only chains_ is used for
 * lookups.
 */
#include <memory>

#include "lowering/binemis_chains.hpp"
#include "lowering/binemis_damping.hpp"
#include "lowering/record_rules.hpp"

namespace ovira_atdb_runtime {

BinemisDamping::BinemisDamping() : own_(std::make_unique<BinemisChains>()), chains_(own_.get()) {}

BinemisDamping::BinemisDamping(BinemisChains& shared) : chains_(&shared) {}

std::optional<double> BinemisDamping::width_for(const AtdbReader& reader, const Derived& derived, int ion,
                                              int upper_level) {
  const BinemisChain& chain = chains_->of_ion(reader, derived, ion);
  // The lookup comes before the failure check. A level matched before the walk stopped gets its
  // width, which is the third real times kWidthPerAValue, even when the walk later failed. Only
  // unmatched levels see the failure.
  if (const auto found = chain.first_finite_third.find(upper_level); found != chain.first_finite_third.end()) {
    return found->second * kWidthPerAValue;
  }
  chain.throw_if_cut_short("Type-41 damping record self-cycle", "Type-41 damping record cycle");
  return std::nullopt;
}

}  // namespace ovira_atdb_runtime
