/*
 * Holds one row per lint rule in the order of the Rule enumerators, and answers three kinds of
 * question: the row for a rule, the whole table, and conversions between severities and their
 * names in both directions. rule_of finds a row by the enumerator's numeric value, so the table's
 * rows must keep the enum's order and count. The two severity functions are built so that one
 * undoes the other.
 */
#include "lint/lint_rule_table.hpp"

#include <array>

namespace ovira_atdb_runtime {
namespace {

using enum LintSeverity;

// In the order of Rule.
constexpr std::array<LintRule, kRuleCount> kLintRules{{
    {"L001", "duplicate-level", error, "two level records of one ion give the same local level"},
    {"L002", "ground-energy", warning, "the ground level (local level 1) has an energy other than 0"},
    {"L003", "level-energy", error, "a level energy is negative or not finite"},
    {"L004", "level-weight", error, "a statistical weight is not positive or not finite (the lowering uses 1)"},
    {"L005", "ionization-energy", error, "a bound level's ionization energy is not above its energy"},
    {"L006", "level-order", info, "a level lies below the level before it in local-level order"},
    {"S001", "dangling-reference", error, "a record names a level, ion or element that does not exist"},
    {"S002", "level-count", error, "an ion's level count disagrees with its level records"},
    {"S003", "unreached-record", warning, "a record that no element or ion reaches"},
    {"S004", "short-payload", error, "a record carries fewer integers or reals than its data type's lowering reads"},
    {"T001", "line-direction", error, "a line's upper level is not above its lower level"},
    {"T002", "line-values", error, "a line's A-value or oscillator strength is negative or not finite"},
    {"T003", "line-strength", warning, "a line's oscillator strength disagrees with its A-value"},
    {"T004", "duplicate-line", warning, "the same line is given twice"},
    {"R001", "no-way-down", error, "a level above the ground level has no radiative way down"},
    {"R002", "missing-photoionization", warning, "an ion with bound levels has no photoionization from its ground level"},
    {"R003", "cross-section", error, "a cross section's energy grid is not increasing or a value is negative"},
    {"R004", "continuum-threshold", warning, "a continuum's threshold disagrees with its level's ionization threshold"},
    {"R005", "rate-values", error, "a collision strength or rate coefficient is negative or not finite"},
    {"D001", "unread-data-type", info, "records of a data type the lowering does not read"},
}};

}  // namespace

// The row index is the enumerator's position in Rule. For example, Rule::level_weight is position
// 3 and gets the "L004" row. The argument must be one of the declared enumerators.
const LintRule& rule_of(Rule rule) {
  return kLintRules[static_cast<std::size_t>(rule)];
}

// Gives a view of all kRuleCount rows in Rule order, so a listing of rules comes out in the same
// order as the enum.
std::span<const LintRule> lint_rules() {
  return kLintRules;
}

const char* lint_severity_name(LintSeverity severity) {
  switch (severity) {
    case info:
      return "info";
    case warning:
      return "warning";
    case error:
      return "error";
  }
  // This line is reached only for a value outside the three enumerators, such as an integer cast
  // to LintSeverity, and it answers "error".
  return "error";
}

// Matches by comparing against lint_severity_name, so the accepted names are exactly the names
// that function returns. Matching is case-sensitive: "Warning" or an empty name gives nullopt.
std::optional<LintSeverity> lint_severity_from_name(std::string_view name) {
  for (const LintSeverity severity : {info, warning, error}) {
    if (name == lint_severity_name(severity)) return severity;
  }
  return std::nullopt;
}

}  // namespace ovira_atdb_runtime
