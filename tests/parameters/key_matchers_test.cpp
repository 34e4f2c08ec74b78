// The hand-written matchers give the results of std::regex_search with the
// stock ECMAScript patterns on ordinary inputs.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "parameters/key_matchers.hpp"

namespace {

using namespace ovira_atdb_runtime;
using Matcher = std::optional<std::string_view> (*)(std::string_view, std::string_view);

// Pairs a stock regex suffix with the hand-written matcher that must return the same result.
struct Pattern {
  const char* label;
  const char* suffix;  // as stored by the stock reader
  Matcher matcher;
  // Whether the regex has a capture group 1; the key pattern has none, so it only reports found or
  // not found.
  bool has_group;
};

// Each suffix follows an escaped quote and the key. For key density, the key pattern becomes
// \"density\"\s*: in ECMAScript syntax.
const Pattern kPatterns[] = {
    {"key", "\\\"\\s*:", match_key_colon, false},
    {"string", "\\\"\\s*:\\s*\\\"([^\\\"]*)\\\"", match_string_value, true},
    {"number", "\\\"\\s*:\\s*(?:\\\")?([-+0-9.eE]+)(?:\\\")?", match_number_value, true},
    {"array", "\\\"\\s*:\\s*\\[([^\\]]*)\\]", match_array_value, true},
};

// What std::regex_search finds: the capture (empty for the key pattern) or nullopt.
std::optional<std::string> regex_result(const Pattern& pattern, const std::string& text, const std::string& key) {
  // The key is spliced in without escaping, so the keys used here contain only letters and
  // underscores.
  const std::regex re("\\\"" + key + pattern.suffix, std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(text, match, re)) {
    return std::nullopt;
  }
  // A key-pattern match becomes an empty string, so found and not found can be compared as
  // optional strings, just like captures.
  return pattern.has_group ? match[1].str() : std::string();
}

std::optional<std::string> matcher_result(const Pattern& pattern, const std::string& text, const std::string& key) {
  const auto found = pattern.matcher(text, key);
  if (!found) {
    return std::nullopt;
  }
  // The returned view points into `text`, so it is copied into a string for the comparison.
  return std::string(*found);
}

void expect_same(const std::string& text, const std::string& key) {
  // Every text is tried with all four patterns, and the trace names the pattern, key and text on a
  // mismatch.
  for (const Pattern& pattern : kPatterns) {
    SCOPED_TRACE(std::string(pattern.label) + " pattern, key " + key + ", text [" + text + "]");
    EXPECT_EQ(matcher_result(pattern, text, key), regex_result(pattern, text, key));
  }
}

TEST(KeyMatchers, AgreeWithStdRegexOnOrdinaryTexts) {
  const std::vector<std::string> texts = {
      "",
      "{}",
      R"({"density": 1e5})",
      R"({"density":"1e5"})",
      R"({"density": "abc"})",
      R"({"density": -})",
      R"({"density" : 12.5, "pressure": 0.1})",
      "{\"density\"\t\n:\r\n  \"x y\"}",
      "{\"density\"\v:\f7}",
      "{\"density\"\xa0: 7}",  // no-break space is not white space bytewise
      "{\"density\": \xa0 7}",
      std::string("{\"density\":\0 7}", 14),
      R"({"density": })",
      R"({"density": "})",
      R"({"density": ""})",
      R"({"density": "", "density": 3})",
      R"({"density" 5, "density": 6})",
      R"({"density": [1, 2], "density": "3"})",
      R"({"density": 1e5"})",
      R"({"density": "1e5)",
      R"({"density": ""7"})",
      R"({"density": +-.eE})",
      R"({"density": 1 2})",
      R"({"density":"density":4})",
      R"("density""density": 9)",
      R"({"x": "a \"density\": 3"})",  // inside a string value
      R"({"outer": {"density": 11}})",
      R"({"densityx": 1, "xdensity": 2})",
      R"({"density)",
      R"({"density")",
      R"({"density":)",
      R"({"density": [)",
      R"({"density": [1, 2, 3]})",
      R"({"density": [ "a", "b" ]})",
      R"({"density": []})",
      R"({"density": [1, [2]], "density": [3]})",
      R"({"density": [1,2,)",
      R"({"density": ["], "density": "s"})",
      R"({"density": "a]b"})",
      R"({"temperature_k": 15000, "temperature": 2})",
      R"({"xeemin": 0.2, "xee": 0.5})",
      "{\"density\":\n\n\n   \"multi\nline\"}",
      R"({"density":"\u0041"})",
  };
  // "x", "xee" and "temperature" are prefixes of other keys in the texts, such as "xdensity",
  // "xeemin" and "temperature_k".
  const std::vector<std::string> keys = {"density", "temperature", "temperature_k", "xee", "x"};
  for (const std::string& text : texts) {
    for (const std::string& key : keys) {
      expect_same(text, key);
    }
  }
}

// Every byte value in each white-space slot, and as the first value byte.
TEST(KeyMatchers, AgreeWithStdRegexOnEveryByte) {
  // 256 bytes, each tried in five templates with four patterns. With c = '[' the fourth template
  // becomes a complete array.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string c(1, static_cast<char>(byte));
    expect_same("{\"k\"" + c + ": \"v\"}", "k");
    expect_same("{\"k\":" + c + "\"v\"}", "k");
    expect_same("{\"k\":" + c + "9}", "k");
    expect_same("{\"k\": " + c + "1,2]}", "k");
    expect_same("{\"k\": \"" + c + "5\"}", "k");
  }
}

}  // namespace
