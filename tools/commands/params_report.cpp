/*
 * Reads a parameters file's text strictly and produces warnings beside the library's lenient
 * reader. A single SAX pass through Collector records the top-level scalars (the first per key),
 * each key by depth, keys repeated within one object, and the entries of a top-level
 * physical_abundances array. strict_params_report turns these into warnings for JSON syntax (with
 * line and column), duplicate, unknown and nested-only keys, abundance entries the reader skips,
 * and values that fail a contract rule or their expected plain type. The known keys are the
 * contract's rule names, the plain-number keys, the database and coheat parameter keys, and
 * physical_abundances. warn_about_parameters prints the warnings and, under strict, throws.
 */
#include "params_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <ios>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "element_symbols.hpp"
#include "ovira/atomic_data_resolution.hpp"
#include "ovira/elements.h"
#include "ovira/parameter_contract.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/program_dump.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Abundance entries at index kAbundanceElements or beyond are reported as lying beyond that Z.
constexpr std::size_t kAbundanceElements = OVIRA_MAX_ATOMIC_NUMBER;

// other stands for null, booleans, binary values and nested containers. Integers are held as
// doubles in number_value.
struct ScalarValue {
  enum Kind { number, string, other } kind = other;
  double number_value = 0.0;
  std::string text;
};

