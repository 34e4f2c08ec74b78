/*
 * Tests the single-record run entry point and its helper calls through a BridgeHost whose records
 * pass every check. Each check case changes one or two fields, runs the bridge and expects status
 * 1 with the same text in output.message and in the error buffer. When a case still passes the
 * checks, the expected text is whatever lowering the host's database path throws, because that
 * path leads nowhere. Other tests cover the initialisers, the order of the checks, what a failure
 * leaves in the output record and how the error buffer's capacity limits the text.
 */
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "ovira/final_recompute.h"
#include "ovira/lowering.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_test::BridgeHost;

// Builds the record init should produce: every byte zero except struct_size and abi_version.
// memcmp compares padding too, so init must clear every byte of the record.
template <class Record>
bool only_header_set(const Record& record, std::uint32_t size) {
  Record expected;
  std::memset(static_cast<void*>(&expected), 0, sizeof(Record));
  expected.struct_size = size;
  expected.abi_version = 60481231u;
  return std::memcmp(&record, &expected, sizeof(Record)) == 0;
}

// The text the lowering itself reports for the host's database path.
std::string lowering_failure(const BridgeHost& host) {
  // Runs the lowering directly on the same path with default options and captures the exception
  // text, so expected messages follow the lowering instead of being copied into the test.
  return ovira_test::failure_text<std::exception>(
      [&] { (void)ovira_atdb_runtime::lower_atdb_in_memory(host.input.atdb_path, {}); });
}

struct RunOutcome {
  int status;
  std::string message;
  std::string error_text;
};

RunOutcome run(BridgeHost& host) {
  // Filled with 'x' so that leftover bytes cannot be taken for text the run wrote.
  char error[1024];
  std::memset(error, 'x', sizeof(error));
  const int status = ovira_final_recompute_run_v1(&host.input, &host.output, error, sizeof(error));
  // message is read back from the output record and error_text from the local buffer, so callers
  // can check each one separately.
  return {status, host.output.message, error};
}

TEST(BridgeQueries, VersionAndBackendName) {
  EXPECT_EQ(ovira_final_recompute_bridge_abi_version(), 60481231u);
  EXPECT_STREQ(ovira_final_recompute_bridge_backend_name(), "ovira_final_zero_thickness_fixed_state_bridge_v06481231");
}

TEST(BridgeInitialisers, NullGivesOne) {
  EXPECT_EQ(ovira_final_recompute_input_init_v1(nullptr), 1);
  EXPECT_EQ(ovira_final_recompute_output_init_v1(nullptr), 1);
}

TEST(BridgeInitialisers, ZeroEverythingButTheHeader) {
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_output_v1 output;
  // 0xab in every byte, padding included, so only_header_set catches any byte init does not clear.
  std::memset(static_cast<void*>(&input), 0xab, sizeof(input));
  std::memset(static_cast<void*>(&output), 0xab, sizeof(output));
  EXPECT_EQ(ovira_final_recompute_input_init_v1(&input), 0);
  EXPECT_EQ(ovira_final_recompute_output_init_v1(&output), 0);
  EXPECT_TRUE(only_header_set(input, 232));
  EXPECT_TRUE(only_header_set(output, 1032));
}

struct CheckCase {
  const char* name;
  std::function<void(BridgeHost&)> change;
  const char* message;  // null: the check passes and the lowering's failure is reported
};

