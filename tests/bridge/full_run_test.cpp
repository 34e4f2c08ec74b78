// Whole runs through the exported run entry on a small written database:
// one oxygen ion with three levels and a line between the lower two.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "ovira/final_recompute.h"
#include "ovira/lowering.hpp"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"
#include "support/env_guard.hpp"

namespace {

using ovira_test::BridgeHost;

// The exact message a successful run writes both into the output record and into the caller's
// error buffer; the success test compares both against it.
constexpr const char* kSuccess = "native final zero-thickness fixed-state bridge complete";

// Each test gets a fresh temporary database holding one element with three levels and one record,
// and a host pointed at that file.
class FullRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    // The record names levels 1 and 2, so the single line joins the two lowest of the three
    // levels.
    ovira_test::write_atdb(
        dir_.file("atdb.fits"),
        {ovira_test::element(8), ovira_test::ion(1), ovira_test::level(1, 0.0, 2.0, "2s2", 0.0, 13.0, 1, 0),
         ovira_test::level(2, 3.0, 4.0, "2p", 0.0, 13.0, 2, 0), ovira_test::level(3, 10.0, 6.0, "3d", 0.0, 13.0, 3, 0),
         ovira_test::record(50, 4, {1, 2}, {1000.0, 0.5, 1.0e8})});
    host_.set_path(dir_.file("atdb.fits").string());
    host_.set_only_element(8);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the EnvGuards have not restored anything
    // yet: these checks show that the run itself left the variable set as "abc" and the sequence
    // variable unset.
    EXPECT_STREQ(std::getenv("OVIRA_NATIVE_PRODUCTION"), "abc");
    EXPECT_EQ(std::getenv("OVIRA_NATIVE_SOURCE_SEQUENCE"), nullptr);
    ovira_standin_reset();
  }

  // Lowers the same file in memory with abundance 1.0 for Z=8, without going through the bridge,
  // to get the row count the run's population output is checked against.
  std::size_t compact_rows() const {
    ovira_atdb_runtime::ProductionParameters params;
    params.physical_abundances = {{8, 1.0}};
    return ovira_atdb_runtime::lower_atdb_in_memory(host_.path, params).compact_rows.size();
  }

  int run() {
    // Fills the buffer with 'x' rather than leaving it zeroed, so a later STREQ can pass only if
    // the run wrote a whole terminated message.
    std::memset(error_, 'x', sizeof(error_));
    return ovira_final_recompute_run_v1(&host_.input, &host_.output, error_, sizeof(error_));
  }

  ovira_test::TempDir dir_;
  BridgeHost host_;
  char error_[256] = {};
  // The stand-in reads these during a run; each test gets them back as it found them.
  ovira_test::EnvGuard production_{"OVIRA_NATIVE_PRODUCTION", "abc"};
  // std::nullopt keeps the variable unset while the test runs.
  ovira_test::EnvGuard sequence_{"OVIRA_NATIVE_SOURCE_SEQUENCE", std::nullopt};
};

TEST_F(FullRun, SucceedsAndFillsTheOutputRecord) {
  const std::size_t rows = compact_rows();
  // If the lowering gave no rows, the count and sum checks below would pass without showing
  // anything.
  ASSERT_GT(rows, 0u);
  ASSERT_EQ(run(), 0) << host_.output.message;
  EXPECT_STREQ(host_.output.message, kSuccess);
  EXPECT_STREQ(error_, kSuccess);
  // Exactly one destroy means the context is released after a successful run too, not only after a
  // failure.
  EXPECT_EQ(ovira_standin_context_destroy_count(), 1u);
  EXPECT_EQ(host_.output.population_count, rows);
  double sum = 0.0;
  for (std::size_t r = 0; r < rows; ++r) sum += host_.populations[r];
  // The populations over the compact rows are normalised, so they sum to 1 within 1e-12.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(host_.output.state_results[0], 1e4);
  EXPECT_EQ(host_.output.run_statistics[1], static_cast<double>(rows));
  EXPECT_EQ(host_.output.run_statistics[4], 1.0);  // the line record
  EXPECT_GT(host_.output.thermal_components[0], 0.0);
  // The capacity is left as the host set it, so the count here is the whole five-point grid.
  EXPECT_EQ(host_.output.continuum_diagnostic_count, 5u);
  EXPECT_EQ(host_.continuum, std::vector<double>(5, 0.0));  // no continuum records: cleared only
  // Equals 3.0, the second value given to level 2 in SetUp.
  EXPECT_EQ(host_.leveltemp[1], 3.0);
  EXPECT_EQ(host_.output.struct_size, 1032u);
}

TEST_F(FullRun, DiagnosticCountIsTheSmallerOfCapacityAndGrid) {
  // A capacity of 3 is below the five-point grid, so the count becomes 3.
  host_.output.continuum_diagnostic_capacity = 3;
  // Diagnostic indexes are 1-based: index k lands at position k-1. Index 0 is dropped. Index 4
  // would land at position 3, which is past the capacity of 3. Index 2 puts 9.0 at position 1.
  ovira_standin_add_diagnostic(0, 7.0);
  ovira_standin_add_diagnostic(4, 8.0);
  ovira_standin_add_diagnostic(2, 9.0);
  ASSERT_EQ(run(), 0) << host_.output.message;
  EXPECT_EQ(host_.output.continuum_diagnostic_count, 3u);
  // Positions 0 to 2 are cleared and then written. Positions 3 and 4 lie outside the capacity and
  // keep the host's -1.
  EXPECT_EQ(host_.continuum, (std::vector<double>{0.0, 9.0, 0.0, -1.0, -1.0}));
}

TEST_F(FullRun, SmallPopulationBufferFailsAfterTheLowering) {
  // One row short. The run has to lower the database before it can know the row count, so this
  // fails only after the lowering.
  host_.output.population_capacity = compact_rows() - 1;
  host_.output.population_count = 42;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(host_.output.message, "population output capacity too small");
  EXPECT_STREQ(error_, "population output capacity too small");
  // The sentinel 42 survives, so a failed run does not write the population count.
  EXPECT_EQ(host_.output.population_count, 42u);
  // Still exactly one destroy: the capacity check comes after the context is created, and the
  // context is released on this failure path as well.
  EXPECT_EQ(ovira_standin_context_destroy_count(), 1u);
}

TEST_F(FullRun, SolverFailureLeavesResultFieldsAndReleasesTheContext) {
  // The thermal fetch comes after the solver has run. The sentinels set next stay untouched, so
  // results are copied to the host only after every fetch has succeeded.
  ovira_standin_fail_call("ovira_fixed_state_get_last_thermal_components_v1");
  host_.output.population_count = 42;
  host_.output.thermal_components[0] = -3.0;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(host_.output.message,
               "thermal component fetch failed: stand-in failure injected: "
               "ovira_fixed_state_get_last_thermal_components_v1");
  EXPECT_EQ(host_.output.population_count, 42u);
  EXPECT_EQ(host_.output.thermal_components[0], -3.0);
  EXPECT_EQ(ovira_standin_context_destroy_count(), 1u);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 1u);
}

// Nothing is reset between the two runs, so the counts add up: each run creates its own context
// and destroys it.
TEST_F(FullRun, RepeatedRunsAreIndependent) {
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 2u);
  EXPECT_EQ(ovira_standin_context_destroy_count(), 2u);
}

}  // namespace
