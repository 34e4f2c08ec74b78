/*
 * Turns type-41 damping chains into line widths. width_for gets the ion's chain from a
 * BinemisChains that is either owned or shared. It scales the chain's first finite third value for
 * the upper level by kWidthPerAValue. Without such a value it throws for a chain that ended in a
 * reader failure or cycle, and returns nullopt for a completed chain.
 */
#include <memory>
#include <stdexcept>

#include "lowering/binemis_chains.hpp"
#include "lowering/lowering_cache.hpp"

namespace ovira_atdb_runtime {

namespace {

constexpr double kWidthPerAValue = 4.136e-15;

}  // namespace

// The default constructor owns its chains through own_. The other borrows, so the shared
// BinemisChains must outlive the cache.
DampingCache::DampingCache() : own_(std::make_unique<BinemisChains>()), chains_(own_.get()) {}

DampingCache::DampingCache(BinemisChains& shared) : chains_(&shared) {}

std::optional<double> DampingCache::width_for(const AtdbReader& reader, const Derived& derived, int ion,
                                              int upper_level) {
  const BinemisChain& chain = chains_->of_ion(reader, derived, ion);
  if (const auto found = chain.first_finite_third.find(upper_level); found != chain.first_finite_third.end()) {
    return found->second * kWidthPerAValue;
  }
  // A found width wins even when the chain later ended badly; the end state matters only when the
  // upper level has no entry.
  switch (chain.end) {
    case BinemisChain::End::reader_failure:
      throw std::runtime_error(chain.reader_failure);
    case BinemisChain::End::self_cycle:
      throw std::runtime_error("Type-41 damping record self-cycle");
    case BinemisChain::End::cycle:
      throw std::runtime_error("Type-41 damping record cycle");
    case BinemisChain::End::complete:
      break;
  }
  return std::nullopt;
}

}  // namespace ovira_atdb_runtime