// Walks the document once, keeping what the checks need: the top-level
// scalars, every key by depth, and the physical_abundances entries.
class Collector : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps the first scalar seen for a top-level key. A container value erases any entry for its
  // key when the container opens.
  std::map<std::string, ScalarValue> top_values;
  std::set<std::string> top_keys;
  std::set<std::string> nested_keys;
  // One entry per extra occurrence within the same object, so a key written three times adds two.
  std::vector<std::string> duplicates;
  // Entry k stands for Z = k + 1.
  std::vector<ScalarValue> abundances;
  bool abundances_seen = false;
  // The parser's byte position, which at_position treats as 1-based.
  std::size_t error_byte = 0;
  std::string error_text;

  bool null() override { return scalar({}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(std::int64_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(std::uint64_t v) override { return number(static_cast<double>(v)); }
  bool number_float(double v, const std::string&) override { return number(v); }
  bool string(std::string& v) override { return scalar({ScalarValue::string, 0.0, v}); }
  bool binary(binary_t&) override { return scalar({}); }
  bool start_object(std::size_t) override {
    note_container();
    // The frame is pushed after note_container, so that note_container still sees the enclosing
    // frame.
    frames_.push_back({true, {}, {}, false});
    return true;
  }
  bool key(std::string& k) override {
    auto& frame = frames_.back();
    // Duplicates are detected per object frame, so the same key in two sibling objects is not a
    // duplicate.
    if (!frame.keys.insert(k).second) duplicates.push_back(k);
    frame.current_key = k;
    (frames_.size() == 1 ? top_keys : nested_keys).insert(k);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // Only an array that is the direct value of the top-level key physical_abundances is
    // collected. The test is made before this array's frame is pushed.
    const bool abundance_array = frames_.size() == 1 && frames_.back().current_key == "physical_abundances";
    note_container();
    if (abundance_array) abundances_seen = true;
    frames_.push_back({false, {}, {}, abundance_array});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error_byte = position;
    error_text = e.what();
    // Returning false stops the parse, and sax_parse then returns false.
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string current_key;
    bool abundance_array;
  };
  std::vector<Frame> frames_;

  bool number(double v) { return scalar({ScalarValue::number, v, {}}); }
  // A nested container in an abundance array is one entry the reader cannot use.
  void note_container() {
    // A container inside the abundance array counts as one entry of kind other, so later entries
    // keep their Z positions. Scalars inside that container land in its own frame and are not
    // collected.
    if (!frames_.empty() && frames_.back().abundance_array) abundances.push_back({});
    if (frames_.size() == 1 && frames_.back().object) top_values.erase(frames_.back().current_key);
  }
  bool scalar(ScalarValue value) {
    // A document that is a bare scalar (for example 5) has no frame, so nothing is recorded.
    if (frames_.empty()) return true;
    auto& frame = frames_.back();
    if (frame.abundance_array) {
      abundances.push_back(std::move(value));
    } else if (frames_.size() == 1 && frame.object && !top_values.count(frame.current_key)) {
      top_values[frame.current_key] = std::move(value);
    }
    return true;
  }
};

// Levenshtein distance computed with a single row. diagonal carries the previous row's value at
// j-1. For example, "xe" against "xee" gives 1, and "tmp" against "temp" gives 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// 1-based line and column of a 1-based byte position.
ParamsWarning at_position(const std::string& text, std::size_t byte, std::string message) {
  ParamsWarning warning{1, 1, std::move(message)};
  const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
  for (std::size_t k = 0; k < end; ++k) {
    if (text[k] == '\n') {
      ++warning.line;
      warning.column = 1;
    } else {
      ++warning.column;
    }
  }
  return warning;
}

// A key as the file spells it in double quotes; one holding a control byte
// escaped with the dump's string escapes, so that the warning stays one
// line. UTF-8 (all the parser takes) stays as it is.
std::string quote(const std::string& key) {
  // A byte at or above 0x80 is never below 0x20, so UTF-8 sequences are not escaped. Only bytes
  // below 0x20 and 0x7f trigger the escaped form.
  const bool control = std::any_of(key.begin(), key.end(), [](char c) { return c >= 0 && c < 0x20; }) ||
                       key.find('\x7f') != std::string::npos;
  return control ? ovira_atdb_runtime::json_string_literal(key) : "\"" + key + "\"";
}

// Keys outside the rule table that the reader takes only as a plain
// (unquoted) number or only as a string; a value of the other type is
// silently ignored by the reader.
constexpr const char* kPlainNumberKeys[] = {"temperature_k", "xee", "initial_electron_fraction",
                                            "standalone_charge_tolerance", "standalone_thermal_tolerance"};
// "input_dir" and the keys that name the atomic database and the coheat file.
const std::vector<std::string>& string_keys() {
  // Built once on first use: "input_dir" first, then the names of the database rules and the
  // coheat rules whose origin is a parameters key.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> list{"input_dir"};
    for (const auto rules : {ovira_atdb_runtime::atomic_database_rules(), ovira_atdb_runtime::coheat_rules()}) {
      for (const auto& rule : rules) {
        if (rule.origin == ovira_atdb_runtime::CandidateOrigin::parameters_key) list.emplace_back(rule.name);
      }
    }
    return list;
  }();
  return keys;
}

// Works on a C array such as kPlainNumberKeys as well as on a vector.
bool listed(const std::string& key, const auto& keys) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

void check_plain_type(const std::string& key, const ScalarValue& value, std::vector<ParamsWarning>& out) {
  // The plain-number list is tested first, so a key in both lists gets only the number check.
  if (listed(key, kPlainNumberKeys) && value.kind != ScalarValue::number) {
    out.push_back({0, 0, quote(key) + " is not a plain number (the reader ignores it)"});
  } else if (listed(key, string_keys()) && value.kind != ScalarValue::string) {
    out.push_back({0, 0, quote(key) + " is not a string (the reader ignores it)"});
  }
}

// The rule check the reader applies, on a value the reader would accept as a number.
void check_rule(const std::string& key, const ScalarValue& value, std::vector<ParamsWarning>& out) {
  const auto* rule = ovira_parameter_contract::find_rule(key.c_str());
  // A key without a contract rule gets only the plain-type check, and a key in neither list draws
  // nothing.
  if (rule == nullptr) return check_plain_type(key, value, out);
  if (rule->kind == ovira_parameter_contract::RuleKind::String) {
    if (value.kind != ScalarValue::string) out.push_back({0, 0, quote(key) + " must be a string"});
    return;
  }
  double number = value.number_value;
  if (value.kind == ScalarValue::string) {
    // The reader takes a quoted number as the number.
    try {
      std::size_t used = 0;
      // Leading whitespace is skipped by stod, but used must reach the end of the text, so "1.5x"
      // or "2 " count as not a number. "1e999" throws out_of_range.
      number = std::stod(value.text, &used);
      if (used != value.text.size()) throw std::invalid_argument(value.text);
    } catch (const std::out_of_range&) {
      out.push_back({0, 0, quote(key) + " is out of the range of a double"});
      return;
    } catch (const std::exception&) {
      out.push_back({0, 0, quote(key) + " is not a number"});
      return;
    }
  } else if (value.kind != ScalarValue::number) {
    out.push_back({0, 0, quote(key) + " is not a number"});
    return;
  }
  try {
    ovira_parameter_contract::validate_numeric(*rule, number);
  } catch (const std::exception& e) {
    // The contract's own message is kept, with the value that failed appended.
    out.push_back({0, 0, std::string(e.what()) + " (value " + format_double(number) + ")"});
  }
}

}  // namespace

// Rule names come first and the other keys are appended without repeats. nearest_known_key relies
// on this order for ties.
const std::vector<std::string>& known_parameter_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> list;
    for (const auto& rule : ovira_parameter_contract::kRules) list.emplace_back(rule.name);
    const auto add = [&list](const char* key) {
      if (std::find(list.begin(), list.end(), key) == list.end()) list.emplace_back(key);
    };
    for (const char* key : kPlainNumberKeys) add(key);
    for (const auto& key : string_keys()) add(key.c_str());
    add("physical_abundances");
    return list;
  }();
  return keys;
}

