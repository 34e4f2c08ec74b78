// Each lint rule against a fixture with one planted fault: the fault draws
// findings of its own rule and of no other, and the clean fixture none.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "lint/lint_fixtures.hpp"
#include "ovira/atdb_lint.hpp"

namespace {

using ovira_atdb_runtime::lint_atdb;
using ovira_atdb_runtime::LintOptions;
using ovira_atdb_runtime::LintReport;
using ovira_test::LintFixture;

// A rule id paired with the edit that plants that rule's fault into a clean fixture.
struct RuleCase {
  const char* rule;
  std::function<void(LintFixture&)> plant;
};

// The fixture goes through write_atdb to a FITS file and is read back by lint_atdb from the path,
// so every case also covers the file round trip. The temporary directory lives only for this call.
LintReport lint_of(const LintFixture& fixture, const LintOptions& options = {}) {
  ovira_test::TempDir dir;
  const auto path = dir.file("atdb.fits");
  ovira_test::write_atdb(path, fixture.records());
  return lint_atdb(path, options);
}

// A set drops order and repeats, so a rule firing twice still equals a one-rule set; counts are
// checked in the tests that need them.
std::set<std::string> rules_found(const LintReport& report) {
  std::set<std::string> rules;
  for (const auto& f : report.findings) rules.insert(f.rule->id);
  return rules;
}

// Only used to make a failed expectation readable.
std::string listing(const LintReport& report) {
  std::string text;
  for (const auto& f : report.findings) text += std::string(f.rule->id) + ": " + f.message + "\n";
  return text;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// One case per rule. EachFaultDrawsItsRuleOnly fails if any rule of lint_rules() has no entry
// here, so a new rule needs a case.
const RuleCase kCases[] = {
    {"L001",
     [](LintFixture& f) { f.hydrogen().levels.insert(f.hydrogen().levels.begin() + 2, f.hydrogen().levels[1]); }},
    {"L002",
     [](LintFixture& f) {
       // The threshold is the level's fourth real minus its first, so a ground energy of 0.5 moves
       // it from 13.6 to 13.1.
       f.hydrogen().levels[0].reals[0] = 0.5;
       // The continuum is rebuilt at 13.1 to match, so R004 stays quiet and L002 is the only
       // finding.
       f.hydrogen().continua[0] = ovira_test::lint_continuum(1, 13.1);
     }},
    {"L003", [](LintFixture& f) { f.hydrogen().levels[2].reals[0] = kInf; }},
    {"L004", [](LintFixture& f) { f.hydrogen().levels[2].reals[1] = 0.0; }},
    {"L005", [](LintFixture& f) { f.hydrogen().levels[1].reals[3] = 10.0; }},
    {"L006", [](LintFixture& f) { f.hydrogen().levels[2].reals[0] = 9.0; }},
    {"S001", [](LintFixture& f) { f.hydrogen().lines.push_back(ovira_test::record(50, 4, {1, 5}, {1.0, 0.1, 1e6})); }},
    {"S002", [](LintFixture& f) { f.hydrogen().levels[2].ints[2] = 4; }},
    {"S003", [](LintFixture& f) { f.before.push_back(ovira_test::record(30, 5, {3})); }},
    {"S004",
     [](LintFixture& f) { f.hydrogen().others.push_back(ovira_test::record(49, 3, {1}, {13.6, 6.3, 20.4, 1.9})); }},
    {"T001", [](LintFixture& f) { std::swap(f.helium().lines[1].ints[0], f.helium().lines[1].ints[1]); }},
    {"T002", [](LintFixture& f) { f.hydrogen().lines[0].reals[2] = -1.0; }},
    {"T003", [](LintFixture& f) { f.hydrogen().lines[0].reals[1] *= 2.0; }},
    {"T004", [](LintFixture& f) { f.hydrogen().lines.push_back(f.hydrogen().lines[0]); }},
    {"R001", [](LintFixture& f) { f.hydrogen().lines.clear(); }},
    {"R002", [](LintFixture& f) { f.hydrogen().continua.clear(); }},
    {"R003", [](LintFixture& f) { f.hydrogen().continua[0].reals[3] = -0.5; }},
    {"R004", [](LintFixture& f) { f.hydrogen().continua[0].reals[0] = 14.0; }},
    {"R005", [](LintFixture& f) { f.hydrogen().rates[0].reals[3] = std::nan(""); }},
    {"D001", [](LintFixture& f) { f.hydrogen().others.push_back(ovira_test::record(24, 5, {1, 2}, {1.0})); }},
};

// counts has one entry per rule even when every count is zero.
TEST(Lint, CleanFixtureDrawsNoFinding) {
  const auto report = lint_of(ovira_test::clean_lint_fixture());
  EXPECT_EQ(report.total(), 0u) << listing(report);
  EXPECT_EQ(report.counts.size(), ovira_atdb_runtime::lint_rules().size());
}

// Each case starts from a fresh clean fixture, so planted faults never add up. The trace names the
// rule in any failure.
TEST(Lint, EachFaultDrawsItsRuleOnly) {
  std::set<std::string> covered;
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(c.rule);
    LintFixture fixture = ovira_test::clean_lint_fixture();
    c.plant(fixture);
    const auto report = lint_of(fixture);
    EXPECT_EQ(rules_found(report), std::set<std::string>{c.rule}) << listing(report);
    covered.insert(c.rule);
  }
  // The coverage check runs over the rules the library reports, not the cases listed here.
  for (const auto& rule : ovira_atdb_runtime::lint_rules()) EXPECT_TRUE(covered.count(rule.id)) << rule.id;
}

// Records are numbered from 1 in file order: element 1, ion 2, levels 3 to 5, so H's level 3 is
// record 5. The level finding comes before the continuum one.
TEST(Lint, FindingsNameWhereAndWhatWithTheLimit) {
  LintFixture fixture = ovira_test::clean_lint_fixture();
  fixture.hydrogen().levels[2].reals[1] = -2.0;
  fixture.hydrogen().continua[0].reals[0] = 14.0;
  const auto report = lint_of(fixture);
  ASSERT_EQ(report.findings.size(), 2u) << listing(report);
  const auto& weight = report.findings[0];
  EXPECT_EQ(std::string(weight.rule->id), "L004");
  EXPECT_EQ(weight.z, 1);
  EXPECT_EQ(weight.ion, 1);
  EXPECT_EQ(weight.level, 3);
  EXPECT_EQ(weight.record, 5);
  // The relative difference in the second message is |14 − 13.6| / 13.6 = 0.4 / 13.6 ≈ 0.0294,
  // above the 0.01 threshold tolerance.
  EXPECT_EQ(weight.message, "statistical weight -2 (second real) is not positive; the lowering uses 1");
  EXPECT_EQ(report.findings[1].message,
            "first energy 14 eV (first real) differs by 0.02941176470588238 (relative) from the level's ionization "
            "threshold 13.6 eV (fourth minus first real of the level); tolerance 0.01");
}

TEST(Lint, OptionsChooseRulesElementsToleranceAndLimit) {
  LintFixture fixture = ovira_test::clean_lint_fixture();
  fixture.hydrogen().lines[0].reals[1] *= 1.05;  // T003 at the default tolerance 0.1: not a finding
  fixture.helium().levels[1].reals[1] = 0.0;     // L004 in He
  fixture.helium().levels[2].reals[1] = 0.0;     // and another
  // Only the He weights are findings; H's 5% strength error is under the default 0.1.
  EXPECT_EQ(rules_found(lint_of(fixture)), std::set<std::string>{"L004"});

  LintOptions tight;
  tight.line_strength_tolerance = 0.01;
  // At 0.01 the same 5% error is now over the tolerance and T003 appears.
  EXPECT_EQ(rules_found(lint_of(fixture, tight)), (std::set<std::string>{"L004", "T003"}));

  LintOptions hydrogen_only;
  hydrogen_only.elements = std::vector<int>{1};
  // Restricting to H drops both He findings, and H's line is still within the default tolerance,
  // so nothing is left.
  EXPECT_EQ(lint_of(fixture, hydrogen_only).total(), 0u);

  LintOptions limited;
  limited.max_findings = 1;
  // With max_findings 1, findings keeps one entry while total() still counts both, and truncated()
  // reports the cut.
  const auto report = lint_of(fixture, limited);
  EXPECT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.total(), 2u);
  EXPECT_TRUE(report.truncated());

