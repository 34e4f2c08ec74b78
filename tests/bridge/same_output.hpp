// Bit-for-bit comparison of two hosts' runs: every result field, the message
// and every host buffer a run writes.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"

namespace ovira_test {

inline bool same_bits(const void* a, const void* b, std::size_t bytes) {
  return std::memcmp(a, b, bytes) == 0;
}

template <class T>
inline bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size() * sizeof(T));
}

// Every result field, the message and every host buffer the run writes.
inline void expect_same_output(const BridgeHost& plain, const BridgeHost& prepared) {
  const auto& a = plain.output;
  const auto& b = prepared.output;
  EXPECT_TRUE(same_bits(a.state_results, b.state_results, sizeof a.state_results));
  EXPECT_TRUE(same_bits(a.thermal_components, b.thermal_components, sizeof a.thermal_components));
  EXPECT_EQ(a.population_count, b.population_count);
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    EXPECT_EQ(a.source_outputs[k].count, b.source_outputs[k].count) << "source output " << k;
    EXPECT_TRUE(same_bits(plain.sources[k], prepared.sources[k])) << "source output " << k;
  }
  EXPECT_EQ(a.continuum_diagnostic_count, b.continuum_diagnostic_count);
  EXPECT_TRUE(same_bits(a.run_statistics, b.run_statistics, sizeof a.run_statistics));
  EXPECT_TRUE(same_bits(a.message, b.message, sizeof a.message)) << a.message << " | " << b.message;
  EXPECT_TRUE(same_bits(plain.populations, prepared.populations));
  EXPECT_TRUE(same_bits(plain.continuum, prepared.continuum));
  EXPECT_TRUE(same_bits(plain.leveltemp, prepared.leveltemp));
}

}  // namespace ovira_test
