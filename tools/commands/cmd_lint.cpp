// ovira-atdb lint: the library's lint rules on one database, every finding
// as a line, as JSON, or as a SARIF 2.1.0 log.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "json/json_output.hpp"
#include "option_checks.hpp"
#include "ovira/atdb_lint.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace rt = ovira_atdb_runtime;

// Holds the parsed command line. select, ignore and severity are copied into lint by run_lint,
// while --max and the two tolerances are written straight into lint by the parser.
struct LintCommandOptions {
  std::string atdb;
  std::string params;
  std::vector<std::string> select;
  std::vector<std::string> ignore;
  std::string severity = "info";
  bool json = false;
  bool sarif = false;
  bool strict = false;
  rt::LintOptions lint;
};

// Sent as the "$schema" member at the top of the SARIF log.
constexpr const char* kSarifSchema = "https://json.schemastore.org/sarif-2.1.0.json";

// "O III level 2 record 57": the parts a finding names, "database" for none.
std::string location_text(const rt::LintFinding& f) {
  std::string text;
  // A space goes in only before the second and later parts, so the text never starts with a space.
  const auto append = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  // A zero field means the finding does not name that part. An ion without an element is dropped,
  // so z 0 with ion 3 and record 57 gives "record 57".
  if (f.z != 0 && f.ion != 0) {
    append(ion_name(f.z, f.ion));
  } else if (f.z != 0) {
    append(element_symbol(f.z));
  }
  if (f.level != 0) append("level " + std::to_string(f.level));
  if (f.record != 0) append("record " + std::to_string(f.record));
  return text.empty() ? "database" : text;
}

// Prints one line per listed finding, then a total line, then the count per rule. report.total()
// counts every finding, even when --max kept the list shorter, so the total can exceed the lines
// printed above it.
void print_text(const rt::LintReport& report, const std::string& file) {
  for (const auto& f : report.findings) {
    std::printf("%s: %s %s: %s: %s\n", file.c_str(), f.rule->id, rt::lint_severity_name(f.rule->severity),
                location_text(f).c_str(), f.message.c_str());
  }
  const auto total = static_cast<unsigned long long>(report.total());
  // The plural follows the total: "1 finding" but "0 findings" and "3 findings".
  std::printf("%s: %llu finding%s", file.c_str(), total, total == 1 ? "" : "s");
  if (report.truncated()) std::printf(", %zu listed (--max)", report.findings.size());
  std::printf("\n");
  for (const auto& count : report.counts) {
    // Rules with no findings are left out here, although the JSON summary includes them.
    if (count.findings == 0) continue;
    // The name and severity are padded to fixed widths (24 and 7) so the counts line up in a
    // column.
    std::printf("  %s %-24s %-7s %llu\n", count.rule->id, count.rule->name, rt::lint_severity_name(count.rule->severity),
                static_cast<unsigned long long>(count.findings));
  }
}

// The three rule members that begin both a finding item and a summary item in the JSON output.
JsonValue rule_json(const rt::LintRule& rule) {
  return {{"rule", rule.id}, {"name", rule.name}, {"severity", rt::lint_severity_name(rule.severity)}};
}

// Builds the whole report as one object and prints it with json_line. element is null when z is 0.
// The raw z, ion, level and record numbers are kept beside the location text, so a reader does not
// have to parse that text.
void print_json(const rt::LintReport& report, const std::string& file) {
  JsonValue findings = JsonValue::array();
  for (const auto& f : report.findings) {
    JsonValue item = rule_json(*f.rule);
    item["element"] = f.z != 0 ? JsonValue(element_symbol(f.z)) : JsonValue(nullptr);
    item["z"] = f.z;
    item["ion"] = f.ion;
    item["level"] = f.level;
    item["record"] = f.record;
    item["location"] = location_text(f);
    item["message"] = f.message;
    findings.push_back(std::move(item));
  }
  JsonValue summary = JsonValue::array();
  for (const auto& count : report.counts) {
    JsonValue item = rule_json(*count.rule);
    item["summary"] = count.rule->summary;
    item["findings"] = count.findings;
    summary.push_back(std::move(item));
  }
  const JsonValue out{{"file", file},
                      {"record_count", report.record_count},
                      {"findings", std::move(findings)},
                      {"summary", std::move(summary)},
                      {"truncated", report.truncated()}};
  std::fputs(json_line(out).c_str(), stdout);
}

// Maps the library's severities to SARIF levels, with info becoming "note". The switch has no
// default, so the final return covers any value outside the three enumerators.
const char* sarif_level(rt::LintSeverity severity) {
  switch (severity) {
    case rt::LintSeverity::error:
      return "error";
    case rt::LintSeverity::warning:
      return "warning";
    case rt::LintSeverity::info:
      return "note";
  }
  return "error";
}

