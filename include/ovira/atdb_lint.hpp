// The physics of an atdb.fits checked by named rules: one pass over every
// element, ion, level, line, continuum and rate record, every finding
// reported, none stopping the pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

enum class LintSeverity : std::int32_t { info = 0, warning = 1, error = 2 };

// "info", "warning", "error".
OVIRA_API const char* lint_severity_name(LintSeverity severity);
// The severity of a name of lint_severity_name; nullopt for any other text.
OVIRA_API std::optional<LintSeverity> lint_severity_from_name(std::string_view name);

struct LintRule {
  const char* id;    // stable: "L004"
  const char* name;  // stable: "level-weight"
  LintSeverity severity;
  const char* summary;  // one line
};

// Every rule, grouped as the guide lists them: levels (L), structure (S),
// lines (T), rates and continua (R), data types (D).
OVIRA_API std::span<const LintRule> lint_rules();

struct LintOptions {
  // Rule IDs or ID prefixes ("L" for every level rule). An empty `select`
  // selects every rule; `ignore` then removes rules. A text that matches
  // no rule throws std::runtime_error("unknown lint rule '<text>'").
  std::vector<std::string> select;
  std::vector<std::string> ignore;
  // Rules below this severity are not checked.
  LintSeverity minimum_severity = LintSeverity::info;
  // Elements whose ions, levels and records are checked; every element when
  // unset. Records no element reaches are checked whatever it holds.
  std::optional<std::vector<int>> elements;
  // Largest relative difference between a line's oscillator strength and
  // the one its A-value gives (T003). Both tolerances are finite and not
  // negative, else lint_atdb throws std::runtime_error("lint line strength
  // tolerance must be finite and not negative: nan") (or "threshold
  // tolerance").
  double line_strength_tolerance = 0.1;
  // Largest relative difference between a continuum's first energy and the
  // ionization threshold of its bound level (R004).
  double threshold_tolerance = 0.01;
  // Findings kept in the report; 0 keeps all. Counts cover every finding.
  std::uint64_t max_findings = 0;
};

struct LintFinding {
  const LintRule* rule = nullptr;  // an entry of lint_rules()
  int z = 0;                       // 0: no element
  int ion = 0;                     // ion tag (charge + 1); 0: no ion
  int level = 0;                   // local level; 0: no level
  std::int64_t record = 0;         // 0: no single record
  std::string message;             // the values found and the limit broken
};

struct LintRuleCount {
  const LintRule* rule = nullptr;
  std::uint64_t findings = 0;
};

struct LintReport {
  std::filesystem::path path;
  std::int64_t record_count = 0;
  std::vector<LintFinding> findings;  // in the order found, at most max_findings
  // One entry per rule checked (selected, not ignored, at or above the
  // minimum severity), in the order of lint_rules(), counting every finding.
  std::vector<LintRuleCount> counts;
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const LintRuleCount& count : counts) sum += count.findings;
    return sum;
  }
  bool truncated() const { return total() > findings.size(); }
};

// Opens the database as the lowering does (its failures and messages pass
// through: a database the reader or the pointer table refuses throws) and
// checks it in one pass. Memory beyond the reader's and the pointer table's
// is one ion's level records (however high the local levels they give) and
// the findings kept.
OVIRA_API LintReport lint_atdb(const std::filesystem::path& atdb, const LintOptions& options = {});

}  // namespace ovira_atdb_runtime
