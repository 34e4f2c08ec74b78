// Runs with a prepared program against plain runs of the run entry, and the
// refusals of a program used with another database state or abundances.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "same_output.hpp"
#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"
#include "two_element_database.hpp"
#include "support/env_guard.hpp"

namespace {

using ovira_atdb_runtime::PreparedProgram;
using ovira_test::BridgeHost;
using ovira_test::expect_same_output;

// Moves the values into the host and points the input at the host's own storage. Call it again
// after host.abundances changes, so that the pointer and the count match the vector.
void use_abundances(BridgeHost& host, std::vector<double> abundances) {
  host.abundances = std::move(abundances);
  host.input.abundances = host.abundances.data();
  host.input.abundance_count = host.abundances.size();
}

// Two hosts on the same database and abundances: plain_ goes through the ordinary run entry and
// prepared_ through a prepared program, so their outputs can be compared.
class PreparedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    ovira_test::write_atdb(database(), ovira_test::two_element_records());
    for (BridgeHost* host : {&plain_, &prepared_}) {
      host->set_path(database().string());
      // Indexed by Z-1: 0.1 for Z=2 and 6.8e-4 for Z=8; zeros mark elements that are absent.
      use_abundances(*host, {0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 6.8e-4});
    }
  }
  void TearDown() override { ovira_standin_reset(); }

  std::filesystem::path database() const { return dir_.file("atdb.fits"); }

  int run_prepared(const PreparedProgram& program, BridgeHost& host) {
    return ovira_final_recompute_run_prepared_v1(program.get(), &host.input, &host.output, error_, sizeof error_);
  }

  ovira_test::TempDir dir_;
  BridgeHost plain_;
  BridgeHost prepared_;
  char error_[512] = {};
  // The variable stays unset in these tests.
  ovira_test::EnvGuard production_{"OVIRA_NATIVE_PRODUCTION", std::nullopt};
};

struct ZoneCase {
  const char* name;
  double temperature;
  double density;
  bool line_tau;
  const char* failing_call;  // null: the solver succeeds
};

TEST_F(PreparedRunTest, GivesBitForBitThePlainRunsOutput) {
  const ZoneCase cases[] = {
      {"cool", 5.0e3, 1.0e2, false, nullptr},
      {"warm", 1.0e4, 1.0e4, false, nullptr},
      {"hot and dense", 3.0e5, 1.0e9, false, nullptr},
      {"line tau bound", 2.0e4, 1.0e3, true, nullptr},
      {"solver refuses the run", 1.0e4, 1.0e3, false, "ovira_fixed_state_run_with_source_workspaces_v1"},
      {"solver refuses line tau", 1.0e4, 1.0e3, true, "ovira_fixed_state_context_set_runtime_line_tau_v1"},
  };
  // Prepared once before the loop and used for every zone, so each case also shows that earlier
  // runs, failed ones included, leave nothing behind in the program.
  const PreparedProgram program(prepared_.input);
  for (const ZoneCase& zone : cases) {
    SCOPED_TRACE(zone.name);
    for (BridgeHost* host : {&plain_, &prepared_}) {
      host->input.zone_state[0] = zone.temperature;
      host->input.zone_state[2] = zone.density;
      // 7 in every word binds line tau; 0 in every word leaves it unbound.
      for (auto& word : host->input.line_tau) word = zone.line_tau ? 7 : 0;
    }
    ovira_standin_fail_call(zone.failing_call);
    // The plain run gets no error buffer, so its output.message is the reference text for the
    // prepared run.
    const int plain_status = ovira_final_recompute_run_v1(&plain_.input, &plain_.output, nullptr, 0);
    const int prepared_status = run_prepared(program, prepared_);
    EXPECT_EQ(plain_status, zone.failing_call == nullptr ? 0 : 1) << plain_.output.message;
    EXPECT_EQ(prepared_status, plain_status);
    // The prepared run copies its message into the caller's buffer, and the text must match what
    // the plain run reported.
    EXPECT_STREQ(error_, plain_.output.message);
    expect_same_output(plain_, prepared_);
  }
}

TEST_F(PreparedRunTest, OneLoweringServesEveryRun) {
  const PreparedProgram program(prepared_.input);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(run_prepared(program, prepared_), 0) << error_;
  // Three runs, three contexts created and destroyed: the program keeps the lowered data, while
  // each run builds and releases its own solver context.
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 3u);
  EXPECT_EQ(ovira_standin_context_destroy_count(), 3u);
}