// A relative reference to the file: its path with the bytes a URI cannot
// hold as they are percent-encoded ("/" kept).
std::string file_uri(const std::string& path) {
  // Every byte other than the unreserved letters, digits and "-._~" and the "/" separator becomes
  // "%" followed by its high and then its low nibble in upper-case hex. A space (0x20) becomes
  // "%20". Because the byte is unsigned, each byte of a multi-byte UTF-8 character is encoded on
  // its own, for example 0xC3 becomes "%C3".
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// rule_index must be the rule's position in the driver's "rules" array for SARIF readers to link
// the result to its rule. The logical location carries the same text as the plain output, and
// properties repeat the raw numbers.
JsonValue sarif_result(const rt::LintFinding& f, std::size_t rule_index, const std::string& uri) {
  JsonValue location{{"physicalLocation", {{"artifactLocation", {{"uri", uri}}}}},
                     {"logicalLocations", JsonValue::array({{{"fullyQualifiedName", location_text(f)}}})}};
  return {{"ruleId", f.rule->id},
          {"ruleIndex", rule_index},
          {"level", sarif_level(f.rule->severity)},
          {"message", {{"text", f.message}}},
          {"locations", JsonValue::array({std::move(location)})},
          {"properties", {{"z", f.z}, {"ion", f.ion}, {"level", f.level}, {"record", f.record}}}};
}

// The run's invocation: successful, with a notification when --max cut the
// results; the run's properties say the same as the JSON output's
// "truncated" and give the count of every finding.
JsonValue sarif_invocation(const rt::LintReport& report) {
  // The notifications array stays empty unless --max cut the list. With 100 of 250 findings
  // listed, the note reads "100 of 250 findings listed (--max)". The run is reported as successful
  // even when findings exist.
  JsonValue notifications = JsonValue::array();
  if (report.truncated()) {
    notifications.push_back(
        {{"descriptor", {{"id", "truncated"}}},
         {"level", "note"},
         {"message",
          {{"text", std::to_string(report.findings.size()) + " of " + std::to_string(report.total()) +
                        " findings listed (--max)"}}}});
  }
  return {{"executionSuccessful", true}, {"toolExecutionNotifications", std::move(notifications)}};
}

// The "rules" array lists every rule from lint_rules() in that order, including rules that
// --select, --ignore or --severity left out.
void print_sarif(const rt::LintReport& report, const std::string& file) {
  JsonValue rules = JsonValue::array();
  const auto all = rt::lint_rules();
  for (const auto& rule : all) {
    rules.push_back({{"id", rule.id},
                     {"name", rule.name},
                     {"shortDescription", {{"text", rule.summary}}},
                     {"defaultConfiguration", {{"level", sarif_level(rule.severity)}}}});
  }
  // Computed once, and shared by the artifact entry and every result.
  const std::string uri = file_uri(file);
  JsonValue results = JsonValue::array();
  for (const auto& f : report.findings) {
    // The index is the pointer distance from the start of that same sequence, so it relies on each
    // finding's rule pointing into the storage lint_rules() returns.
    results.push_back(sarif_result(f, static_cast<std::size_t>(f.rule - all.data()), uri));
  }
  JsonValue driver{{"name", "ovira-atdb"},
                   {"version", OVIRA_PACKAGE_VERSION},
                   {"semanticVersion", OVIRA_PACKAGE_VERSION},
                   {"rules", std::move(rules)}};
  JsonValue run{{"tool", {{"driver", std::move(driver)}}},
                {"artifacts", JsonValue::array({{{"location", {{"uri", uri}}}}})},
                {"invocations", JsonValue::array({sarif_invocation(report)})},
                {"results", std::move(results)},
                {"properties", {{"truncated", report.truncated()}, {"findings", report.total()}}}};
  // The log holds exactly one run.
  const JsonValue log{{"$schema", kSarifSchema}, {"version", "2.1.0"}, {"runs", JsonValue::array({std::move(run)})}};
  std::fputs(json_line(log).c_str(), stdout);
}

// The elements the parameters file makes active; throws with the reader's
// message.
std::vector<int> active_elements(const std::string& params) {
  // Keeps only elements whose abundance is above zero. Zero or negative entries are not checked,
  // and the order follows physical_abundances.
  const auto parameters = rt::read_production_parameters(params);
  std::vector<int> active;
  for (const auto& [z, abundance] : parameters.physical_abundances) {
    if (abundance > 0.0) active.push_back(z);
  }
  return active;
}

// Limits the check to the elements the parameters file makes active;
// false, with the reason on stderr, when the file fails.
bool limit_to_parameters(LintCommandOptions& options) {
  // Parameter warnings come first and go to stderr. If this step throws, the message already names
  // the file, so it is reported unchanged.
  try {
    warn_about_parameters(options.params, options.strict);
  } catch (const std::exception& e) {
    report_error(e.what());  // names the file
    return false;
  }
  try {
    options.lint.elements = active_elements(options.params);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // rfind at position 0 tests for a prefix. A message that starts with "cannot open" is passed
    // through as it is; any other message gets the path in front, so "bad value" becomes "p.json:
    // bad value".
    report_error(message.rfind("cannot open", 0) == 0 ? message : options.params + ": " + message);
    return false;
  }
  return true;
}

int run_lint(LintCommandOptions& options) {
  options.lint.select = options.select;
  options.lint.ignore = options.ignore;
  // The dereference relies on the IsMember check on --severity, which admits only the three names
  // the lookup knows.
  options.lint.minimum_severity = *rt::lint_severity_from_name(options.severity);
  // Without --params every element is checked. A parameters file that fails gives exit status 2,
  // the same as a database the reader refuses.
  if (!options.params.empty() && !limit_to_parameters(options)) return 2;
  rt::LintReport report;
  try {
    report = rt::lint_atdb(options.atdb, options.lint);
  } catch (const std::exception& e) {
    report_error(options.atdb + ": " + e.what());
    return 2;
  }
  // --sarif is tested first, although the parser already refuses --sarif together with --json.
  if (options.sarif) {
    print_sarif(report, options.atdb);
  } else if (options.json) {
    print_json(report, options.atdb);
  } else {
    print_text(report, options.atdb);
  }
  // Status 1 means that at least one finding was counted, including findings beyond --max.
  const int status = finish_stdout(report.total() == 0 ? 0 : 1);
  // When there are no findings but finish_stdout reports a failure, the status becomes 2, so that
  // 1 keeps meaning "findings". With findings present, the status finish_stdout returns is kept.
  return status == 0 || report.total() != 0 ? status : 2;
}

// Listed in the help footer, in the order lint_rules() gives.
std::string rule_list() {
  std::string text = "Rules (ID, name, default severity):\n";
  for (const auto& rule : rt::lint_rules()) {
    text += "  " + std::string(rule.id) + " " + rule.name + " (" + rt::lint_severity_name(rule.severity) + "): " +
            rule.summary + "\n";
  }
  return text;
}

}  // namespace

