// The batch entry against one prepared run per zone, and its refusals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/host_buffers.hpp"
#include "ovira/prepared_program.hpp"
#include "same_output.hpp"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"
#include "two_element_database.hpp"

namespace {

using ovira_atdb_runtime::BatchColumns;
using ovira_atdb_runtime::HostBuffers;
using ovira_atdb_runtime::HostBufferSizes;
using ovira_atdb_runtime::PreparedProgram;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether n doubles at a and b hold the same bits.
bool same_bits(const double* a, const double* b, std::size_t n) {
  // Comparing n * sizeof(double) bytes means NaNs with the same bits match, while 0.0 and -0.0 do
  // not.
  return ovira_test::same_bits(a, b, n * sizeof(double));
}

class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    ovira_test::write_atdb(database_, ovira_test::two_element_records());
    ovira_final_recompute_input_init_v1(&input_);
    input_.atdb_path = path_.c_str();
    input_.zone_state[1] = 0.5;
    input_.cfrac_value = 0.3;
    input_.vturbi_value = 2.0;
    const std::vector<double> abundances = {0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 6.8e-4};
    // program_ is prepared from input_ while this local vector is alive, and buffers_ keeps its
    // own copy of the abundances.
    input_.abundances = abundances.data();
    input_.abundance_count = abundances.size();
    program_.emplace(input_);
    // Host buffers are sized from the prepared program and then bound to the template input.
    buffers_ = HostBuffers(HostBufferSizes::for_program(program_->sizes()));
    buffers_.abundances = abundances;
    buffers_.bind_input(input_);
    ovira_final_recompute_zone_table_init_v1(&table_);
    table_.zone_count = temperature_.size();
    table_.temperature_k = temperature_.data();
    table_.density_cm3 = density_.data();
    table_.cfrac = cfrac_.data();
  }
  void TearDown() override { ovira_standin_reset(); }

  // Each zone owns one row of population_capacity doubles in the batch population column.
  std::size_t stride() const { return program_->sizes().population_capacity; }

  ovira_test::TempDir dir_;
  std::filesystem::path database_ = dir_.file("atdb.fits");
  std::string path_ = database_.string();
  HostBuffers buffers_;
  ovira_final_recompute_input_v1 input_{};
  std::optional<PreparedProgram> program_;
  // Zones 1 and 3 fail in the solver's run: a NaN temperature, an infinite density.
  std::vector<double> temperature_ = {5.0e3, kNaN, 2.0e4, 1.0e4, 3.0e5};
  std::vector<double> density_ = {1.0e2, 1.0e3, 1.0e4, std::numeric_limits<double>::infinity(), 1.0e9};
  std::vector<double> cfrac_ = {0.1, 0.2, 0.3, 0.4, 0.5};
  ovira_final_recompute_zone_table_v1 table_{};
};

