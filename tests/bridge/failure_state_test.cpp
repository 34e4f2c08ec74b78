// What a failed run leaves in host memory, for a failure at each solver step:
// the result fields and counts of the output record never change; the
// population, source output and leveltemp buffers change only once the
// solver's run has succeeded; the continuum diagnostics are cleared (never
// partly filled) once the thermal fetch has succeeded.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "ovira/final_recompute.h"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_test::BridgeHost;

// Everything of the host's a run may write, apart from the status text.
struct HostMemory {
  // Raw bytes of the output record's result arrays and counts, joined so that a single string
  // comparison covers them all.
  std::string result_fields;
  std::vector<double> populations;
  std::vector<double> sources;
  std::vector<double> leveltemp;
  std::vector<double> continuum;
};

// Takes a snapshot of what a run may write, except the message. For source_outputs only each count
// is taken from the record; the data itself comes from the host's own buffers.
HostMemory host_memory(const BridgeHost& host) {
  HostMemory m;
  const auto& out = host.output;
  const auto bytes = [&m](const void* p, std::size_t n) { m.result_fields.append(static_cast<const char*>(p), n); };
  bytes(out.state_results, sizeof out.state_results);
  bytes(out.thermal_components, sizeof out.thermal_components);
  bytes(&out.population_count, sizeof out.population_count);
  for (const auto& source : out.source_outputs) bytes(&source.count, sizeof source.count);
  bytes(&out.continuum_diagnostic_count, sizeof out.continuum_diagnostic_count);
  bytes(out.run_statistics, sizeof out.run_statistics);
  m.populations = host.populations;
  for (const auto& source : host.sources) m.sources.insert(m.sources.end(), source.begin(), source.end());
  m.leveltemp = host.leveltemp;
  m.continuum = host.continuum;
  return m;
}

// Each test writes a database with one element of atomic number 8, two levels and one record,
// points the host at it and fills the output record with known values. ovira_standin_reset runs in
// both SetUp and TearDown, so a failure or diagnostic set up for one test never reaches the next.
class FailureState : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    ovira_test::write_atdb(dir_.file("atdb.fits"), {ovira_test::element(8), ovira_test::ion(1),
                                                    ovira_test::level(1, 0.0, 2.0, "2s2", 0.0, 13.0, 1, 0),
                                                    ovira_test::level(2, 3.0, 4.0, "2p", 0.0, 13.0, 2, 0),
                                                    ovira_test::record(50, 4, {1, 2}, {1000.0, 0.5, 1.0e8})});
    host_.set_path(dir_.file("atdb.fits").string());
    // The abundances become eight entries with 1 at index 7, matching the database's only element.
    host_.set_only_element(8);
    host_.input.line_tau[0] = 1;
    host_.input.line_tau[1] = 2;
    host_.input.line_tau[2] = 3;
    // Result fields hold what an earlier run left.
    std::memset(host_.output.state_results, 0x5a, sizeof host_.output.state_results);
    std::memset(host_.output.thermal_components, 0x5a, sizeof host_.output.thermal_components);
    std::memset(host_.output.run_statistics, 0x5a, sizeof host_.output.run_statistics);
    host_.output.population_count = 77;
    host_.output.continuum_diagnostic_count = 77;
    for (auto& source : host_.output.source_outputs) source.count = 77;
    // A diagnostic the run would store at index 2 if it got that far.
    ovira_standin_add_diagnostic(2, 9.0);
  }
  void TearDown() override { ovira_standin_reset(); }

  ovira_test::TempDir dir_;
  BridgeHost host_;
};

// function names the call made to fail. solver_ran says whether the buffers the solver writes must
// have changed, and continuum_cleared whether the continuum buffer must read all zeros.
struct FailingStep {
  const char* function;
  bool solver_ran;
  bool continuum_cleared;
};