void add_lint_command(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr copied into the callback, so they outlive this function.
  // exit_code is captured by reference, so the caller's int must outlive the parse.
  auto options = std::make_shared<LintCommandOptions>();
  auto* cmd = app.add_subcommand(
      "lint",
      "Check the physics of a database by named rules in one pass over every element,\n"
      "ion, level, line, continuum and rate record (with --params: the elements the\n"
      "parameters file makes active), and print every finding as\n"
      "  FILE: RULE severity: element ion level/record: message\n"
      "then the count per rule. docs/lint.md describes each rule.\n"
      "Exit status 0 when nothing at or above --severity is found, 1 when something\n"
      "is, 2 for a database the reader refuses, a bad parameters file or a usage error.");
  cmd->footer(rule_list());
  cmd->add_option("ATDB", options->atdb, "the atdb.fits to check")->required();
  cmd->add_option("--params", options->params, "parameters file: check only the elements it makes active");
  add_strict_option(cmd, options->strict);
  // Exit status 1 means findings here: a parameters file that fails is trouble.
  cmd->get_option("--strict")->description(
      "fail (exit 2) when the parameters file draws a warning: unknown or duplicate key,\n"
      "a value of the wrong type or outside its rule (the warnings go to stderr either way)");
  cmd->add_option("--select", options->select, "rule IDs or ID prefixes to check, comma-separated (default: all)")
      ->delimiter(',');
  cmd->add_option("--ignore", options->ignore, "rule IDs or ID prefixes not to check, comma-separated")
      ->delimiter(',');
  // The check limits --severity to the three names, which is what keeps run_lint's dereference
  // valid.
  cmd->add_option("--severity", options->severity, "check only rules of this severity or above (default info)")
      ->check(CLI::IsMember({"error", "warning", "info"}));
  auto* json = cmd->add_flag("--json", options->json, "print one JSON object: the findings and a summary per rule");
  // excludes makes --json and --sarif mutually exclusive when the command line is parsed.
  cmd->add_flag("--sarif", options->sarif, "print a SARIF 2.1.0 log")->excludes(json);
  // 0 lists every finding. Any other value only shortens the list, never the counts.
  cmd->add_option("--max", options->lint.max_findings, "list at most N findings (all are counted; default 0: all)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--line-tolerance", options->lint.line_strength_tolerance,
                  "T003: relative difference allowed between a line's oscillator strength and the\n"
                  "one its A-value gives (default 0.1)")
      ->check(non_negative_finite_check());
  cmd->add_option("--threshold-tolerance", options->lint.threshold_tolerance,
                  "R004: relative difference allowed between a continuum's first energy and its\n"
                  "level's ionization threshold (default 0.01)")
      ->check(non_negative_finite_check());
  cmd->callback([options, &exit_code] { exit_code = run_lint(*options); });
}

}  // namespace ovira_tool
