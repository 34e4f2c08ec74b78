// Sub-rules that more than one lowering step applies to the same record:
// the record lowerers and the stock endpoint rules read them from here so
// that both see one definition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "format/atdb_format.hpp"

namespace ovira_atdb_runtime {

// Rate types that switch a data type's rule.
// Data types 16, 25, 95 and 97 reach past the ion's first level only under it.
inline constexpr int kDestinationRateType = 5;
// The two continuum rate types: data type 27 is inert under the second; data
// type 85 keeps its endpoints unordered under the first and under
// ovira_atdb_format::kBinemisRateType.
inline constexpr int kRrcRateType = ovira_atdb_format::kContinuumRateTypes[0];
inline constexpr int kNonRrcContinuumRateType = ovira_atdb_format::kContinuumRateTypes[1];

// Trailing integers by which the solver tells the continuum layouts apart.
inline constexpr std::int64_t kMilneMarker = 224;        // data type 53
inline constexpr std::int64_t kMilneType49Marker = 225;  // data type 49
inline constexpr std::int64_t kType99Marker = 226;
inline constexpr std::int64_t kType70Marker = 227;

// Natural width of a line per unit of its A-value.
inline constexpr double kWidthPerAValue = 4.136e-15;

// Data types 70 and 99: the bound level is capped at max(nlev - 1, 1).
inline std::int64_t capped_bound_level(std::int64_t bound, std::int64_t nlev) {
  return std::min(bound, std::max(nlev - 1, std::int64_t{1}));
}

// Data types 95 and 97 under the destination rate type: the offset c of the
// destination nlev + c - 1 is the second integer when the record has at
// least three, else 1.
inline std::int64_t destination_offset(std::span<const std::int64_t> ints) {
  return ints.size() >= 3 ? ints[1] : 1;
}

}  // namespace ovira_atdb_runtime
