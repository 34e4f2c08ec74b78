// Where the pass puts its findings: the rules the options leave on, a count
// per rule, and the findings kept up to the options' limit.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lint/lint_rule_table.hpp"
#include "ovira/atdb_lint.hpp"

namespace ovira_atdb_runtime {

// What a finding is about; zeros for what it does not name.
struct FindingPlace {
  int z = 0;
  int ion = 0;  // ion tag
  int level = 0;
  std::int64_t record = 0;
};

class FindingSink {
 public:
  // Throws std::runtime_error("unknown lint rule '<text>'") for a select or
  // ignore text that matches no rule.
  FindingSink(const LintOptions& options, LintReport& report);

  bool wants(Rule rule) const { return wanted_[static_cast<std::size_t>(rule)]; }
  // Counts the finding and keeps it while the limit allows; a rule that is
  // off takes nothing.
  void add(Rule rule, const FindingPlace& place, std::string message);
  // Moves the counts of the rules checked into the report.
  void finish();

 private:
  LintReport& report_;
  std::uint64_t limit_ = 0;
  std::array<bool, kRuleCount> wanted_{};
  std::array<std::uint64_t, kRuleCount> counts_{};
};

// The shortest text that reads back as `value` ("0.5", "1e-06", "nan").
std::string number_text(double value);

}  // namespace ovira_atdb_runtime
