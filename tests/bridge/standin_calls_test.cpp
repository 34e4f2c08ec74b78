// The stand-in solver library called directly, in and out of the expected
// call order.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_zone_interface/local_zone_interface.h"
#include "sample_program.hpp"
#include "standin_controls.h"
#include "support/env_guard.hpp"

namespace {

// Builds a context from the sample program, plus inputs and outputs sized to it. The energy grid
// has 5 points and there are 3 population slots. The leveltemp workspace has 5000 entries.
// Populations and leveltemp are filled with -1, so slots a run never wrote stay visible.
class StandinCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset runs before and after every test, so library-wide state starts and ends the same for
    // each test.
    ovira_standin_reset();
    ASSERT_EQ(ovira_fixed_state_context_create_from_bundle_v1(&bundle_, &context_, error_, sizeof(error_)), 0);
    ovira_fixed_state_input_init_v1(&input_);
    // Slot 0 holds the zone temperature in K and slot 2 the density in cm^-3, as the refusal
    // messages below show.
    input_.zone_state[0] = 1e4;
    input_.zone_state[2] = 100.0;
    input_.source_sequence_tag = 147;
    input_.radiation_energy = grid_.data();
    input_.radiation_count = grid_.size();
    // Every global level workspace points at the same one-entry vector; one test nulls slot 3 to
    // reach that refusal.
    for (auto& workspace : input_.global_level_workspaces) workspace = global_level_.data();
    ovira_fixed_state_output_init_v1(&output_);
    output_.populations = populations_.data();
    output_.population_capacity = populations_.size();
    output_.scratch_a = scratch_a_.data();
    output_.scratch_a_length = scratch_a_.size();
    output_.scratch_b = scratch_b_.data();
    output_.scratch_b_length = scratch_b_.size();
    ovira_fixed_source_workspace_output_init_v1(&sources_);
    ovira_fixed_state_stats_init_v1(&stats_);
  }
  void TearDown() override {
    ovira_fixed_state_context_destroy(context_);
    ovira_standin_reset();
  }

  int bind_leveltemp() {
    return ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(context_, leveltemp_.data(),
                                                                           leveltemp_.size(), error_, sizeof(error_));
  }
  int run() {
    return ovira_fixed_state_run_with_source_workspaces_v1(context_, &input_, &output_, &sources_, &stats_, error_,
                                                           sizeof(error_));
  }

  ovira_atdb_runtime::ProgramStorage program_ = ovira_test::sample_program();
  // Members initialise in declaration order, so program_ is already built when bundle_ is made
  // from it.
  ovira_fixed_program_bundle_v1 bundle_ = program_.bundle();
  ovira_fixed_state_context* context_ = nullptr;
  char error_[1024] = {};
  std::vector<double> grid_ = {1.0, 5.0, 10.0, 14.0, 20.0};
  std::vector<double> populations_ = std::vector<double>(3, -1.0);
  std::vector<double> scratch_a_ = std::vector<double>(5), scratch_b_ = std::vector<double>(5);
  std::vector<double> leveltemp_ = std::vector<double>(5000, -1.0);
  // The sample program's rows have no global level number: entry 0 only.
  std::vector<double> global_level_ = std::vector<double>(1, 0.0);
  ovira_fixed_state_input_v1 input_{};
  ovira_fixed_state_output_v1 output_{};
  ovira_fixed_source_workspace_output_v1 sources_{};
  ovira_fixed_state_stats_v1 stats_{};
  // The stand-in reads these during a run; each test gets them back as it found them.
  ovira_test::EnvGuard production_{"OVIRA_NATIVE_PRODUCTION", "1"};
  ovira_test::EnvGuard sequence_{"OVIRA_NATIVE_SOURCE_SEQUENCE", "62"};
};