TEST_F(BatchRunTest, EveryZoneIsBitForBitItsOwnPreparedRun) {
  BatchColumns columns(table_.zone_count, stride());
  auto results = columns.record();
  std::string text;
  // run_batch returns 0 even when zones fail; the per-zone failures go into status, messages and
  // failed_zones.
  ASSERT_EQ(program_->run_batch(input_, table_, results, &text), 0) << text;
  EXPECT_EQ(text, "batch complete: 5 zones, 2 failed");
  EXPECT_EQ(results.failed_zones, 2u);

  for (std::size_t k = 0; k < table_.zone_count; ++k) {
    SCOPED_TRACE("zone " + std::to_string(k));
    // Each zone's single-run equivalent is the template with that zone's temperature, density and
    // cfrac filled in.
    ovira_final_recompute_input_v1 input = input_;
    input.zone_state[0] = temperature_[k];
    input.zone_state[2] = density_[k];
    input.cfrac_value = cfrac_[k];
    ovira_final_recompute_output_v1 output;
    ovira_final_recompute_output_init_v1(&output);
    buffers_.bind_output(output);
    const int status = program_->run(input, output);
    EXPECT_EQ(status, (k == 1 || k == 3) ? 1 : 0) << output.message;
    EXPECT_EQ(columns.status[k], status);
    EXPECT_EQ(columns.message(k), std::string(output.message));
    const double* populations = columns.populations.data() + k * stride();
    // A failed zone gets NaN state results and populations and a population count of 0, so none of
    // its columns hold stale numbers.
    if (status != 0) {
      EXPECT_TRUE(std::isnan(columns.state_results[k * OVIRA_FINAL_RECOMPUTE_STATE_RESULTS]));
      EXPECT_TRUE(std::isnan(populations[0]));
      EXPECT_EQ(columns.population_counts[k], 0u);
      continue;
    }
    EXPECT_TRUE(same_bits(&columns.state_results[k * OVIRA_FINAL_RECOMPUTE_STATE_RESULTS], output.state_results,
                          OVIRA_FINAL_RECOMPUTE_STATE_RESULTS));
    EXPECT_TRUE(same_bits(&columns.thermal_components[k * OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS],
                          output.thermal_components, OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS));
    EXPECT_TRUE(same_bits(&columns.run_statistics[k * OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS], output.run_statistics,
                          OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS));
    for (std::size_t s = 0; s < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++s) {
      EXPECT_EQ(columns.source_output_counts[k * OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS + s],
                output.source_outputs[s].count);
    }
    EXPECT_EQ(columns.population_counts[k], output.population_count);
    EXPECT_EQ(columns.continuum_diagnostic_counts[k], output.continuum_diagnostic_count);
    EXPECT_TRUE(same_bits(populations, buffers_.populations.data(), output.population_count));
  }
  // The solver ran once per zone, each time in a context of its own.
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 10u);
  EXPECT_EQ(ovira_standin_context_destroy_count(), 10u);
}

TEST_F(BatchRunTest, AZoneInputOutsideItsRuleFailsThatZoneWithoutRunningIt) {
  struct Case {
    const char* column;
    double value;
    const char* message;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"electron_fraction", kNaN, "electron_fraction must be finite"},
      {"electron_fraction", -kInf, "electron_fraction must be finite"},
      {"electron_fraction", -0.1, "electron_fraction must not be negative"},
      {"cfrac", kNaN, "cfrac must be finite"},
      {"cfrac", kInf, "cfrac must be finite"},
      {"cfrac", -0.5, "cfrac below stock OVIRA minimum"},
      {"vturbi", kNaN, "vturbi must be finite"},
      {"vturbi", -1.0, "vturbi below stock OVIRA minimum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value));
    // The counts are reset per case, so the check at the end sees only this batch.
    ovira_standin_reset();
    const std::vector<double> temperature = {5.0e3, 5.0e3, 5.0e3};
    const std::vector<double> density = {1.0e2, 1.0e2, 1.0e2};
    std::vector<double> electron_fraction = {0.5, 0.5, 0.5}, cfrac = {0.3, 0.3, 0.3}, vturbi = {2.0, 2.0, 2.0};
    const std::string column = c.column;
    (column == "electron_fraction" ? electron_fraction : column == "cfrac" ? cfrac : vturbi)[1] = c.value;
    ovira_final_recompute_zone_table_v1 table = table_;
    table.zone_count = temperature.size();
    table.temperature_k = temperature.data();
    table.density_cm3 = density.data();
    table.electron_fraction = electron_fraction.data();
    table.cfrac = cfrac.data();
    table.vturbi = vturbi.data();
    BatchColumns columns(table.zone_count, stride());
    auto results = columns.record();
    std::string text;
    ASSERT_EQ(program_->run_batch(input_, table, results, &text), 0) << text;
    // Only zone 1 fails, and zones 0 and 2 still run.
    EXPECT_EQ(columns.status, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(columns.message(1), c.message);
    EXPECT_TRUE(std::isnan(columns.state_results[OVIRA_FINAL_RECOMPUTE_STATE_RESULTS]));
    EXPECT_EQ(results.failed_zones, 1u);
    // Two contexts are created, for zones 0 and 2, so the bad zone is refused before the solver is
    // reached.
    EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 2u);
  }
}

