#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "lowering/lowering_cache.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/pointer_table.hpp"

namespace ovira_atdb_runtime {

namespace {

constexpr int kDampingRateType = 41;
constexpr double kWidthPerAValue = 4.136e-15;

}  // namespace

// The chain is walked from the ion's first damping record while the records
// keep the first one's parent. A record with at least two integers, at least
// three reals and a finite third real offers its width to the upper level in
// its second integer; the first offer per level wins. The walk ends at a
// reader failure (before the record's offer), at a record that is its own
// successor, or after N records passed over (both after the record's offer).
// A line whose level got an offer before the end therefore sees no failure;
// any other line sees the failure, exactly as its own walk would.
const DampingCache::IonWalk& DampingCache::walk_for(const AtdbReader& reader, const Derived& derived, int ion) {
  if (const auto found = walks_.find(ion); found != walks_.end()) return found->second;
  IonWalk walk;
  const auto& first_of_ion = derived.type_ion_first_record[kDampingRateType];
  const auto& parent = derived.record_parent;
  const auto& next = derived.record_next;
  const int first = static_cast<std::size_t>(ion) < first_of_ion.size() ? first_of_ion[ion] : 0;
  if (first > 0 && static_cast<std::size_t>(first) < parent.size()) {
    const std::int32_t chain_parent = parent[first];
    const std::int64_t record_count = reader.record_count();
    std::int64_t passed = 0;
    int r = first;
    while (r > 0 && static_cast<std::size_t>(r) < parent.size() && parent[r] == chain_parent) {
      std::span<const std::int64_t> ints;
      std::span<const double> reals;
      try {
        ints = reader.ints_view(r);
        reals = reader.reals_view(r);
      } catch (const std::runtime_error& e) {
        walk.failed = true;
        walk.failure = e.what();
        break;
      }
      if (ints.size() >= 2 && reals.size() >= 3 && std::isfinite(reals[2])) {
        walk.first_width.try_emplace(static_cast<std::int32_t>(ints[1]), reals[2] * kWidthPerAValue);
      }
      const int successor = static_cast<std::size_t>(r) < next.size() ? next[r] : 0;
      if (successor == r) {
        walk.failed = true;
        walk.failure = "Type-41 damping record self-cycle";
        break;
      }
      if (++passed == record_count) {
        walk.failed = true;
        walk.failure = "Type-41 damping record cycle";
        break;
      }
      r = successor;
    }
  }
  return walks_.emplace(ion, std::move(walk)).first->second;
}

std::optional<double> DampingCache::width_for(const AtdbReader& reader, const Derived& derived, int ion,
                                              int upper_level) {
  if (static_cast<std::size_t>(kDampingRateType) >= derived.type_ion_first_record.size()) return std::nullopt;
  const IonWalk& walk = walk_for(reader, derived, ion);
  if (const auto found = walk.first_width.find(upper_level); found != walk.first_width.end()) {
    return found->second;
  }
  if (walk.failed) throw std::runtime_error(walk.failure);
  return std::nullopt;
}

}  // namespace ovira_atdb_runtime
