// The data-type table against the lowerers it names: every active type
// lowers to the payload lengths its row states, and the rows agree with the
// active lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

TEST(DataTypes, RowsMatchTheActiveLists) {
  for (int type = -1; type <= 104; ++type) {
    const DataType* row = find_data_type(type);
    EXPECT_EQ(row != nullptr, ovira_atdb_runtime::is_active_type(type)) << type;
    if (row == nullptr) continue;
    EXPECT_EQ(row->type, type);
    EXPECT_EQ(row->legacy, ovira_atdb_runtime::is_legacy_active_type(type)) << type;
    // Exactly one way to lower: a function of its own or a generic rule.
    EXPECT_NE(row->lowerer != nullptr, row->generic != ovira_atdb_runtime::Generic::none) << type;
  }
}

}  // namespace
}  // namespace lowering_test
