/*
 * Checks that ScopedEnvironment sets a variable for its lifetime and, when destroyed, puts back
 * what was there before. That can be an earlier value, an empty value, or no variable at all.
 * Nested guards on one name must unwind in reverse order. The last test creates guards for many
 * names while a second thread keeps calling lowering_threads, which reads OVIRA_THREADS, and
 * counts every read that does not give 3.
 */
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovira/lowering.hpp"
#include "run/scoped_environment.hpp"

namespace {

using ovira_atdb_runtime::ScopedEnvironment;

const char* value_of(const char* name) {
  return std::getenv(name);
}

TEST(ScopedEnvironment, RestoresAnEarlierValue) {
  ::setenv("OVIRA_TEST_SCOPED_A", "abc", 1);
  {
    const ScopedEnvironment guard("OVIRA_TEST_SCOPED_A", "1");
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_A"), "1");
  }
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_A"), "abc");
  ::unsetenv("OVIRA_TEST_SCOPED_A");
}

TEST(ScopedEnvironment, RemovesAVariableThatWasAbsent) {
  ::unsetenv("OVIRA_TEST_SCOPED_B");
  {
    const ScopedEnvironment guard("OVIRA_TEST_SCOPED_B", "62");
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_B"), "62");
  }
  EXPECT_EQ(value_of("OVIRA_TEST_SCOPED_B"), nullptr);
}

TEST(ScopedEnvironment, EmptyEarlierValueIsRestoredNotRemoved) {
  ::setenv("OVIRA_TEST_SCOPED_C", "", 1);
  { const ScopedEnvironment guard("OVIRA_TEST_SCOPED_C", "x"); }
  // ASSERT keeps STREQ from reading a null pointer; an empty value must come back as set, not as
  // removed.
  ASSERT_NE(value_of("OVIRA_TEST_SCOPED_C"), nullptr);
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_C"), "");
  ::unsetenv("OVIRA_TEST_SCOPED_C");
}

TEST(ScopedEnvironment, NestedGuardsUnwindInReverse) {
  ::setenv("OVIRA_TEST_SCOPED_D", "outer", 1);
  {
    const ScopedEnvironment first("OVIRA_TEST_SCOPED_D", "1");
    {
      // The inner guard records "1", the value the outer guard set, so leaving it restores "1"
      // rather than "outer".
      const ScopedEnvironment second("OVIRA_TEST_SCOPED_D", "2");
      EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "2");
    }
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "1");
  }
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "outer");
  ::unsetenv("OVIRA_TEST_SCOPED_D");
}

}  // namespace

// A run sets its variables while other threads lower databases, which read
// OVIRA_THREADS: getenv racing with setenv can read the environment array
// while setenv moves it. Guards for many names make the array grow and move.
TEST(ScopedEnvironment, GuardsDoNotRaceWithTheLoweringsReadOfOviraThreads) {
  ::setenv("OVIRA_THREADS", "3", 1);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done) {
      // OVIRA_THREADS stays "3" for the whole loop, so any other result counts as a bad read taken
      // while the environment moved.
      if (ovira_atdb_runtime::lowering_threads(0) != 3) ++wrong;
    }
  });
  for (int round = 0; round < 1000; ++round) {
    // The guards die at the end of each round, so each of the 1000 rounds sets and then removes 64
    // names.
    std::vector<std::unique_ptr<ScopedEnvironment>> guards;
    for (int k = 0; k < 64; ++k) {
      guards.push_back(std::make_unique<ScopedEnvironment>("OVIRA_TEST_SCOPED_RACE_" + std::to_string(k), "1"));
    }
  }
  // The reader must be joined before OVIRA_THREADS is unset, or its next read could see the
  // variable gone.
  done = true;
  reader.join();
  ::unsetenv("OVIRA_THREADS");
  EXPECT_EQ(wrong, 0);
}