TEST_F(BatchRunTest, RefusesBadArgumentsWithTheirMessagesAndWritesNoColumn) {
  struct Refusal {
    const char* name;
    std::function<void(ovira_final_recompute_input_v1&, ovira_final_recompute_zone_table_v1&,
                       ovira_final_recompute_batch_results_v1&)>
        change;
    std::string message;
  };
  using In = ovira_final_recompute_input_v1;
  using Table = ovira_final_recompute_zone_table_v1;
  using Results = ovira_final_recompute_batch_results_v1;
  // The same file is spelled with an extra "." component, and the batch refuses it because the
  // path strings differ.
  const std::string other_path = (dir_.file(".") / "atdb.fits").string();
  const Refusal refusals[] = {
      {"short template", [](In& i, Table&, Results&) { i.struct_size = 100; }, "final-recompute struct size mismatch"},
      {"table ABI", [](In&, Table& t, Results&) { t.abi_version = 1; }, "final-recompute ABI mismatch"},
      {"short results", [](In&, Table&, Results& r) { r.struct_size = 96; }, "final-recompute struct size mismatch"},
      {"too many zones", [](In&, Table& t, Results&) { t.zone_count = 6; },
       "batch zone count exceeds the result capacity"},
      {"no temperatures", [](In&, Table& t, Results&) { t.temperature_k = nullptr; },
       "missing batch column temperature_k"},
      {"no densities", [](In&, Table& t, Results&) { t.density_cm3 = nullptr; }, "missing batch column density_cm3"},
      {"no messages", [](In&, Table&, Results& r) { r.messages = nullptr; }, "missing batch column messages"},
      {"no populations", [](In&, Table&, Results& r) { r.populations = nullptr; }, "missing batch column populations"},
      {"narrow population rows", [](In&, Table&, Results& r) { --r.population_stride; },
       "population output capacity too small"},
      // What the template alone decides would fail every zone alike.
      {"template leveltemp workspace of 10 entries", [](In& i, Table&, Results&) { i.leveltemp_energy_capacity = 10; },
       "missing source persistent leveltemp energy workspace"},
      {"template without a global workspace", [](In& i, Table&, Results&) { i.global_level_workspaces[2] = nullptr; },
       "missing global level workspaces"},
      {"template path written differently", [&](In& i, Table&, Results&) { i.atdb_path = other_path.c_str(); },
       "prepared program: database path differs: prepared from " + path_ + ", input names " + other_path},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    BatchColumns columns(table_.zone_count, stride());
    // Status is prefilled with 7 and failed_zones with 42, so any write made by a refused call
    // would show.
    std::fill(columns.status.begin(), columns.status.end(), 7);
    auto results = columns.record();
    results.failed_zones = 42;
    ovira_final_recompute_input_v1 input = input_;
    ovira_final_recompute_zone_table_v1 table = table_;
    refusal.change(input, table, results);
    char error[256] = {};
    // The C entry returns 1 on refusal and writes the message into the caller's error buffer.
    EXPECT_EQ(ovira_final_recompute_run_batch_v1(program_->get(), &input, &table, &results, error, sizeof error), 1);
    EXPECT_EQ(std::string(error), refusal.message);
    EXPECT_EQ(columns.status, std::vector<std::int32_t>(table_.zone_count, 7));
    EXPECT_EQ(results.failed_zones, 42u);
  }
  BatchColumns columns(table_.zone_count, stride());
  auto results = columns.record();
  char error[256] = {};
  // A null program is refused with its own message.
  EXPECT_EQ(ovira_final_recompute_run_batch_v1(nullptr, &input_, &table_, &results, error, sizeof error), 1);
  EXPECT_STREQ(error, "null final-recompute batch argument");
  // Null results with no error buffer are still refused with status 1.
  EXPECT_EQ(ovira_final_recompute_run_batch_v1(program_->get(), &input_, &table_, nullptr, nullptr, 0), 1);
  // No refused call ever reached the solver.
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 0u);
}

}  // namespace
