// The run sequence after the lowering, on a hand-built program, with the
// stand-in's fault injection: messages, exactly one context destroy after a
// successful creation, the environment restored, the host buffers filled.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "run/final_recompute_run.hpp"
#include "sample_program.hpp"
#include "standin_controls.h"
#include "support/env_guard.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_atdb_runtime::run_lowered_program;
using ovira_atdb_runtime::RunResults;
using ovira_test::BridgeHost;
using ovira_test::failure_text;
using ovira_test::kNoFailure;

// Calls run_lowered_program directly on a hand-built program, so these tests exercise only the
// solver sequence and the copying of results, with no database lowering.
class LoweredRun : public ::testing::Test {
 protected:
  void SetUp() override { ovira_standin_reset(); }
  // The guards have not been destroyed yet, so these checks show that the runs themselves left the
  // environment as the guards set it.
  void TearDown() override {
    EXPECT_STREQ(std::getenv("OVIRA_NATIVE_PRODUCTION"), "abc");
    EXPECT_EQ(std::getenv("OVIRA_NATIVE_SOURCE_SEQUENCE"), nullptr);
    ovira_standin_reset();
  }

  // The failure text of the run, or kNoFailure on success.
  std::string failure_of_run() {
    // results_ is assigned only when the run returns normally; if it throws, results_ keeps the
    // value from the previous run.
    return failure_text<std::exception>([&] { results_ = run_lowered_program(program_, host_.input, host_.output); });
  }

  // Built once per test, so tests that run more than once reuse the same program.
  ovira_atdb_runtime::ProgramStorage program_ = ovira_test::sample_program();
  BridgeHost host_;
  RunResults results_;
  // The stand-in reads these during a run; each test gets them back as it found them.
  ovira_test::EnvGuard production_{"OVIRA_NATIVE_PRODUCTION", "abc"};
  ovira_test::EnvGuard sequence_{"OVIRA_NATIVE_SOURCE_SEQUENCE", std::nullopt};
};

constexpr const char* kInjected = "stand-in failure injected: ";

// One solver call that can fail: the function to fail, the prefix the run adds to the failure
// text, and how many destroys should follow.
struct FailingStep {
  const char* function;
  const char* prefix;
  // 0 when creation itself fails, because there is no context to release; 1 for every later step,
  // showing that the context is released on each failure path.
  std::uint64_t destroys;
};

// Listed in the order the run makes these calls, from context creation to the last diagnostic
// fetch.
const FailingStep kFailingSteps[] = {
    {"ovira_fixed_state_context_create_from_bundle_v1", "fixed context creation failed: ", 0},
    {"ovira_fixed_state_context_set_runtime_line_tau_v1", "line tau binding failed: ", 1},
    {"ovira_fixed_state_context_set_source_leveltemp_energy_v06481231",
     "source leveltemp workspace binding failed: ", 1},
    {"ovira_fixed_state_run_with_source_workspaces_v1", "native final fixed-state run failed: ", 1},
    {"ovira_fixed_state_get_last_thermal_components_v1", "thermal component fetch failed: ", 1},
    {"ovira_fixed_state_get_last_product_diagnostic_counts_v1", "product diagnostic count fetch failed: ", 1},
    {"ovira_fixed_state_get_last_continuum_product_diagnostics_v1", "continuum diagnostic fetch failed: ", 1},
};

TEST_F(LoweredRun, EverySolverStepFailureIsReportedAndReleased) {
  // All three line-tau words are set, so the line-tau binding step is reached and its failure can
  // be injected.
  host_.input.line_tau[0] = 1;
  host_.input.line_tau[1] = 2;
  host_.input.line_tau[2] = 3;
  for (const FailingStep& step : kFailingSteps) {
    SCOPED_TRACE(step.function);
    // Reset on every pass so that one failure at a time is injected and the destroy count covers
    // this step alone.
    ovira_standin_reset();
    ovira_standin_fail_call(step.function);
    EXPECT_EQ(failure_of_run(), std::string(step.prefix) + kInjected + step.function);
    EXPECT_EQ(ovira_standin_context_destroy_count(), step.destroys);
    // The environment is back to the guard's state even when the run stops midway.
    EXPECT_STREQ(std::getenv("OVIRA_NATIVE_PRODUCTION"), "abc");
    EXPECT_EQ(std::getenv("OVIRA_NATIVE_SOURCE_SEQUENCE"), nullptr);
  }
}

TEST_F(LoweredRun, PopulationBufferIsCheckedAgainstTheCompactRows) {
  // The sample program has three compact rows, so a capacity of 2 is refused.
  host_.output.population_capacity = 2;
  EXPECT_EQ(failure_of_run(), "population output capacity too small");
  host_.output.population_capacity = 3;
  // A null buffer is refused with the same message, even when the capacity is large enough.
  host_.output.populations = nullptr;
  EXPECT_EQ(failure_of_run(), "population output capacity too small");
  // Two refused runs, two destroys, and no solver run: the buffer check sits between context
  // creation and the solver call.
  EXPECT_EQ(ovira_standin_context_destroy_count(), 2u);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_run_with_source_workspaces_v1"), 0u);
  host_.output.populations = host_.populations.data();
  EXPECT_EQ(failure_of_run(), kNoFailure);
}