  LintOptions unknown;
  unknown.select = {"X9"};
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the exact message, then rethrows so EXPECT_THROW still sees the
          // exception type.
          lint_of(fixture, unknown);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "unknown lint rule 'X9'");
          throw;
        }
      },
      std::runtime_error);
}

// A record too short for the slots its rules read is one finding naming
// it, read no further: a continuum's bound level i[n-2] and a line's levels
// lie before the integers or past them. Each record goes where the pointer
// table wants its rate type: lines after the continua, rate type 3 with the
// collision rates.
TEST(Lint, RecordsShortOfTheirDataTypesPayloadAreFindingsNotReads) {
  // `part` is a member pointer that picks which IonBlock list receives the record. This places it
  // where the pointer table wants its rate type; `number` is the record number expected in the
  // finding.
  struct Case {
    std::vector<ovira_test::FixtureRecord> ovira_test::IonBlock::*part;
    ovira_test::FixtureRecord record;
    std::int64_t number;
    const char* message;
  };
  using ovira_test::IonBlock;
  using ovira_test::record;
  // Numbers follow file order: the continuum is record 6 and the line record 7. An added line is
  // therefore record 8, and an added rate, after H's existing rate at 8, is record 9. Each message
  // states what the record carries against the least its lowering reads, with "integer" and "real"
  // in the singular at 1.
  const Case cases[] = {
      {&IonBlock::rates, record(49, 3, {}, {13.6, 6.3, 20.4, 1.9}), 9,
       "data type 49 record carries 0 integers and 4 reals; its lowering reads at least 4 integers and 4 reals "
       "(lowering fails: short payload)"},
      {&IonBlock::rates, record(49, 3, {1}, {13.6, 6.3, 20.4, 1.9}), 9,
       "data type 49 record carries 1 integer and 4 reals; its lowering reads at least 4 integers and 4 reals "
       "(lowering fails: short payload)"},
      {&IonBlock::rates, record(88, 3, {1}, {13.6, 6.3, 20.4, 1.9}), 9,
       "data type 88 record carries 1 integer and 4 reals; its lowering reads at least 2 integers and 4 reals "
       "(lowering fails: short payload)"},
      {&IonBlock::lines, record(50, 4, {1}, {1215.7, 0.4162, 6.3e8}), 8,
       "data type 50 record carries 1 integer and 3 reals; its lowering reads at least 2 integers and 3 reals "
       "(lowering fails: short payload)"},
      {&IonBlock::lines, record(50, 4, {1, 2}, {1215.7}), 8,
       "data type 50 record carries 2 integers and 1 real; its lowering reads at least 2 integers and 3 reals "
       "(lowering fails: short payload)"},
      {&IonBlock::rates, record(51, 3, {1, 1}, {1.0e4, 0.3}), 9,
       "data type 51 record carries 2 integers and 2 reals; its lowering reads at least 3 integers and 0 reals "
       "(lowering fails: short integer payload)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LintFixture fixture = ovira_test::clean_lint_fixture();
    (fixture.hydrogen().*c.part).push_back(c.record);
    const auto report = lint_of(fixture);
    ASSERT_EQ(report.findings.size(), 1u) << listing(report);
    const auto& finding = report.findings[0];
    // Every short payload is reported under S004, and as a single finding rather than a failed
    // read.
    EXPECT_EQ(std::string(finding.rule->id), "S004");
    EXPECT_EQ(finding.record, c.number);
    EXPECT_EQ(finding.message, c.message);
  }
}

// Memory follows the level records an ion has, not the level number one of
// them gives: one record of a huge local level is one S002 finding.
TEST(Lint, AHugeLocalLevelIsOneFinding) {
  // The second value is the largest 32-bit signed integer.
  for (const std::int64_t top : {std::int64_t{100000000}, std::int64_t{2147483647}}) {
    SCOPED_TRACE(top);
    LintFixture fixture = ovira_test::clean_lint_fixture();
    fixture.hydrogen().levels[2].ints[2] = top;
    const auto report = lint_of(fixture);
    ASSERT_EQ(report.findings.size(), 1u) << listing(report);
    // The message names the count and the number of level records, and lists five missing levels
    // followed by "...".
    EXPECT_EQ(report.findings[0].message, "ion's level count is " + std::to_string(top) +
                                              " (its highest local level) but it has 3 level records; missing "
                                              "local levels 3, 4, 5, 6, 7, ...");
  }
}

// A NaN, negative or infinite value in either tolerance is refused by lint_atdb with a
// runtime_error whose message prints the value ("nan", "-0.1", "inf"). ADD_FAILURE catches a value
// that is accepted.
TEST(Lint, TolerancesMustBeFiniteAndNotNegative) {
  const LintFixture fixture = ovira_test::clean_lint_fixture();
  struct Case {
    double line, threshold;
    const char* message;
  };
  const Case cases[] = {
      {std::nan(""), 0.01, "lint line strength tolerance must be finite and not negative: nan"},
      {-0.1, 0.01, "lint line strength tolerance must be finite and not negative: -0.1"},
      {0.1, kInf, "lint threshold tolerance must be finite and not negative: inf"},
  };
  for (const Case& c : cases) {
    LintOptions options;
    options.line_strength_tolerance = c.line;
    options.threshold_tolerance = c.threshold;
    try {
      lint_of(fixture, options);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