TEST_F(StandinCalls, FetchesFailBeforeAnyRun) {
  auto thermal = ovira_fixed_state_thermal_components_v1{};
  // The record is filled by hand rather than by an init call. The fetch still fails, because the
  // context has not completed a run.
  thermal.struct_size = 184;
  thermal.version = 60488;
  EXPECT_EQ(ovira_fixed_state_get_last_thermal_components_v1(context_, &thermal, error_, sizeof(error_)), 1);
  EXPECT_STREQ(error_, "no completed run on this context");
  ovira_fixed_state_product_diagnostic_counts_v1 counts{};
  ovira_fixed_state_product_diagnostic_counts_init_v1(&counts);
  EXPECT_EQ(ovira_fixed_state_get_last_product_diagnostic_counts_v1(context_, &counts, error_, sizeof(error_)), 1);
  EXPECT_STREQ(error_, "no completed run on this context");
}

TEST_F(StandinCalls, RunNeedsItsPreconditions) {
  // Each step fixes the condition it just tested and then breaks the next one, so each refusal
  // message is reached on its own.
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "source leveltemp energy workspace not bound");
  ASSERT_EQ(bind_leveltemp(), 0);
  sequence_.set(std::nullopt);
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "OVIRA_NATIVE_SOURCE_SEQUENCE must be \"62\" during a run");
  // The sequence variable is still unset, yet the message names OVIRA_NATIVE_PRODUCTION, so
  // production is checked before the sequence.
  production_.set("abc");
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "OVIRA_NATIVE_PRODUCTION must be \"1\" during a run");
  production_.set("1");
  sequence_.set("62");
  output_.population_capacity = 2;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "population capacity 2 below compact row count 3");
  // A refused run leaves the population buffer untouched.
  EXPECT_EQ(populations_[0], -1.0);
  output_.population_capacity = 3;
  // A zero version breaks the statistics header until ovira_fixed_state_stats_init_v1 writes it
  // again.
  stats_.version = 0;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "statistics record header not initialised");
  ovira_fixed_state_stats_init_v1(&stats_);
  input_.zone_state[0] = 0.0;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "zone temperature must be positive and finite");
  input_.zone_state[0] = 1e4;
  input_.global_level_workspaces[3] = nullptr;
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_, "null global level workspace");
}

// A zone the solver cannot compute fails its run, as a real solver would,
// instead of returning NaN or negative populations with success.
TEST_F(StandinCalls, RunRefusesZonesItCannotCompute) {
  ASSERT_EQ(bind_leveltemp(), 0);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* const kTemperature = "zone temperature must be positive and finite";
  const char* const kDensity = "zone density must be positive and finite";
  const struct {
    double temperature, density;
    const char* text;
  } cases[] = {{0.0, 100.0, kTemperature}, {-1e4, 100.0, kTemperature}, {nan, 100.0, kTemperature},
               {inf, 100.0, kTemperature}, {1e4, 0.0, kDensity},        {1e4, -1.0, kDensity},
               {1e4, nan, kDensity},       {1e4, inf, kDensity},        {1e4, -inf, kDensity}};
  // Covers zero, negative, NaN and infinite values for each quantity, with the other quantity kept
  // valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.temperature) + " K, " + std::to_string(c.density) + " cm^-3");
    input_.zone_state[0] = c.temperature;
    input_.zone_state[2] = c.density;
    EXPECT_EQ(run(), 1);
    EXPECT_STREQ(error_, c.text);
    // After every refusal, all three population slots still hold the -1 fill.
    EXPECT_EQ(populations_, std::vector<double>(3, -1.0));
  }
  input_.zone_state[0] = 1e4;
  // A tiny positive density such as 1e-30 is accepted: only non-positive or non-finite density
  // fails.
  input_.zone_state[2] = 1e-30;
  EXPECT_EQ(run(), 0) << error_;
}