// The flags only switch on further down the list. The first four failures leave every buffer
// alone. From the thermal fetch on, populations, sources and leveltemp have been written. Once the
// thermal fetch has succeeded, a later failure leaves the continuum buffer zeroed, never partly
// filled.
const FailingStep kSteps[] = {
    {"ovira_fixed_state_context_create_from_bundle_v1", false, false},
    {"ovira_fixed_state_context_set_runtime_line_tau_v1", false, false},
    {"ovira_fixed_state_context_set_source_leveltemp_energy_v06481231", false, false},
    {"ovira_fixed_state_run_with_source_workspaces_v1", false, false},
    {"ovira_fixed_state_get_last_thermal_components_v1", true, false},
    {"ovira_fixed_state_get_last_product_diagnostic_counts_v1", true, true},
    {"ovira_fixed_state_get_last_continuum_product_diagnostics_v1", true, true},
};

TEST_F(FailureState, EachSolverStepLeavesOnlyWhatItsPredecessorsWrote) {
  // Taken once: result_fields must still match after every failing step, so no step may write
  // them, even in an earlier pass of the loop.
  const HostMemory before = host_memory(host_);
  for (const FailingStep& step : kSteps) {
    SCOPED_TRACE(step.function);
    // Buffers go back to -1 each pass, so any change seen below comes from this step's run alone.
    std::fill(host_.populations.begin(), host_.populations.end(), -1.0);
    for (auto& source : host_.sources) std::fill(source.begin(), source.end(), -1.0);
    std::fill(host_.leveltemp.begin(), host_.leveltemp.end(), -1.0);
    std::fill(host_.continuum.begin(), host_.continuum.end(), -1.0);
    ovira_standin_fail_call(step.function);
    // With no error buffer, the text reaches only output.message, which is checked next.
    ASSERT_EQ(ovira_final_recompute_run_v1(&host_.input, &host_.output, nullptr, 0), 1);
    EXPECT_NE(std::string(host_.output.message).find("stand-in failure injected: "), std::string::npos);
    const HostMemory after = host_memory(host_);
    EXPECT_EQ(after.result_fields, before.result_fields);
    // Inequality means the buffer changed, which must happen exactly when solver_ran is set.
    EXPECT_EQ(after.populations != before.populations, step.solver_ran);
    EXPECT_EQ(after.sources != before.sources, step.solver_ran);
    EXPECT_EQ(after.leveltemp != before.leveltemp, step.solver_ran);
    // All zeros, not the 9.0 diagnostic added in SetUp, so clearing happens without any diagnostic
    // being copied.
    EXPECT_EQ(after.continuum,
              step.continuum_cleared ? std::vector<double>(before.continuum.size(), 0.0) : before.continuum);
  }
}

TEST_F(FailureState, FailuresBeforeTheSolverRunWriteNothing) {
  const HostMemory before = host_memory(host_);
  host_.output.population_capacity = 1;  // below the two compact rows
  // This refusal happens before the solver is called, so no buffer may change; the capacity is
  // restored before the next run.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host_.input, &host_.output, nullptr, 0), 1);
  EXPECT_STREQ(host_.output.message, "population output capacity too small");
  host_.output.population_capacity = host_.populations.size();
  host_.input.zone_state[2] = 0.0;  // refused by the solver
  EXPECT_EQ(ovira_final_recompute_run_v1(&host_.input, &host_.output, nullptr, 0), 1);
  // The solver's own refusal text follows the bridge's prefix.
  EXPECT_STREQ(host_.output.message, "native final fixed-state run failed: zone density must be positive and finite");
  const HostMemory after = host_memory(host_);
  // Neither failure may change any result field or buffer from what SetUp left.
  EXPECT_EQ(after.result_fields, before.result_fields);
  EXPECT_EQ(after.populations, before.populations);
  EXPECT_EQ(after.sources, before.sources);
  EXPECT_EQ(after.leveltemp, before.leveltemp);
  EXPECT_EQ(after.continuum, before.continuum);
}

TEST_F(FailureState, SuccessAfterwardsWritesEveryResult) {
  const HostMemory before = host_memory(host_);
  // Streaming the message shows why the run failed if it does.
  ASSERT_EQ(ovira_final_recompute_run_v1(&host_.input, &host_.output, nullptr, 0), 0) << host_.output.message;
  const HostMemory after = host_memory(host_);
  // The 0x5a bytes set in SetUp must have been replaced by results.
  EXPECT_NE(after.result_fields, before.result_fields);
  // The diagnostic added at index 2 in SetUp is read back from host index 1.
  EXPECT_EQ(host_.continuum[1], 9.0);
}

}  // namespace