// Each case starts from a host that passes every check. The boundaries are: an input struct_size
// of 232 or more passes and 231 fails, an output size above 1032 passes, radiation needs at least
// two points, and leveltemp needs capacity 5000. Cases that break two fields show which check
// comes first: size before ABI, path before radiation, global workspaces before leveltemp.
// Abundances, continuum diagnostics and source output data are not checked, so those cases reach
// the lowering.
const CheckCase kCheckCases[] = {
    {"input struct_size 231", [](BridgeHost& h) { h.input.struct_size = 231; }, "final-recompute struct size mismatch"},
    {"input struct_size 232", [](BridgeHost& h) { h.input.struct_size = 232; }, nullptr},
    {"input struct_size 233", [](BridgeHost& h) { h.input.struct_size = 233; }, nullptr},
    {"output struct_size 1033", [](BridgeHost& h) { h.output.struct_size = 1033; }, nullptr},
    {"input abi_version", [](BridgeHost& h) { h.input.abi_version = 60481230; }, "final-recompute ABI mismatch"},
    {"output abi_version", [](BridgeHost& h) { h.output.abi_version = 0; }, "final-recompute ABI mismatch"},
    {"size before ABI",
     [](BridgeHost& h) {
       // Both fields are wrong; the size message shows that struct_size is checked before
       // abi_version.
       h.input.struct_size = 8;
       h.input.abi_version = 0;
     },
     "final-recompute struct size mismatch"},
    {"null atdb_path", [](BridgeHost& h) { h.input.atdb_path = nullptr; }, "missing atdb path"},
    {"empty atdb_path", [](BridgeHost& h) { h.set_path(""); }, "missing atdb path"},
    {"null radiation array 0", [](BridgeHost& h) { h.input.radiation_arrays[0] = nullptr; },
     "missing radiation arrays"},
    {"null radiation array 2", [](BridgeHost& h) { h.input.radiation_arrays[2] = nullptr; },
     "missing radiation arrays"},
    {"radiation_point_count 0", [](BridgeHost& h) { h.input.radiation_point_count = 0; }, "missing radiation arrays"},
    {"radiation_point_count 1", [](BridgeHost& h) { h.input.radiation_point_count = 1; }, "missing radiation arrays"},
    {"radiation_point_count 2", [](BridgeHost& h) { h.input.radiation_point_count = 2; }, nullptr},
    {"null global workspace 3", [](BridgeHost& h) { h.input.global_level_workspaces[3] = nullptr; },
     "missing global level workspaces"},
    {"null leveltemp workspace", [](BridgeHost& h) { h.input.leveltemp_energy_workspace = nullptr; },
     "missing source persistent leveltemp energy workspace"},
    {"leveltemp capacity 4999", [](BridgeHost& h) { h.input.leveltemp_energy_capacity = 4999; },
     "missing source persistent leveltemp energy workspace"},
    {"leveltemp capacity 5000", [](BridgeHost& h) { h.input.leveltemp_energy_capacity = 5000; }, nullptr},
    {"path before radiation",
     [](BridgeHost& h) {
       h.set_path("");
       h.input.radiation_point_count = 0;
     },
     "missing atdb path"},
    {"workspaces before leveltemp",
     [](BridgeHost& h) {
       h.input.global_level_workspaces[0] = nullptr;
       h.input.leveltemp_energy_capacity = 0;
     },
     "missing global level workspaces"},
    {"unchecked fields",
     [](BridgeHost& h) {
       h.input.abundances = nullptr;
       h.output.continuum_diagnostics = nullptr;
       h.output.source_outputs[0].data = nullptr;
     },
     nullptr},
};

TEST(BridgeRunChecks, MessagesInOrderAndBoundaries) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    BridgeHost host;
    c.change(host);
    // For cases without a message, the expected text is worked out after the change, from the
    // changed host.
    const std::string expected = c.message != nullptr ? c.message : lowering_failure(host);
    const RunOutcome outcome = run(host);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.message, expected);
    EXPECT_EQ(outcome.error_text, expected);
  }
}

TEST(BridgeRunChecks, MissingDatabaseReportsTheLoweringFailure) {
  BridgeHost host;
  const std::string expected = lowering_failure(host);
  // Guards against an empty lowering message, which would match an empty output message and make
  // the test pass for nothing.
  ASSERT_FALSE(expected.empty());
  const RunOutcome outcome = run(host);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.message, expected);
  // The success text must never appear when the database is missing.
  EXPECT_NE(outcome.message, "native final zero-thickness fixed-state bridge complete");
}

