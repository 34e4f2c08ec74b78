/*
 * Turns the lint options into one on/off flag per rule, then counts each finding of a rule that is
 * on and stores the finding in the report until the limit is reached. finish writes the counts of
 * the enabled rules into the report, so it belongs after the last add. number_text formats doubles
 * for the messages.
 */
#include "lint/finding_sink.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace ovira_atdb_runtime {
namespace {

bool matches(const LintRule& rule, std::string_view pattern) {
  // A pattern selects every rule whose id begins with it. An empty pattern matches nothing, so
  // rules_matching throws for it.
  return !pattern.empty() && std::string_view(rule.id).starts_with(pattern);
}

// Marks the rules each pattern matches; a pattern that matches none fails.
std::array<bool, kRuleCount> rules_matching(const std::vector<std::string>& patterns) {
  std::array<bool, kRuleCount> marked{};
  for (const std::string& pattern : patterns) {
    bool any = false;
    for (std::size_t k = 0; k < kRuleCount; ++k) {
      // One pattern may mark several rules, and rules marked by different patterns accumulate in
      // the same array.
      if (matches(rule_of(static_cast<Rule>(k)), pattern)) marked[k] = any = true;
    }
    if (!any) throw std::runtime_error("unknown lint rule '" + pattern + "'");
  }
  return marked;
}

}  // namespace

FindingSink::FindingSink(const LintOptions& options, LintReport& report)
    : report_(report), limit_(options.max_findings) {
  const auto selected = rules_matching(options.select);
  const auto ignored = rules_matching(options.ignore);
  for (std::size_t k = 0; k < kRuleCount; ++k) {
    const LintRule& rule = rule_of(static_cast<Rule>(k));
    // An empty select list turns every rule on, ignore overrides select, and severities are
    // compared as their integer enum values against the minimum.
    wanted_[k] = (options.select.empty() || selected[k]) && !ignored[k] &&
                 static_cast<int>(rule.severity) >= static_cast<int>(options.minimum_severity);
  }
}

void FindingSink::add(Rule rule, const FindingPlace& place, std::string message) {
  const auto k = static_cast<std::size_t>(rule);
  if (!wanted_[k]) return;
  ++counts_[k];
  // The count is raised before the limit check, so counts include findings that were not stored. A
  // limit of 0 keeps every finding.
  if (limit_ != 0 && report_.findings.size() >= limit_) return;
  report_.findings.push_back({&rule_of(rule), place.z, place.ion, place.level, place.record, std::move(message)});
}

void FindingSink::finish() {
  // Clearing first means a second call replaces the counts rather than appending to them.
  report_.counts.clear();
  for (std::size_t k = 0; k < kRuleCount; ++k) {
    if (wanted_[k]) report_.counts.push_back({&rule_of(static_cast<Rule>(k)), counts_[k]});
  }
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  // to_chars without a precision writes the shortest text that reads back as the value. If the
  // buffer is too small, the text falls back to to_string, with its fixed six decimals.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace ovira_atdb_runtime