TEST_F(StandinCalls, RunGivesBoltzmannPopulationsAndLeveltempEnergies) {
  ASSERT_EQ(bind_leveltemp(), 0);
  ASSERT_EQ(run(), 0) << error_;
  EXPECT_STREQ(error_, "");
  // At 1e4 K, kT is about 0.8617 eV. The weights g·exp(-E/kT) are then 2, about 5.8e-5 and about
  // 1.45e-5. Normalised, that gives populations of about 0.99996, 2.9e-5 and 7.3e-6.
  const double kt = 8.617333262e-5 * 1e4;
  const double w[3] = {2.0, 8.0 * std::exp(-10.2 / kt), 18.0 * std::exp(-12.09 / kt)};
  const double sum = w[0] + w[1] + w[2];
  for (int r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(populations_[r], w[r] / sum);
  EXPECT_EQ(output_.population_count, 3u);
  // Slot 1 gets the 10.2 eV level energy while slot 3 keeps its -1 fill, so a run writes selected
  // slots, not the whole workspace.
  EXPECT_EQ(leveltemp_[1], 10.2);
  EXPECT_EQ(leveltemp_[3], -1.0);
  // The counts follow the sample program: 1 element, 3 rows, 2 records that are both active, 1
  // line and 1 continuum.
  EXPECT_EQ(stats_.run_statistics[0], 1.0);  // elements
  EXPECT_EQ(stats_.run_statistics[1], 3.0);  // compact rows
  EXPECT_EQ(stats_.run_statistics[2], 2.0);  // program records
  EXPECT_EQ(stats_.run_statistics[3], 2.0);  // active records
  EXPECT_EQ(stats_.run_statistics[4], 1.0);  // lines
  EXPECT_EQ(stats_.run_statistics[5], 1.0);  // continua
  ovira_fixed_state_product_diagnostic_counts_v1 counts{};
  ovira_fixed_state_product_diagnostic_counts_init_v1(&counts);
  ASSERT_EQ(ovira_fixed_state_get_last_product_diagnostic_counts_v1(context_, &counts, error_, sizeof(error_)), 0);
  ASSERT_EQ(counts.continuum_product_count, 1u);
  ovira_fixed_continuum_product_diagnostic_v1 record{};
  // Starting written at 9 shows that the call really overwrote it with 1.
  std::size_t written = 9;
  ASSERT_EQ(ovira_fixed_state_get_last_continuum_product_diagnostics_v1(context_, &record, 1, &written, error_,
                                                                        sizeof(error_)),
            0);
  EXPECT_EQ(written, 1u);
  // In the grid {1, 5, 10, 14, 20}, 14.0 is the fourth point, so the index counts from one. The
  // value is the 13.6 eV threshold times the ground population.
  EXPECT_EQ(record.index, 4);  // first grid point at or above 13.6 eV
  EXPECT_DOUBLE_EQ(record.value, 13.6 * populations_[0]);
}

TEST_F(StandinCalls, BindingsCheckTheirArguments) {
  // A zero among the three words is refused, and a null context is refused with its own message.
  EXPECT_EQ(ovira_fixed_state_context_set_runtime_line_tau_v1(context_, 1, 0, 3, error_, sizeof(error_)), 1);
  EXPECT_STREQ(error_, "line tau words must all be non-zero");
  EXPECT_EQ(ovira_fixed_state_context_set_runtime_line_tau_v1(nullptr, 1, 2, 3, error_, sizeof(error_)), 1);
  EXPECT_STREQ(error_, "null context");
  // A null workspace is refused even with a positive length of 10.
  EXPECT_EQ(
      ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(context_, nullptr, 10, error_, sizeof(error_)),
      1);
  EXPECT_STREQ(error_, "null or empty source leveltemp energy workspace");
}

TEST_F(StandinCalls, InjectedFailureNamesTheCallAndIsCounted) {
  // The failure is selected by function name; the refused call is still counted. Passing nullptr
  // clears the selection, so the next call succeeds and empties the error text.
  ovira_standin_fail_call("ovira_fixed_state_context_set_runtime_line_tau_v1");
  EXPECT_EQ(ovira_fixed_state_context_set_runtime_line_tau_v1(context_, 1, 2, 3, error_, sizeof(error_)), 1);
  EXPECT_STREQ(error_, "stand-in failure injected: ovira_fixed_state_context_set_runtime_line_tau_v1");
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_set_runtime_line_tau_v1"), 1u);
  ovira_standin_fail_call(nullptr);
  EXPECT_EQ(ovira_fixed_state_context_set_runtime_line_tau_v1(context_, 1, 2, 3, error_, sizeof(error_)), 0);
  EXPECT_STREQ(error_, "");
}

}  // namespace