TEST(BridgeRunChecks, NullRecordsReachOnlyErrorText) {
  BridgeHost host;
  char error[64];
  std::memset(error, 'x', sizeof(error));
  // With no output record, the text still reaches the error buffer.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host.input, nullptr, error, sizeof(error)), 1);
  EXPECT_STREQ(error, "null final-recompute input/output");
  // With no records and no buffer, only the status reports the failure.
  EXPECT_EQ(ovira_final_recompute_run_v1(nullptr, nullptr, nullptr, 0), 1);
  // With no input but an output record, the text goes to output.message.
  EXPECT_EQ(ovira_final_recompute_run_v1(nullptr, &host.output, nullptr, 0), 1);
  EXPECT_STREQ(host.output.message, "null final-recompute input/output");
}

TEST(BridgeRunChecks, FailureLeavesResultsAndHeaderAlone) {
  BridgeHost host;
  // Values that a successful run would overwrite; the failure below must leave each of them as it
  // was.
  host.output.population_count = 77;
  host.output.state_results[0] = 3.5;
  host.output.continuum_diagnostic_count = 9;
  // One radiation point fails the checks, since two are needed, so the run never reaches the
  // lowering.
  host.input.radiation_point_count = 1;
  EXPECT_EQ(run(host).status, 1);
  EXPECT_EQ(host.output.population_count, 77u);
  EXPECT_EQ(host.output.state_results[0], 3.5);
  EXPECT_EQ(host.output.continuum_diagnostic_count, 9u);
  EXPECT_EQ(host.output.struct_size, 1032u);
  EXPECT_EQ(host.output.abi_version, 60481231u);
  // BridgeHost fills the continuum buffer with -1.0, so this shows the host's buffer was not
  // cleared either.
  EXPECT_EQ(host.continuum[0], -1.0);
}

TEST(BridgeStatusText, ErrorCapacityRules) {
  BridgeHost host;
  host.set_path("");
  char error[8];
  std::memset(error, 'x', sizeof(error));
  // Capacity 0: no byte is written, not even a NUL.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host.input, &host.output, error, 0), 1);
  EXPECT_EQ(std::string(error, sizeof(error)), "xxxxxxxx");
  // Capacity 1: only the NUL fits.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host.input, &host.output, error, 1), 1);
  EXPECT_EQ(std::string(error, sizeof(error)), std::string("\0xxxxxxx", 8));
  // Capacity 5: the text is cut to four characters and a NUL, so "missing atdb path" becomes
  // "miss", and the bytes past the NUL stay 'x'.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host.input, &host.output, error, 5), 1);
  EXPECT_EQ(std::string(error, sizeof(error)), std::string("miss\0xxx", 8));
  // A null error buffer with nonzero capacity is skipped, and message still gets the full text.
  EXPECT_EQ(ovira_final_recompute_run_v1(&host.input, &host.output, nullptr, 5), 1);
  EXPECT_STREQ(host.output.message, "missing atdb path");
}

TEST(BridgeStatusText, MessageBytesPastTheNulKeepTheirContents) {
  BridgeHost host;
  host.set_path("");
  std::memset(host.output.message, 'y', sizeof(host.output.message));
  EXPECT_EQ(run(host).status, 1);
  const std::string text = "missing atdb path";
  // The text and its NUL are written, and nothing after them.
  EXPECT_EQ(std::string(host.output.message, text.size() + 1), text + '\0');
  EXPECT_EQ(host.output.message[text.size() + 1], 'y');
  // The last byte of the 512-byte message array keeps its 'y' as well.
  EXPECT_EQ(host.output.message[511], 'y');
}

// A record smaller than the layout has no room for message: the text goes
// only to error_text, and the bytes where message would lie stay untouched.
TEST(BridgeStatusText, UndersizedOutputRecordGetsNoMessage) {
  BridgeHost host;
  // One byte below 1032 fails the size check, while 1033 passes (see the check cases).
  host.output.struct_size = 1031;
  std::memset(host.output.message, 'y', sizeof(host.output.message));
  const RunOutcome outcome = run(host);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error_text, "final-recompute struct size mismatch");
  EXPECT_EQ(std::string(host.output.message, sizeof(host.output.message)), std::string(512, 'y'));
}

}  // namespace
