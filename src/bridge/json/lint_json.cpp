/*
 * Reads the C interface's lint options record into LintOptions and writes a LintReport as one JSON
 * text. lint_options_from checks the record's size and its severity before it reads any other
 * field, and it splits the select and ignore texts with comma_list. lint_json writes the database
 * path and the record count, then each finding and each per-rule count as an object. Those objects
 * share the rule, name and severity members built by rule_members, and the text ends with whether
 * the report was truncated. Every string value goes through json_string_literal, so texts are
 * escaped the same way the program dump escapes them.
 */
#include "json/lint_json.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "json/json_values.hpp"

namespace ovira_atdb_runtime {
namespace {

// The comma-separated items of a text, blanks around them dropped; empty
// items skipped.
std::vector<std::string> comma_list(const char* text) {
  std::vector<std::string> items;
  // A null pointer gives an empty list, the same as an empty text.
  if (text == nullptr) return items;
  std::string_view rest(text);
  // Only spaces are trimmed. Example " a, ,b ": the items are " a" giving "a", then " " which is
  // skipped as empty, then "b " giving "b", so the result is {"a","b"}.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    // The last item has no comma after it; without this break, npos + 1 would wrap to 0 and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

std::string rule_members(const LintRule& rule) {
  return "\"rule\":" + json_string_literal(rule.id) + ",\"name\":" + json_string_literal(rule.name) +
         ",\"severity\":" + json_string_literal(lint_severity_name(rule.severity));
}

std::string finding_json(const LintFinding& f) {
  // Each finding must point at its rule, because rule_members dereferences it.
  return "{" + rule_members(*f.rule) + ",\"z\":" + std::to_string(f.z) + ",\"ion\":" + std::to_string(f.ion) +
         ",\"level\":" + std::to_string(f.level) + ",\"record\":" + std::to_string(f.record) +
         ",\"message\":" + json_string_literal(f.message) + "}";
}

std::string count_json(const LintRuleCount& c) {
  return "{" + rule_members(*c.rule) + ",\"summary\":" + json_string_literal(c.rule->summary) +
         ",\"findings\":" + std::to_string(c.findings) + "}";
}

}  // namespace

LintOptions lint_options_from(const ovira_final_recompute_lint_options_v1& options) {
  // The size is checked before any other field is read, so a record with another layout is refused
  // instead of being misread.
  if (options.record_size != sizeof(ovira_final_recompute_lint_options_v1)) {
    throw std::runtime_error("lint options record of " + std::to_string(options.record_size) + " bytes, expected " +
                             std::to_string(sizeof(ovira_final_recompute_lint_options_v1)));
  }
  // The range is checked before the cast, so LintSeverity only ever receives 0, 1 or 2.
  if (options.minimum_severity < 0 || options.minimum_severity > 2) {
    throw std::runtime_error("lint minimum severity " + std::to_string(options.minimum_severity) +
                             " outside 0..2");
  }
  LintOptions result;
  result.minimum_severity = static_cast<LintSeverity>(options.minimum_severity);
  result.select = comma_list(options.select);
  result.ignore = comma_list(options.ignore);
  result.line_strength_tolerance = options.line_strength_tolerance;
  result.threshold_tolerance = options.threshold_tolerance;
  result.max_findings = options.max_findings;
  return result;
}

std::string lint_json(const LintReport& report) {
  std::string text = "{\"database\":" + json_string_literal(report.path.string()) +
                     ",\"record_count\":" + std::to_string(report.record_count) + ",\"findings\":[";
  for (std::size_t k = 0; k < report.findings.size(); ++k) {
    // A comma goes before every element except the first, so an empty list writes as [].
    if (k > 0) text += ',';
    text += finding_json(report.findings[k]);
  }
  text += "],\"rules\":[";
  for (std::size_t k = 0; k < report.counts.size(); ++k) {
    if (k > 0) text += ',';
    text += count_json(report.counts[k]);
  }
  // Whether the report was truncated goes out as a bare JSON true or false, not as a string.
  return text + "],\"truncated\":" + (report.truncated() ? "true" : "false") + "}";
}

}  // namespace ovira_atdb_runtime