TEST_F(PreparedRunTest, RefusesAnotherPathOrOtherAbundances) {
  const PreparedProgram program(prepared_.input);
  const std::filesystem::path copy = dir_.file("copy.fits");
  // A byte-for-byte copy, so the first refusal below is decided by the path alone.
  std::filesystem::copy_file(database(), copy);
  struct Refusal {
    const char* name;
    void (*change)(BridgeHost&, const std::string&);
    std::string message;
  };
  const std::string db = database().string();
  // The abundances in a message are written in two formats: the prepared 6.8e-4 shows as 0.00068
  // and the input 5e-4 as 5e-04. A zero abundance is reported as "none".
  const Refusal refusals[] = {
      {"other path", [](BridgeHost& h, const std::string& c) { h.set_path(c); },
       "prepared program: database path differs: prepared from " + db + ", input names " + copy.string()},
      {"other value", [](BridgeHost& h, const std::string&) { h.abundances[7] = 5e-4; },
       "prepared program: abundances differ: Z=8 prepared 0.00068, input 5e-04"},
      {"element added", [](BridgeHost& h, const std::string&) { h.abundances[0] = 1.0; },
       "prepared program: abundances differ: Z=1 prepared none, input 1"},
      {"element dropped", [](BridgeHost& h, const std::string&) { h.abundances[1] = 0.0; },
       "prepared program: abundances differ: Z=2 prepared 0.1, input none"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // A fresh host for each case, starting from the prepared abundances, so that the changes do
    // not build up from one case to the next.
    BridgeHost host;
    host.set_path(db);
    use_abundances(host, prepared_.abundances);
    refusal.change(host, copy.string());
    // Points the input at the edited vector again so that the data and the count match.
    use_abundances(host, host.abundances);
    // The sentinel must survive, so a refusal happens before any output is written.
    host.output.population_count = 42;
    EXPECT_EQ(run_prepared(program, host), 1);
    EXPECT_EQ(std::string(error_), refusal.message);
    EXPECT_STREQ(host.output.message, error_);
    EXPECT_EQ(host.output.population_count, 42u);
  }
  // No context is created for any refusal: the program is checked against the input before the
  // solver is reached.
  EXPECT_EQ(ovira_standin_call_count("ovira_fixed_state_context_create_from_bundle_v1"), 0u);
}

TEST_F(PreparedRunTest, AbundancesThatTheRunSkipsAreNoDifference) {
  const PreparedProgram program(prepared_.input);
  std::vector<double> abundances = prepared_.abundances;
  // Extends the list to Z=20 with zeros, -1 for Z=13 and NaN for Z=14. The run skips all of these,
  // so they match a program that never had those elements.
  abundances.resize(20, 0.0);
  abundances[12] = -1.0;
  abundances[13] = std::numeric_limits<double>::quiet_NaN();
  use_abundances(prepared_, abundances);
  EXPECT_EQ(run_prepared(program, prepared_), 0) << error_;
}

TEST_F(PreparedRunTest, RefusesADatabaseChangedAfterPrepare) {
  const PreparedProgram program(prepared_.input);
  const std::string db = database().string();
  const std::string head = "prepared program: database " + db + " changed since it was prepared (";

  // Rewritten in place with the same bytes: only the time differs.
  const auto written = std::filesystem::last_write_time(database());
  // A one-nanosecond change of the modification time alone is refused. Setting the exact old time
  // back lets the next run pass, so the run compares the times recorded when the program was
  // prepared.
  std::filesystem::last_write_time(database(), written + std::chrono::nanoseconds(1));
  EXPECT_EQ(run_prepared(program, prepared_), 1);
  EXPECT_EQ(std::string(error_), head + "modification time); prepare it again");
  std::filesystem::last_write_time(database(), written);
  EXPECT_EQ(run_prepared(program, prepared_), 0) << error_;

  // Replaced by another file of other contents.
  auto records = ovira_test::two_element_records();
  // The extra record makes the new file's contents differ, and renaming it over the database gives
  // that path another inode, which the message names.
  records.push_back(ovira_test::record(50, 4, {2, 3}, {900.0, 0.1, 1.0e6}));
  ovira_test::write_atdb(dir_.file("new.fits"), records);
  std::filesystem::rename(dir_.file("new.fits"), database());
  EXPECT_EQ(run_prepared(program, prepared_), 1);
  EXPECT_EQ(std::string(error_).rfind(head, 0), 0u) << error_;
  EXPECT_NE(std::string(error_).find("inode"), std::string::npos) << error_;

  // Once the file is gone, the run's message ends with the system's error text.
  std::filesystem::remove(database());
  EXPECT_EQ(run_prepared(program, prepared_), 1);
  EXPECT_EQ(std::string(error_), "prepared program: cannot check database " + db + ": No such file or directory");
}

TEST_F(PreparedRunTest, PrepareFailuresLeaveNoProgram) {
  // Starts as a non-null pointer that is not a program, so that the check for null shows the
  // failed prepare writes null.
  ovira_final_recompute_program_v1* program = reinterpret_cast<ovira_final_recompute_program_v1*>(&error_);
  BridgeHost host;  // its path leads nowhere
  // The plain run fails on the same input first; its message is the text the prepare is expected
  // to give.
  ASSERT_EQ(ovira_final_recompute_run_v1(&host.input, &host.output, nullptr, 0), 1);
  EXPECT_EQ(ovira_final_recompute_prepare_v1(&host.input, &program, error_, sizeof error_), 1);
  EXPECT_EQ(program, nullptr);
  EXPECT_STREQ(error_, host.output.message);
  // A null input and a null program slot share one message; the second call is checked only for
  // its status.
  EXPECT_EQ(ovira_final_recompute_prepare_v1(nullptr, &program, error_, sizeof error_), 1);
  EXPECT_STREQ(error_, "null final-recompute input/program");
  EXPECT_EQ(ovira_final_recompute_prepare_v1(&host.input, nullptr, error_, sizeof error_), 1);
  EXPECT_EQ(ovira_final_recompute_run_prepared_v1(nullptr, &host.input, &host.output, error_, sizeof error_), 1);
  EXPECT_STREQ(error_, "null prepared program");
  // Releasing null is accepted.
  ovira_final_recompute_release_v1(nullptr);
  // The C++ wrapper turns a failed prepare into a std::runtime_error.
  EXPECT_THROW(PreparedProgram{host.input}, std::runtime_error);
}

TEST_F(PreparedRunTest, SizesAndRowLabelsDescribeTheProgram) {
  const PreparedProgram program(prepared_.input);
  const auto sizes = program.sizes();
  EXPECT_EQ(sizes.struct_size, OVIRA_FINAL_RECOMPUTE_PROGRAM_SIZES_SIZE);
  // Five population rows; the labels below give the first row to Z=2 and the last to Z=8.
  EXPECT_EQ(sizes.population_capacity, 5u);
  EXPECT_EQ(sizes.element_count, 2u);
  ASSERT_EQ(run_prepared(program, prepared_), 0) << error_;
  EXPECT_EQ(prepared_.output.population_count, sizes.population_capacity);
  // Each source output count stays below the capacity the program reports.
  for (const auto& entry : prepared_.output.source_outputs) EXPECT_LT(entry.count, sizes.source_output_capacity);

  const auto labels = program.row_labels();
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels[0].z, 2);
  EXPECT_STREQ(labels[1].level_label, "1s2s");
  EXPECT_EQ(labels[1].row, 2);
  EXPECT_EQ(labels[4].z, 8);
  EXPECT_EQ(labels[4].charge, 0);
  EXPECT_STREQ(labels[4].level_label, "3d");

  // Zero-initialised, so its struct_size does not match what the library expects; the call fails
  // and leaves the capacity at zero.
  ovira_final_recompute_program_sizes_v1 bad{};
  EXPECT_EQ(ovira_final_recompute_program_get_sizes_v1(program.get(), &bad), 1);
  EXPECT_EQ(bad.population_capacity, 0u);
}

TEST_F(PreparedRunTest, ServesManyThreadsAtOnce) {
  // A single-threaded plain run gives the reference output for every thread.
  ASSERT_EQ(ovira_final_recompute_run_v1(&plain_.input, &plain_.output, nullptr, 0), 0);
  const PreparedProgram program(prepared_.input);
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<BridgeHost>> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.push_back(std::make_unique<BridgeHost>());
    hosts.back()->set_path(database().string());
    use_abundances(*hosts.back(), prepared_.abundances);
  }
  std::vector<int> failures(kThreads, 0);
  {
    // The jthreads join when the block ends, so every run has finished before the results are
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread has its own host and its own slot in failures; only the program is shared.
      // Each thread makes five runs in a row.
      threads.emplace_back([&, t] {
        for (int k = 0; k < 5; ++k) failures[t] += program.run(hosts[t]->input, hosts[t]->output) != 0;
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    // The last output of every thread must equal the single-threaded plain output.
    expect_same_output(plain_, *hosts[t]);
  }
}

}  // namespace
