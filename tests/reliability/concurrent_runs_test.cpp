// Host threads calling the run entry at the same time, as a host that runs
// the zones of a grid in threads does: every call gives exactly what the same
// call gives alone, successes and failures alike, and the environment
// variables the run sets are back to their earlier state afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "example_host.hpp"
#include "support/env_guard.hpp"

namespace {

using ovira_test::ExampleHost;
using ovira_test::RunOutcome;

struct RunCase {
  std::string path;
  double temperature_k;
};

std::vector<RunCase> run_cases() {
  const std::string example = ovira_test::example_atdb_path();
  return {
      {example, 5.0e3},
      {example, 1.0e4},
      {example, 2.0e4},
      {example, 4.0e4},
      {example, 8.0e4},
      {example, 1.6e5},
      {example, -1.0},                                   // refused by the solver, inside the serialised part
      {"/nonexistent-ovira-test-dir/atdb.fits", 1.0e4},  // fails in the lowering, outside it
  };
}

RunOutcome run_alone(const RunCase& c) {
  ExampleHost host(c.path, c.temperature_k);
  return host.run();
}

TEST(ConcurrentRuns, ManyThreadsGiveTheSequentialResultsBitForBit) {
  constexpr int kThreads = 32;
  constexpr int kRounds = 8;
  const ovira_test::EnvGuard production("OVIRA_NATIVE_PRODUCTION", "abc");
  const ovira_test::EnvGuard sequence("OVIRA_NATIVE_SOURCE_SEQUENCE", std::nullopt);
  const std::vector<RunCase> cases = run_cases();
  std::vector<RunOutcome> expected;
  for (const RunCase& c : cases) expected.push_back(run_alone(c));
  for (std::size_t k = 0; k < 6; ++k) ASSERT_EQ(expected[k].status, 0) << expected[k].message;
  EXPECT_EQ(expected[6].message, "native final fixed-state run failed: zone temperature must be positive and finite");
  EXPECT_EQ(expected[7].status, 1);

  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t k = static_cast<std::size_t>(t + round) % cases.size();
        const RunOutcome outcome = run_alone(cases[k]);
        if (!(outcome == expected[k])) {
          mismatches[t].push_back("case " + std::to_string(k) + " round " + std::to_string(round) + ": status " +
                                  std::to_string(outcome.status) + ", " + outcome.message);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t][0];
  EXPECT_STREQ(std::getenv("OVIRA_NATIVE_PRODUCTION"), "abc");
  EXPECT_EQ(std::getenv("OVIRA_NATIVE_SOURCE_SEQUENCE"), nullptr);
}

}  // namespace
