// ovira-atdb lint through the built tool: rule choice and exit codes as one
// table, the text line, the SARIF log against the SARIF 2.1.0 schema, and
// the bundled example and synthetic databases clean of errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lint/lint_fixtures.hpp"
#include "support/tool_process.hpp"

namespace tool_test {
namespace {

using nlohmann::json;
using ovira_test::run_tool;

// One finding each of an error (L004), a warning (T003) and an info rule
// (L006): H's top level at 9.0 eV below its 2p level, with weight 0, and
// H's line with a doubled oscillator strength.
std::vector<ovira_test::FixtureRecord> three_severities() {
  auto fixture = ovira_test::clean_lint_fixture();
  // H's 2p level is at 10.2 eV, so 9.0 puts level 3 below it.
  fixture.hydrogen().levels[2].reals[0] = 9.0;
  fixture.hydrogen().levels[2].reals[1] = 0.0;
  fixture.hydrogen().lines[0].reals[1] *= 2.0;
  return fixture.records();
}

// Parses --json output, which has a "findings" array whose entries each carry a "rule" id.
std::set<std::string> rules_in(const std::string& json_text) {
  const json report = json::parse(json_text);
  std::set<std::string> rules;
  for (const auto& f : report.at("findings")) rules.insert(f.at("rule").get<std::string>());
  return rules;
}

// Runs a Python validator on each log against the schema file in the source tree. Paths are quoted
// so that names with blanks survive the shell. Any nonzero exit, including a missing interpreter,
// returns the command text as the failure.
std::string validate_sarif(const std::vector<std::string>& logs) {
  const std::string here = std::string(OVIRA_SOURCE_DIR) + "/tests/lint/";
  std::string command = "/usr/bin/python3 " + ovira_test::quoted(here + "validate_sarif.py") + " " +
                        ovira_test::quoted(here + "sarif-2.1.0-rtm.5.json");
  for (const auto& log : logs) command += " " + ovira_test::quoted(log);
  return std::system(command.c_str()) == 0 ? "" : "invalid SARIF: " + command;
}

// Exit code 1 means findings remain after filtering, 0 means none, and 2 means a usage or input
// error.
TEST(ToolLint, RuleChoiceAndExitCodes) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  ovira_test::write_atdb(atdb, three_severities());
  const auto clean = dir.file("clean.fits").string();
  ovira_test::write_atdb(clean, ovira_test::clean_lint_fixture().records());

  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::set<std::string> rules;
  };
  // --severity is a floor: warning drops info L006, and error keeps only L004. --select and
  // --ignore take prefixes or comma lists, and repeated --ignore options add up. In the last two
  // cases the filters leave nothing, so the exit is 0.
  const Case cases[] = {
      {{}, 1, {"L004", "T003", "L006"}},
      {{"--severity", "warning"}, 1, {"L004", "T003"}},
      {{"--severity", "error"}, 1, {"L004"}},
      {{"--select", "T"}, 1, {"T003"}},
      {{"--select", "L006,T003", "--severity", "warning"}, 1, {"T003"}},
      {{"--ignore", "L"}, 1, {"T003"}},
      {{"--ignore", "L004,T003", "--ignore", "L006"}, 0, {}},
      {{"--select", "L006", "--severity", "warning"}, 0, {}},
  };
  for (const Case& c : cases) {
    // --json comes first and each case's options follow it.
    std::vector<std::string> arguments{"lint", atdb, "--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto result = run_tool(arguments);
    SCOPED_TRACE(testing::PrintToString(c.options));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(rules_in(result.out), c.rules) << result.out;
  }
  EXPECT_EQ(run_tool({"lint", clean}).exit_code, 0);

  const auto unknown = run_tool({"lint", atdb, "--select", "X1"});
  EXPECT_EQ(unknown.exit_code, 2);
  // Errors are printed as the tool name, then the database path, then the library's message.
  EXPECT_EQ(unknown.err, "ovira-atdb: " + atdb + ": unknown lint rule 'X1'\n");
  EXPECT_EQ(run_tool({"lint", atdb, "--severity", "fatal"}).exit_code, 2);
  // --json and --sarif together are refused as a usage error.
  EXPECT_EQ(run_tool({"lint", atdb, "--json", "--sarif"}).exit_code, 2);
  for (const char* tolerance : {"--line-tolerance", "--threshold-tolerance"}) {
    for (const char* value : {"nan", "inf", "-0.5"}) {
      const auto refused = run_tool({"lint", atdb, tolerance, value});
      EXPECT_EQ(refused.exit_code, 2) << tolerance << " " << value;
      // The refusal message ends with the value exactly as typed.
      EXPECT_NE(refused.err.find(std::string("must be finite and not negative: ") + value), std::string::npos)
          << refused.err;
    }
  }
  const auto helium = dir.file("helium.json").string();
  // All three planted faults are in H. With abundances of 0 for the first element and 1.0 for the
  // second, exit 0 shows that H's findings are no longer reported.
  std::ofstream(helium) << "{\"physical_abundances\": [0, 1.0]}\n";
  EXPECT_EQ(run_tool({"lint", atdb, "--params", helium}).exit_code, 0);
  const auto no_params = run_tool({"lint", atdb, "--params", dir.file("none.json").string()});
  EXPECT_EQ(no_params.exit_code, 2);
  // rfind at position 0 tests that the message starts with this prefix.
  EXPECT_EQ(no_params.err.rfind("ovira-atdb: cannot open parameters file: ", 0), 0u) << no_params.err;
  const auto missing = run_tool({"lint", dir.file("none.fits").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("open atdb.fits: "), std::string::npos) << missing.err;
}

TEST(ToolLint, TextLinesAndTheLimit) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  ovira_test::write_atdb(atdb, three_severities());

  const auto text = run_tool({"lint", atdb, "--select", "L004"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out, atdb + ": L004 error: H I level 3 record 5: statistical weight 0 (second real) is not positive; "
                             "the lowering uses 1\n" +
                         atdb + ": 1 finding\n  L004 level-weight             error   1\n");

  // As in the library, --max cuts the findings listed while the summary counts still add up to all
  // three.
  const auto limited = run_tool({"lint", atdb, "--max", "1", "--json"});
  EXPECT_EQ(limited.exit_code, 1);
  const auto report = json::parse(limited.out);
  EXPECT_EQ(report.at("findings").size(), 1u);
  EXPECT_TRUE(report.at("truncated").get<bool>());
  std::uint64_t counted = 0;
  for (const auto& rule : report.at("summary")) counted += rule.at("findings").get<std::uint64_t>();
  EXPECT_EQ(counted, 3u);
}

TEST(ToolLint, SarifLogsMatchTheSchema) {
  ovira_test::TempDir dir;
  // The blanks in the file name must appear percent-encoded in the SARIF artifact URI.
  const auto atdb = dir.file("faults with blanks.fits").string();
  ovira_test::write_atdb(atdb, three_severities());
  const auto faults = run_tool({"lint", atdb, "--sarif"});
  EXPECT_EQ(faults.exit_code, 1);
  const auto log = json::parse(faults.out);
  const auto& results = log.at("runs").at(0).at("results");
  ASSERT_EQ(results.size(), 3u);
  const auto& rules = log.at("runs").at(0).at("tool").at("driver").at("rules");
  for (const auto& result : results) {
    // Each result's ruleIndex must point at the driver rule with the same id.
    EXPECT_EQ(rules.at(result.at("ruleIndex").get<std::size_t>()).at("id"), result.at("ruleId"));
  }
  EXPECT_NE(faults.out.find("faults%20with%20blanks.fits"), std::string::npos);
  // The bundled example with --severity error gives a clean log with no results.
  const auto clean = run_tool({"lint", ovira_test::example("atdb.fits"), "--sarif", "--severity", "error"});
  EXPECT_EQ(clean.exit_code, 0);

  // --max cuts the results: the run says so in its properties and in a
  // notification of its invocation.
  const auto limited = run_tool({"lint", atdb, "--sarif", "--max", "1"});
  EXPECT_EQ(limited.exit_code, 1);
  const auto limited_log_json = json::parse(limited.out);
  const auto& limited_run = limited_log_json.at("runs").at(0);
  EXPECT_EQ(limited_run.at("results").size(), 1u);
  EXPECT_EQ(limited_run.at("properties"), json::parse(R"({"truncated": true, "findings": 3})"));
  const auto& invocation = limited_run.at("invocations").at(0);
  // A cut list is not a failed run: executionSuccessful stays true.
  EXPECT_TRUE(invocation.at("executionSuccessful").get<bool>());
  EXPECT_EQ(invocation.at("toolExecutionNotifications").at(0).at("message").at("text"),
            "1 of 3 findings listed (--max)");
  // The uncut run from above says truncated false and carries no notifications.
  const auto& full_run = log.at("runs").at(0);
  EXPECT_FALSE(full_run.at("properties").at("truncated").get<bool>());
  EXPECT_TRUE(full_run.at("invocations").at(0).at("toolExecutionNotifications").empty());

  const auto faults_log = dir.file("faults.sarif").string();
  const auto clean_log = dir.file("clean.sarif").string();
  const auto limited_log = dir.file("limited.sarif").string();
  std::ofstream(faults_log) << faults.out;
  std::ofstream(clean_log) << clean.out;
  std::ofstream(limited_log) << limited.out;
  // All three logs are validated in one run of the validator.
  EXPECT_EQ(validate_sarif({faults_log, clean_log, limited_log}), "");
}

// The bundled example and 60000-record synthetic databases in both the fixed and varlen layouts
// must show no error-level findings.
TEST(ToolLint, BundledAndSyntheticDatabasesHaveNoErrors) {
  const auto example = run_tool({"lint", ovira_test::example("atdb.fits"), "--severity", "error"});
  EXPECT_EQ(example.exit_code, 0) << example.out << example.err;
  ovira_test::TempDir dir;
  for (const char* layout : {"fixed", "varlen"}) {
    const auto atdb = dir.file(std::string("synth-") + layout + ".fits").string();
    ASSERT_EQ(run_tool({"synth", "--out", atdb, "--records", "60000", "--layout", layout}).exit_code, 0);
    const auto result = run_tool({"lint", atdb, "--severity", "error"});
    EXPECT_EQ(result.exit_code, 0) << layout << "\n" << result.out << result.err;
  }
}

}  // namespace
}  // namespace tool_test
