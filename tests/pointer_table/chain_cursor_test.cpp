// Walks along the rate-type chains and the checked reads of the pointer
// table, on a small database whose chains are bent by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pointer_table/chain_cursor.hpp"
#include "pointer_table/pointer_table.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_atdb_runtime::ChainCursor;
using ovira_atdb_runtime::ChainLimits;
using ovira_atdb_runtime::Derived;
using ovira_test::element;
using ovira_test::failure_text;
using ovira_test::ion;
using ovira_test::kNoFailure;
using ovira_test::level;
using ovira_test::record;
using V = std::vector<std::int32_t>;

constexpr int kRate = 41;

// Ion 1 (record 2) has the rate-type-41 records 5..8, ion 2 (record 9) has
// record 12; the chain links 8 to 12 across the ions.
Derived two_ion_chain() {
  return ovira_test::pointers_of({element(8), ion(1), level(1, 0.0, 1.0), level(2, 1.0, 1.0), record(86, kRate),
                                  record(86, kRate), record(86, kRate), record(86, kRate), ion(2), level(1, 0.0, 1.0),
                                  level(2, 1.0, 1.0), record(86, kRate)});
}

const ChainLimits kLimits{100, "self-cycle", "too long"};

// The records reached, then the failure text (kNoFailure when the walk ends).
std::pair<V, std::string> walk(ChainCursor cursor) {
  V reached;
  std::string failure = failure_text([&] {
    for (; !cursor.done(); cursor.advance()) reached.push_back(cursor.record());
  });
  return {reached, failure};
}

TEST(ChainCursor, FollowsTheChainWhileTheParentMatches) {
  const Derived d = two_ion_chain();
  ASSERT_EQ(d.next_of(8), 12);
  EXPECT_EQ(walk(ChainCursor(d, kRate, 1, kLimits)), (std::pair<V, std::string>{{5, 6, 7, 8}, kNoFailure}));
  EXPECT_EQ(walk(ChainCursor(d, kRate, 2, kLimits)), (std::pair<V, std::string>{{12}, kNoFailure}));
  // With the parent given, the walk ends at once when the first record has another.
  EXPECT_EQ(walk(ChainCursor(d, kRate, 1, 9, kLimits)).first, V{});
  EXPECT_EQ(walk(ChainCursor(d, kRate, 2, 9, kLimits)).first, V{12});
}

TEST(ChainCursor, EndsAtOnceWithoutAFirstRecord) {
  const Derived d = two_ion_chain();
  const struct {
    int rate_type, ion;
  } cases[] = {{40, 1}, {kRate, 0}, {kRate, 3}, {kRate, -1}, {-1, 1}, {INT_MAX, 1}, {103, 1}};
  for (const auto& c : cases) {
    EXPECT_TRUE(ChainCursor(d, c.rate_type, c.ion, kLimits).done()) << c.rate_type << " " << c.ion;
  }
}

TEST(ChainCursor, ReportsSelfCyclesAndLoopsWithTheCallersTexts) {
  const struct {
    int from, to;
    std::int64_t max_records;
    V reached;
    std::string failure;
  } cases[] = {
      {6, 6, 100, {5, 6}, "self-cycle"},
      {8, 5, 4, {5, 6, 7, 8}, "too long"},  // the fifth record reached fails
      {8, 5, 6, {5, 6, 7, 8, 5, 6}, "too long"},
      {8, 0, 4, {5, 6, 7, 8}, kNoFailure},  // a chain of exactly max_records records ends normally
      {7, 13, 100, {5, 6, 7}, kNoFailure},  // a successor outside the table ends the chain
      {7, -3, 100, {5, 6, 7}, kNoFailure},
  };
  for (const auto& c : cases) {
    Derived d = two_ion_chain();
    d.record_next[static_cast<std::size_t>(c.from)] = c.to;
    const auto [reached, failure] =
        walk(ChainCursor(d, kRate, 1, ChainLimits{c.max_records, "self-cycle", "too long"}));
    EXPECT_EQ(reached, c.reached) << c.from << " -> " << c.to;
    EXPECT_EQ(failure, c.failure) << c.from << " -> " << c.to;
  }
}

TEST(ChainCursor, TryAdvanceNamesTheEndWithoutThrowing) {
  Derived d = two_ion_chain();
  d.record_next[6] = 6;
  ChainCursor cursor(d, kRate, 1, kLimits);
  EXPECT_EQ(cursor.try_advance(), ChainCursor::Step::moved);
  EXPECT_EQ(cursor.try_advance(), ChainCursor::Step::self_cycle);
  EXPECT_EQ(cursor.record(), 6);
}

TEST(DerivedAccessors, AnswerNoneOutsideTheTables) {
  const Derived d = two_ion_chain();
  EXPECT_EQ(d.parent_of(5), 2);
  EXPECT_EQ(d.first_of(kRate, 2), 12);
  EXPECT_EQ(d.sequence_level(2, 2), 4);
  EXPECT_EQ(d.ion_record_of(2), 9);
  for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{13}, std::int64_t{INT_MAX} + 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(d.parent_of(index), 0);
    EXPECT_EQ(d.next_of(index), 0);
    EXPECT_EQ(d.line_of(index), 0);
    EXPECT_EQ(d.continuum_of(index), 0);
    EXPECT_EQ(d.level_of(index), 0);
    EXPECT_FALSE(d.covers_record(index));
    EXPECT_EQ(d.first_of(kRate, index), 0);
    EXPECT_EQ(d.sequence_level(index, 1), 0);
    EXPECT_EQ(d.sequence_level(1, index), 0);
  }
  for (const std::int64_t rate_type : {std::int64_t{-1}, std::int64_t{103}, std::int64_t{INT_MAX} + 1}) {
    EXPECT_EQ(d.first_of(rate_type, 1), 0) << rate_type;
  }
  for (const std::int64_t ion : {-1, 0, 3}) {
    EXPECT_EQ(d.ion_record_of(ion), 0);
    EXPECT_EQ(d.z_of(ion), 0);
    EXPECT_EQ(d.tag_of(ion), 0);
    EXPECT_EQ(d.level_count_of(ion), 0);
  }
}

}  // namespace
