// The data-type table against the lowerers it names: every active type
// lowers to the payload lengths its row states, the active lists are the
// fixed sets, and every row has exactly one way to lower.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lowering/data_types.hpp"
#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_atdb_runtime::DataType;
using ovira_atdb_runtime::find_data_type;
using ovira_test::record;

// The record's integers: `count` of them, the pattern a Milne continuum
// needs or one every other lowerer accepts.
std::vector<std::int64_t> ints_for(int type, std::size_t count) {
  const std::vector<std::int64_t> pattern =
      type == 49 || type == 53 ? std::vector<std::int64_t>{1, 0, 1, 0} : std::vector<std::int64_t>{1, 2, 2, 1, 1};
  std::vector<std::int64_t> ints(count, 1);
  std::copy_n(pattern.begin(), std::min(count, pattern.size()), ints.begin());
  return ints;
}

TEST(DataTypes, EveryLoweringHasItsRowsShape) {
  // The storage is sized from the shapes before any record is lowered; a
  // lowerer that leaves another length fails the lowering.
  for (const int type : ovira_atdb_runtime::kActiveTypes) {
    const DataType& row = *find_data_type(type);
    const int rate_type = type == 49 || type == 53 ? 7 : 20;
    const struct {
      std::size_t ints, reals;
      int rate_type;
    } payloads[] = {
        {row.payload.ints, row.payload.reals, rate_type},  // the least the row accepts
        {std::max<std::size_t>(row.payload.ints, 5), 42, rate_type},
        {std::max<std::size_t>(row.payload.ints, 2), std::max<std::size_t>(row.payload.reals, 8), 5},
    };
    int lowered_count = 0;
    for (const auto& p : payloads) {
      const auto ints = ints_for(type, p.ints);
      const auto reals = reals_n(static_cast<int>(p.reals));
      LoweredRecord lowered;
      const auto lower = [&] {
        lowered = LoweringDatabase(oxygen_with({record(type, p.rate_type, ints, reals)})).lower(kIon1Record);
      };
      if (failure_text(lower) != kNoFailure) continue;
      ++lowered_count;
      EXPECT_EQ(lowered.reals.size(), row.shape.reals.of(reals.size())) << type << " with " << p.reals << " reals";
      EXPECT_EQ(lowered.ints.size(), row.shape.ints.of(ints.size())) << type << " with " << p.ints << " integers";
    }
    EXPECT_GT(lowered_count, 0) << type;
  }
}

TEST(DataTypes, TheActiveListsAreTheFixedSets) {
  const std::vector<std::int32_t> active{
      1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,  30,
      31, 32, 33, 34, 35, 36, 37, 38, 39, 49, 50, 51, 52, 53, 54, 55, 56, 57, 59, 60, 62, 63, 64, 65, 66,  67,
      68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 79, 81, 82, 85, 86, 88, 89, 91, 92, 95, 96, 97, 98, 99, 101, 102};
  const std::vector<std::int32_t> legacy{1,  2,  7,  9,  10, 30, 38, 39, 49, 50, 51, 53, 54, 56, 57, 59,
                                         60, 62, 63, 66, 68, 69, 71, 72, 73, 74, 76, 77, 86, 88, 95, 99};
  EXPECT_EQ(ovira_atdb_runtime::kActiveTypes, active);
  EXPECT_EQ(ovira_atdb_runtime::kLegacyActiveTypes, legacy);
  for (int type = -2; type <= 110; ++type) {
    EXPECT_EQ(ovira_atdb_runtime::is_active_type(type), std::binary_search(active.begin(), active.end(), type))
        << type;
    EXPECT_EQ(ovira_atdb_runtime::is_legacy_active_type(type),
              std::binary_search(legacy.begin(), legacy.end(), type))
        << type;
  }
  EXPECT_FALSE(ovira_atdb_runtime::is_active_type(std::numeric_limits<int>::min()));
  EXPECT_FALSE(ovira_atdb_runtime::is_active_type(std::numeric_limits<int>::max()));
}

TEST(DataTypes, EveryRowLowersOneWay) {
  for (const int type : ovira_atdb_runtime::kActiveTypes) {
    const DataType& row = *find_data_type(type);
    EXPECT_EQ(row.type, type);
    // A function of its own or a generic rule, never both or neither.
    EXPECT_NE(row.lowerer != nullptr, row.generic != ovira_atdb_runtime::Generic::none) << type;
  }
}

}  // namespace
}  // namespace lowering_test