TEST_F(LoweredRun, ScratchArraysTooLargeFailWithTheAllocatorsText) {
  // 2^62 doubles is more memory than std::vector can allocate, so the probe throws, and its what()
  // text becomes the message the run is expected to pass on unchanged.
  const std::size_t points = std::size_t{1} << 62;
  std::string expected;
  try {
    std::vector<double> probe(points, 0.0);
  } catch (const std::exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  // With this many radiation points the run's scratch arrays make the same allocation fail.
  host_.input.radiation_point_count = points;
  EXPECT_EQ(failure_of_run(), expected);
  // The scratch arrays are allocated after the context is created and before the solver runs, so
  // there is one destroy and no solver call.
  EXPECT_EQ(ovira_standin_context_destroy_count(), 1u);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_run_with_source_workspaces_v1"), 0u);
}

TEST_F(LoweredRun, SuccessCollectsEveryResult) {
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(ovira_standin_context_destroy_count(), 1u);
  // The line-tau words are zero by default, so the binding call is skipped.
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_set_runtime_line_tau_v1"), 0u);
  EXPECT_EQ(results_.population_count, 3u);
  EXPECT_NEAR(host_.populations[0] + host_.populations[1] + host_.populations[2], 1.0, 1e-15);
  // The slot after the three rows keeps the host's -1, so the run writes only population_count
  // entries.
  EXPECT_EQ(host_.populations[3], -1.0);
  EXPECT_EQ(results_.state_results[0], 1e4);  // the stand-in reports the zone temperature first
  EXPECT_EQ(results_.run_statistics[1], 3.0);
  EXPECT_EQ(results_.source_counts[0], 1u);
  EXPECT_EQ(results_.source_counts[2], 1u);
  EXPECT_EQ(results_.source_counts[3], 0u);
  EXPECT_EQ(results_.continuum_diagnostic_count, 5u);
  EXPECT_EQ(host_.continuum, (std::vector<double>{0.0, 0.0, 0.0, 13.6 * host_.populations[0], 0.0}));
  EXPECT_GT(results_.thermal_components[0], 0.0);
  // Byte offsets 40 and 48 of the thermal record are the stand-in's values 4 and 5.
  EXPECT_DOUBLE_EQ(results_.thermal_components[2] / results_.thermal_components[0], 1.4);
  EXPECT_DOUBLE_EQ(results_.thermal_components[9] / results_.thermal_components[0], 2.5);
}

// Binding happens only when all three words are nonzero; two set words are not enough.
TEST_F(LoweredRun, LineTauIsBoundOnlyWhenAllThreeWordsAreSet) {
  host_.input.line_tau[0] = 1;
  host_.input.line_tau[1] = 2;
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_set_runtime_line_tau_v1"), 0u);
  host_.input.line_tau[2] = 3;
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_set_runtime_line_tau_v1"), 1u);
}

TEST_F(LoweredRun, DiagnosticIndexesOutsideTheHostArrayAreIgnored) {
  ovira_standin_suppress_diagnostics(1);
  // Indexes are 1-based: 0 and 6 fall outside the five-point grid and are dropped. The two entries
  // at index 2 both go to position 1, and the later 9.0 wins. Index 5 goes to position 4.
  ovira_standin_add_diagnostic(0, 7.0);
  ovira_standin_add_diagnostic(6, 8.0);
  ovira_standin_add_diagnostic(2, 1.0);
  ovira_standin_add_diagnostic(2, 9.0);
  ovira_standin_add_diagnostic(5, 5.0);
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(host_.continuum, (std::vector<double>{0.0, 9.0, 0.0, 0.0, 5.0}));
  // With capacity 4, index 5 would land at position 4, past the capacity, so that slot keeps the
  // -1 written just before.
  host_.output.continuum_diagnostic_capacity = 4;
  host_.continuum.assign(5, -1.0);
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(host_.continuum, (std::vector<double>{0.0, 9.0, 0.0, 0.0, -1.0}));
  EXPECT_EQ(results_.continuum_diagnostic_count, 4u);
}

TEST_F(LoweredRun, NoDiagnosticsSkipsTheFetchAndStillClears) {
  // With no diagnostics the fetch call is skipped, but the slots within capacity are still zeroed.
  ovira_standin_suppress_diagnostics(1);
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_get_last_continuum_product_diagnostics_v1"), 0u);
  EXPECT_EQ(host_.continuum, std::vector<double>(5, 0.0));
}

TEST_F(LoweredRun, NullDiagnosticArrayStillCountsTheGrid) {
  // No array means nothing is written, so every slot keeps -1. The count is still min(9, 5) = 5,
  // the size of the grid.
  host_.output.continuum_diagnostics = nullptr;
  host_.output.continuum_diagnostic_capacity = 9;
  ASSERT_EQ(failure_of_run(), kNoFailure);
  EXPECT_EQ(results_.continuum_diagnostic_count, 5u);
  EXPECT_EQ(host_.continuum, std::vector<double>(5, -1.0));
}

}  // namespace
