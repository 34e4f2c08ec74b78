// The value rules of the program dump: shortest round-trip doubles,
// non-finite values as strings, byte-wise string escapes.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_values.hpp"
#include "ovira/program_dump.hpp"

namespace tool_test {
namespace {

using ovira_atdb_runtime::json_double;
using ovira_atdb_runtime::json_string_literal;

TEST(ProgramDumpValues, Doubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The shortest form is the shorter of plain and exponent notation: 1e19
  // in single precision prints as its 19 digits.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},        {1e-18, "1e-18"},   {12398.419843320025, "12398.419843320025"},
      {-0.0, "-0"},        {0.0, "0"},         {1.0, "1"},
      {2.5e20, "2.5e+20"}, {nan, "\"nan\""},   {-nan, "\"nan\""},
      {inf, "\"inf\""},    {-inf, "\"-inf\""}, {9.999999980506448e18, "9999999980506447872"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_double(value), text);
}

TEST(ProgramDumpValues, StringsEscapeByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"o_1", "\"o_1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\n\x1f", 3), "\"\\u0001\\u000a\\u001f\""},
      {"\x7f", "\"\\u007f\""},
      {"2p \xc3\xa9", "\"2p \\u00c3\\u00a9\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"", "\"\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(json_string_literal(text), literal);
}

TEST(ProgramDumpValues, DumpOfAHandMadeStorageReadsBack) {
  ovira_atdb_runtime::ProgramStorage s;
  s.name = "v067_runtime_atdb_3";
  s.compact_rows.emplace_back().energy = std::numeric_limits<double>::quiet_NaN();
  s.row_metadata.emplace_back().level_label = "\xff";
  s.row_level_sets = {{4, 5}, {}};
  s.row_level_terminal_flags = {{1, 0}, {}};
  s.reals = {0.1, -std::numeric_limits<double>::infinity()};
  s.integers = {std::numeric_limits<std::int64_t>::min()};
  const auto dump = nlohmann::ordered_json::parse(ovira_atdb_runtime::program_dump_json(s));
  EXPECT_EQ(dump["name"], "v067_runtime_atdb_3");
  EXPECT_EQ(dump["compact_rows"][0]["energy"], "nan");
  EXPECT_EQ(dump["row_metadata"][0]["level_label"], "\xc3\xbf");  // U+00FF as the reader decodes \u00ff
  EXPECT_EQ(dump["row_level_sets"], nlohmann::json::parse("[[4,5],[]]"));
  EXPECT_EQ(dump["row_level_terminal_flags"], nlohmann::json::parse("[[1,0],[]]"));
  EXPECT_EQ(dump["reals"][1], "-inf");
  EXPECT_EQ(dump["integers"][0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(dump["unsupported_types"], nlohmann::json::array());
}

// A dump far larger than the writer's buffer reaches the sink in pieces of at
// most 1 MiB that join to the whole text (labels whose every byte is escaped
// straddle the piece boundaries), and a sink that fails ends the walk at once.
TEST(ProgramDumpStreaming, PiecesAreBoundedJoinToTheDumpAndAFailingSinkStopsIt) {
  ovira_atdb_runtime::ProgramStorage s;
  s.name = "v067_runtime_atdb_3";
  s.reals.assign(200'000, 0.1234567890123);
  s.row_metadata.resize(20'000);
  for (auto& row : s.row_metadata) row.level_label = std::string(37, '\x01');

  std::string joined;
  std::vector<std::size_t> sizes;
  ovira_atdb_runtime::write_program_dump(s, [&](std::string_view piece) {
    sizes.push_back(piece.size());
    joined.append(piece);
  });
  ASSERT_GT(sizes.size(), 3u);
  for (const std::size_t size : sizes) EXPECT_LE(size, std::size_t{1} << 20);
  EXPECT_EQ(joined, ovira_atdb_runtime::program_dump_json(s));
  const auto dump = nlohmann::ordered_json::parse(joined);
  EXPECT_EQ(dump["reals"].size(), 200'000u);
  EXPECT_EQ(dump["row_metadata"][19'999]["level_label"], std::string(37, '\x01'));

  int calls = 0;
  const auto failing = [&](std::string_view) {
    ++calls;
    throw std::runtime_error("disk full");
  };
  EXPECT_THROW(ovira_atdb_runtime::write_program_dump(s, failing), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tool_test