std::string nearest_known_key(const std::string& key) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  for (const auto& known : known_parameter_keys()) {
    const std::size_t d = edit_distance(key, known);
    // The strict comparison keeps the earliest known key when distances tie.
    if (d < best_distance) {
      best_distance = d;
      best = known;
    }
  }
  return best;
}

std::vector<ParamsWarning> strict_params_report(const std::string& text) {
  std::vector<ParamsWarning> out;
  Collector collector;
  if (!nlohmann::json::sax_parse(text, &collector)) {
    // nlohmann's text is "[json.exception.parse_error.101] parse error at line L, column C: ..."; keep the reason.
    std::string reason = collector.error_text;
    // Keeps only what follows the first ": ", dropping the library's own position, since
    // at_position supplies the line and column.
    if (const auto colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
    out.push_back(at_position(text, collector.error_byte, "JSON syntax error: " + reason));
    return out;
  }
  const auto& known = known_parameter_keys();
  const auto is_known = [&](const std::string& key) {
    return std::find(known.begin(), known.end(), key) != known.end();
  };

  for (const auto& key : collector.duplicates) {
    out.push_back({0, 0, "duplicate key " + quote(key) + " (the reader takes the first value that fits)"});
  }
  // top_keys is a std::set, so unknown-key warnings come out sorted by key.
  for (const auto& key : collector.top_keys) {
    if (!is_known(key)) {
      out.push_back(
          {0, 0, "unknown key " + quote(key) + " (nearest known key: " + quote(nearest_known_key(key)) + ")"});
    }
  }
  for (const auto& key : collector.nested_keys) {
    // Warns about a known key that appears only at a deeper level.
    if (is_known(key) && !collector.top_keys.count(key)) {
      out.push_back({0, 0, "key " + quote(key) + " found only inside a nested object (the reader still takes it)"});
    }
  }
  // One warning per reason, naming the elements. A zero switches the
  // element off, as intended.
  std::map<std::string, std::string> skipped;
  for (std::size_t k = 0; k < collector.abundances.size(); ++k) {
    const auto& entry = collector.abundances[k];
    // Entries within the table are named by element symbol and later ones by number. For ["a", -1,
    // 0], the warnings read "(not a number): H" and "(negative): He", and the 0 for Li passes.
    const std::string name = k < kAbundanceElements ? element_symbol(static_cast<int>(k + 1)) : std::to_string(k + 1);
    std::string reason;
    if (k >= kAbundanceElements) {
      reason = "beyond Z=" + std::to_string(kAbundanceElements);
    } else if (entry.kind != ScalarValue::number) {
      reason = "not a number";
    } else if (!(entry.number_value >= 0.0)) {
      reason = "negative";
    } else {
      continue;
    }
    // The names are grouped per reason and space-separated. The map orders the warnings by reason
    // text.
    auto& names = skipped[reason];
    names += (names.empty() ? "" : " ") + name;
  }
  for (const auto& [reason, names] : skipped) {
    out.push_back({0, 0, "physical_abundances entries the reader skips (" + reason + "): " + names});
  }
  // Contract and type checks cover only the top-level scalars, in key order.
  for (const auto& [key, value] : collector.top_values) {
    check_rule(key, value, out);
  }
  return out;
}

}  // namespace ovira_tool

namespace ovira_tool {

std::string params_warning_text(const ParamsWarning& warning) {
  if (warning.line == 0) return warning.message;
  return "line " + std::to_string(warning.line) + ", column " + std::to_string(warning.column) + ": " + warning.message;
}

void warn_about_parameters(const std::string& params_file, bool strict) {
  // A file that cannot be read (missing, a directory) is the library reader's to report.
  std::string text;
  try {
    text = ovira_atdb_runtime::read_parameters_file_text(params_file);
  } catch (const std::exception&) {
    return;
  }
  const auto warnings = strict_params_report(text);
  if (warnings.empty()) return;
  // Flushing stdout first keeps earlier standard output ahead of the warnings when both streams
  // share a terminal.
  std::fflush(stdout);
  for (const auto& w : warnings) {
    std::fprintf(stderr, "ovira-atdb: warning: %s: %s\n", params_file.c_str(), params_warning_text(w).c_str());
  }
  if (strict) {
    throw std::runtime_error(params_file + ": " + std::to_string(warnings.size()) + " warning" +
                             (warnings.size() == 1 ? "" : "s") + " about the parameters file, an error under --strict");
  }
}

void add_strict_option(CLI::App* command, bool& strict) {
  command->add_flag("--strict", strict,
                    "fail (exit 1) when the parameters file draws a warning: unknown or duplicate key,\n"
                    "a value of the wrong type or outside its rule (the warnings go to stderr either way)");
}

}  // namespace ovira_tool
