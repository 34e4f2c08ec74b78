// ovira-atdb grid as a shell user and a job array run it: the zones of one
// database, whole or in shards, and the zones files it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/atdb_fixture.hpp"
#include "support/tool_process.hpp"

namespace {

namespace fs = std::filesystem;

using ovira_test::ToolResult;
using Arguments = std::vector<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::size_t zone_of(const std::string& line) {
  return std::stoul(line.substr(0, line.find(',')));
}

class ToolGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string zones = "temperature_k,density_cm3,cfrac\n";
    for (const char* t : {"5000", "2e4", "8e4"}) {
      for (const char* n : {"10", "1e4", "1e7"}) zones += std::string(t) + "," + n + ",0.25\n";
    }
    write("zones.csv", zones);
  }

  ToolResult grid(const std::string& zones, const std::string& out, Arguments more = {}) {
    Arguments arguments{"grid",    ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"),
                        "--zones", dir_.file(zones).string(),        "--out",    dir_.file(out).string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return ovira_test::run_tool(arguments);
  }

  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.file(name), std::ios::binary) << text;
    return dir_.file(name);
  }

  std::string read(const std::string& name) const { return ovira_test::read_file(dir_.file(name)); }

  ovira_test::TempDir dir_;
};

TEST_F(ToolGrid, RunsEveryZoneInOrderWithItsInputsAndResults) {
  const ToolResult result = grid("zones.csv", "all.csv");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto lines = lines_of(read("all.csv"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("zone,temperature_k,density_cm3,electron_fraction,cfrac,vturbi,status,message,"
                           "state_results_0,",
                           0),
            0u);
  EXPECT_NE(lines[0].find(",source_output_count_10,continuum_diagnostic_count"), std::string::npos);
  // Zone 4: 2e4 K, 1e4 cm^-3; the stand-in echoes both in state_results.
  EXPECT_EQ(lines[5].rfind("4,20000,10000,1,0.25,1,0,\"native final zero-thickness fixed-state bridge complete\","
                           "20000,10000,",
                           0),
            0u)
      << lines[5];
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(zone_of(lines[k]), k - 1);
}

TEST_F(ToolGrid, JoinedShardsEqualTheWholeGrid) {
  ASSERT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  ASSERT_EQ(grid("zones.csv", "part-0.csv", {"--shard", "0/2", "-q"}).exit_code, 0);
  ASSERT_EQ(grid("zones.csv", "part-1.csv", {"--shard", "1/2", "--jobs", "2"}).exit_code, 0);
  const auto part0 = lines_of(read("part-0.csv"));
  const auto part1 = lines_of(read("part-1.csv"));
  ASSERT_EQ(part0.size(), 6u);  // zones 0, 2, 4, 6, 8
  ASSERT_EQ(part1.size(), 5u);  // zones 1, 3, 5, 7
  EXPECT_EQ(zone_of(part1[1]), 1u);
  // The join of the guide: one header, then the rows in zone order.
  std::vector<std::string> rows(part0.begin() + 1, part0.end());
  rows.insert(rows.end(), part1.begin() + 1, part1.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const std::string& a, const std::string& b) { return zone_of(a) < zone_of(b); });
  std::string joined = part0[0] + "\n";
  for (const auto& row : rows) joined += row + "\n";
  EXPECT_EQ(joined, read("all.csv"));
}

TEST_F(ToolGrid, MalformedZonesFilesGiveOneLineAndNoResults) {
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"temperature_k,density_cm3\n1e4,100\n2e4,abc\n", "line 3: column 2 (density_cm3): not a number: 'abc'"},
      {"temperature_k,density_cm3\n1e4,100,7\n", "line 2: 3 fields, the header has 2"},
      {"temperature_k,dens\n",
       "line 1: column 2 (dens): unknown column; zones take temperature_k, density_cm3, "
       "electron_fraction, cfrac, vturbi"},
      {"temperature_k,cfrac\n1e4,0.5\n", "line 1: no column density_cm3"},
      {"density_cm3,temperature_k\n\n100,-5\n", "line 3: column 2 (temperature_k): must be finite and positive: -5"},
      {"temperature_k,density_cm3,temperature_k\n", "line 1: column 3 (temperature_k): repeated column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path zones = write("bad.csv", c.text);
    const ToolResult result = grid("bad.csv", "out.csv");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: " + zones.string() + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_.file("out.csv")));
  }
}

TEST_F(ToolGrid, ABadShardIsAUsageError) {
  for (const char* shard : {"2/2", "1", "-1/2", "0/0", "a/b"}) {
    SCOPED_TRACE(shard);
    EXPECT_EQ(grid("zones.csv", "out.csv", {"--shard", shard}).exit_code, 2);
  }
}

TEST_F(ToolGrid, AnExistingResultsFileIsReplacedOnlyWhenComplete) {
  write("all.csv", "earlier results\n");
  write("broken.csv", "temperature_k,density_cm3\nx,1\n");
  EXPECT_EQ(grid("broken.csv", "all.csv").exit_code, 1);
  EXPECT_EQ(read("all.csv"), "earlier results\n");
  EXPECT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  EXPECT_EQ(lines_of(read("all.csv")).size(), 10u);
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
