// ovira-atdb synth and lower --timings, end to end through the tool.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/atdb_fixture.hpp"
#include "support/tool_process.hpp"

namespace synth_test {
namespace {

using ovira_test::run_tool;

TEST(SynthTool, WritesTheDatabaseAndLowerPrintsEveryPhase) {
  ovira_test::TempDir dir;
  const std::string atdb = dir.file("atdb.fits").string();
  const std::string params = dir.file("params.json").string();
  std::ofstream(params) << R"({"physical_abundances": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,)"
                        << R"( 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]})";

  const auto synth = run_tool({"synth", "--out", atdb, "--records", "30000", "--layout", "varlen"});
  ASSERT_EQ(synth.exit_code, 0) << synth.err;
  EXPECT_EQ(synth.out.rfind("wrote " + atdb + ": 30000 records, ", 0), 0u) << synth.out;

  const std::regex phases(
      "open and load +[0-9.]+ s\npointer table +[0-9.]+ s\nrecord collection +[0-9.]+ s\n"
      "layouts +[0-9.]+ s\nrecord lowering +[0-9.]+ s\nidentity ordering +[0-9.]+ s\ntotal +[0-9.]+ s\n$");
  const auto summary = run_tool({"lower", atdb, "--params", params, "--timings"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.out.find("program    v067_runtime_atdb_30000\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(summary.out, phases)) << summary.out;

  // With --json the document alone is on stdout; the times go to stderr.
  const auto json = run_tool({"lower", atdb, "--params", params, "--json", "--timings"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
  // Then the dump's own line: its size is the document's.
  const std::regex dump_line(R"(json dump +[0-9.]+ s, ([0-9]+) bytes, [0-9]+ MB/s\n$)");
  std::smatch dump;
  ASSERT_TRUE(std::regex_search(json.err, dump, dump_line)) << json.err;
  EXPECT_EQ(std::stoull(dump[1].str()), json.out.size() - 1);
  EXPECT_TRUE(std::regex_match(json.err.substr(0, static_cast<std::size_t>(dump.position(0))), phases)) << json.err;
}

TEST(SynthTool, RejectsTooFewRecordsAndUnknownLayouts) {
  ovira_test::TempDir dir;
  const std::string atdb = dir.file("atdb.fits").string();
  EXPECT_NE(run_tool({"synth", "--out", atdb, "--records", "100"}).exit_code, 0);
  EXPECT_NE(run_tool({"synth", "--out", atdb, "--records", "30000", "--layout", "rows"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(atdb));
}

}  // namespace
}  // namespace synth_test
