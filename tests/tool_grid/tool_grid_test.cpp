// ovira-atdb grid and grid-join as a shell user and a job array run them:
// the zones of one database, whole or in shards joined again, and the zones
// files, outputs and parts they refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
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

// std::getline drops each '\n', and a trailing newline adds no empty last element, so "a\nb\n"
// gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The zone number is the text before the first comma. std::stoul throws on a line that does not
// start with a number, which fails the test.
std::size_t zone_of(const std::string& line) {
  return std::stoul(line.substr(0, line.find(',')));
}

// Each test gets a fresh temporary directory holding zones.csv with nine zones. Temperature is the
// outer loop and density the inner one, so zone 4 is 2e4 K with 1e4 cm^-3, all with cfrac 0.25.
class ToolGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string zones = "temperature_k,density_cm3,cfrac\n";
    for (const char* t : {"5000", "2e4", "8e4"}) {
      for (const char* n : {"10", "1e4", "1e7"}) zones += std::string(t) + "," + n + ",0.25\n";
    }
    write("zones.csv", zones);
  }

  // Every run uses the bundled database and parameters. The zones and output names are taken
  // inside the temporary directory, and `more` is appended after --out.
  ToolResult grid(const std::string& zones, const std::string& out, Arguments more = {}) {
    Arguments arguments{"grid",    ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"),
                        "--zones", dir_.file(zones).string(),        "--out",    dir_.file(out).string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return ovira_test::run_tool(arguments);
  }

  // The file is written in binary mode, so bytes such as NUL or \r reach the file as given. The
  // full path is returned for building expected messages.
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
  // One header line plus one row for each of the nine zones.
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
  // The zone column counts 0 to 8 in row order, so the rows come out in the order of the zones
  // file.
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(zone_of(lines[k]), k - 1);
}

TEST_F(ToolGrid, MalformedZonesFilesGiveOneLineAndNoResults) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"temperature_k,density_cm3\n1e4,100\n2e4,abc\n", "line 3: column 2 (density_cm3): not a number: \"abc\""},
      {std::string("temperature_k,density_cm3\n1e4,1\0\r0\n", 35),
       "line 2: column 2 (density_cm3): not a number: \"1\\u0000\\u000d0\""},
      {"temperature_k,dens\tity\xff\n",
       "line 1: column 2 (\"dens\\u0009ity\\u00ff\"): unknown column; zones take temperature_k, density_cm3, "
       "electron_fraction, cfrac, vturbi and abundance_<Z> (Z from 1 to 30)"},
      {"temperature_k,density_cm3\n1e4,100,7\n", "line 2: 3 fields, the header has 2"},
      {"temperature_k,dens\n",
       "line 1: column 2 (dens): unknown column; zones take temperature_k, density_cm3, "
       "electron_fraction, cfrac, vturbi and abundance_<Z> (Z from 1 to 30)"},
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
    // After a refused zones file there must be no output at all, not a partial one.
    EXPECT_FALSE(fs::exists(dir_.file("out.csv")));
  }
}

TEST_F(ToolGrid, ABadShardIsAUsageError) {
  // Each is a usage error with exit code 2: an index equal to the count, no slash, a negative
  // index, a zero count, letters, and 2^64, which does not fit in 64 bits.
  for (const char* shard : {"2/2", "1", "-1/2", "0/0", "a/b", "18446744073709551616/2"}) {
    SCOPED_TRACE(shard);
    EXPECT_EQ(grid("zones.csv", "out.csv", {"--shard", shard}).exit_code, 2);
  }
  // With --shard-base 1 the indices run from 1 to 2, so index 0 is a usage error.
  EXPECT_EQ(grid("zones.csv", "out.csv", {"--shard", "0/2", "--shard-base", "1"}).exit_code, 2);
  // A count of 2^64-1 parses, so it is refused only once the zones are read, with exit code 1 and
  // a message comparing it to the 9 zones.
  const ToolResult wide = grid("zones.csv", "out.csv", {"--shard", "3/18446744073709551615"});
  EXPECT_EQ(wide.exit_code, 1);
  EXPECT_EQ(wide.err, "ovira-atdb: --shard 3/18446744073709551615: 18446744073709551615 shards for the 9 zones of " +
                          dir_.file("zones.csv").string() + "; use at most one shard per zone\n");
  EXPECT_FALSE(fs::exists(dir_.file("out.csv")));
}

TEST_F(ToolGrid, ZonesFilesThatBreakARuleAreRefusedWithTheLineAndColumn) {
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"temperature_k,density_cm3,cfrac\n1e4,100,0.5\n1e4,100,-1\n",
       "line 3: column 3 (cfrac): -1: cfrac below stock OVIRA minimum (the parameters' rule: 0 to 1)"},
      {"temperature_k,density_cm3,vturbi\n1e4,100,nan\n", "line 2: column 3 (vturbi): must be finite: nan"},
      {"temperature_k,density_cm3,electron_fraction\n1e4,100,-0.5\n",
       "line 2: column 3 (electron_fraction): must be at least 0: -0.5"},
      {"temperature_k,density_cm3,abundance_8\n1e4,100,\n", "line 2: column 3 (abundance_8): blank cell"},
      {"temperature_k,density_cm3,abundance_8\n1e4,100,nan\n",
       "line 2: column 3 (abundance_8): must be finite and at least 0: nan"},
      {"temperature_k,density_cm3,abundance_08,abundance_8\n",
       "line 1: column 4 (abundance_8): names the column abundance_08 again"},
      {"temperature_k,density_cm3\n1e400,100\n",
       "line 2: column 1 (temperature_k): out of the range of a double: \"1e400\""},
      {"temperature_k,density_cm3\n", "no zones: a zones file is a header line (temperature_k,density_cm3,...) and "
                                      "one line per zone"},
      {"", "no zones: a zones file is a header line (temperature_k,density_cm3,...) and one line per zone"},
  };
  // These rows parse but break a value rule, or the file has no zones; each gives one line naming
  // the line and column, and no output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path zones = write("bad.csv", c.text);
    const ToolResult result = grid("bad.csv", "out.csv");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: " + zones.string() + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_.file("out.csv")));
  }
}

TEST_F(ToolGrid, AByteOrderMarkAndAbundanceColumnsAreTaken) {
  // The file starts with a UTF-8 byte order mark before the header; it must be taken as a plain
  // header.
  write("bom.csv", "\xEF\xBB\xBFtemperature_k,density_cm3,abundance_8\n1e4,100,0.001\n2e4,100,0.002\n1e4,10,0.001\n");
  const ToolResult result = grid("bom.csv", "all.csv");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto lines = lines_of(read("all.csv"));
  ASSERT_EQ(lines.size(), 4u);
  // The abundance column is placed after vturbi and before status in the results header.
  EXPECT_NE(lines[0].find(",vturbi,abundance_8,status,"), std::string::npos) << lines[0];
  // lines[2] is the second zone, the only one whose abundance is 0.002.
  EXPECT_NE(lines[2].find(",0.002,0,"), std::string::npos) << lines[2];
}

TEST_F(ToolGrid, OutputsThatCannotTakeTheResultsAreRefusedBeforeAnyZone) {
  const fs::path database = dir_.file("db.fits");
  fs::copy_file(ovira_test::example("atdb.fits"), database);
  const std::string database_bytes = ovira_test::read_file(database);
  fs::create_directory(dir_.file("sub"));
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // The link resolves to zones.csv, so its message names the zones file and not the link.
  fs::create_symlink("zones.csv", dir_.file("zones-link.csv"));
  struct Case {
    std::string out;
    std::string message;
  };
  const std::string zones = dir_.file("zones.csv").string();
  const Case cases[] = {
      {zones, "is the zones file " + zones + "; give another file"},
      {dir_.file("zones-link.csv").string(), "is the zones file " + zones + "; give another file"},
      {database.string(), "is the database " + database.string() + "; give another file"},
      {dir_.file("sub").string(), "is a directory; give a regular file (or - for standard output)"},
      {"/dev/null", "is a device; give a regular file (or - for standard output)"},
      {dir_.file("fifo").string(), "is a FIFO; give a regular file (or - for standard output)"},
      {dir_.file("missing/out.csv").string(),
       "cannot create the lock file " + dir_.file("missing/.out.csv.lock").string() + ": No such file or directory"},
      {dir_.file(std::string(250, 'x')).string(), "cannot create the lock file " +
                                                      dir_.file("." + std::string(250, 'x') + ".lock").string() +
                                                      ": File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Arguments arguments{"grid",    database.string(), "--params", ovira_test::example("params.json"),
                        "--zones", zones,             "--out",    c.out};
    const ToolResult result = ovira_test::run_tool(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: --out " + c.out + ": " + c.message + "\n");
  }
  // No refused --out may change the database or the zones file.
  EXPECT_EQ(ovira_test::read_file(database), database_bytes);
  EXPECT_EQ(lines_of(read("zones.csv")).size(), 10u);
}

TEST_F(ToolGrid, ALinkKeepsPointingAtTheResultsAndDashIsStandardOutput) {
  fs::create_directory(dir_.file("store"));
  // The relative link points into store/ at a file that does not exist yet. The results must land
  // there and the link must stay a link.
  fs::create_symlink("store/all.csv", dir_.file("link.csv"));
  ASSERT_EQ(grid("zones.csv", "link.csv").exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_.file("link.csv")));
  EXPECT_EQ(lines_of(read("store/all.csv")).size(), 10u);
  Arguments arguments{"grid",    ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"),
                      "--zones", dir_.file("zones.csv").string(),  "--out",    "-"};
  const ToolResult result = ovira_test::run_tool(arguments);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // "-" sends the same bytes to standard output as the file run wrote to disk.
  EXPECT_EQ(result.out, read("store/all.csv"));
}

TEST_F(ToolGrid, ASecondGridOnTheSameOutputIsRefusedNamingTheHolder) {
  const fs::path lock = dir_.file(".all.csv.lock");
  // The test acts as the other grid: it holds an exclusive flock on the output's lock file and
  // writes into it the holder text that the refusal quotes.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string holder = "pid 4242 on host node17\n";
  ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
  const ToolResult refused = grid("zones.csv", "all.csv");
  EXPECT_EQ(refused.exit_code, 1);
  // The holder text is quoted without its newline, followed by the lock file's path.
  EXPECT_EQ(refused.err, "ovira-atdb: --out " + dir_.file("all.csv").string() + ": another grid writes " +
                             dir_.file("all.csv").string() + " (pid 4242 on host node17, lock file " + lock.string() +
                             "); wait for it or give another --out\n");
  EXPECT_FALSE(fs::exists(dir_.file("all.csv")));
  ::close(fd);
  EXPECT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(ToolGrid, TemporaryFilesOfAKilledRunAreRemovedWithANote) {
  // The first name is treated as a temporary of a killed run for all.csv and removed with a note,
  // while ".keep" is left alone.
  write(".all.csv.Ab12Cd", "half a file");
  write(".all.csv.keep", "not a temporary of ours");
  const ToolResult result = grid("zones.csv", "all.csv");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(dir_.file(".all.csv.Ab12Cd")));
  EXPECT_TRUE(fs::exists(dir_.file(".all.csv.keep")));
  EXPECT_EQ(result.err, "ovira-atdb: note: removed " + dir_.file(".all.csv.Ab12Cd").string() +
                            ", left by an earlier run that was killed while writing " + dir_.file("all.csv").string() +
                            "\n");
}

// Adds helpers that write shards with grid --shard and join them with grid-join, in the same
// temporary directory.
class ToolGridJoin : public ToolGrid {
 protected:
  // Parts are names inside the temporary directory, passed in the order given.
  ToolResult join(const std::vector<std::string>& parts, const std::string& out) {
    Arguments arguments{"grid-join"};
    for (const auto& part : parts) arguments.push_back(dir_.file(part).string());
    arguments.insert(arguments.end(), {"--out", dir_.file(out).string()});
    return ovira_test::run_tool(arguments);
  }

  // Writes shards base..base+count-1 to prefix<index>.csv; for example count 2 with base 1 gives
  // shards 1/2 and 2/2 in one-1.csv and one-2.csv. A failing ASSERT returns only from this helper,
  // and the calling test carries on.
  void shards(const std::string& zones, std::size_t count, const std::string& prefix, int base = 0) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::string shard = std::to_string(k + static_cast<std::size_t>(base)) + "/" + std::to_string(count);
      const ToolResult result = grid(zones, prefix + std::to_string(k + static_cast<std::size_t>(base)) + ".csv",
                                     {"--shard", shard, "--shard-base", std::to_string(base), "-q"});
      ASSERT_EQ(result.exit_code, 0) << result.err;
    }
  }
};

TEST_F(ToolGridJoin, ACompleteSetInAnyOrderGivesTheWholeGrid) {
  // The unsharded run with two jobs is the reference that each joined result must match byte for
  // byte.
  ASSERT_EQ(grid("zones.csv", "all.csv", {"--jobs", "2"}).exit_code, 0);
  shards("zones.csv", 3, "part-");
  // The parts are given out of order; the join must still put the zones back in order.
  const ToolResult result = join({"part-2.csv", "part-0.csv", "part-1.csv"}, "joined.csv");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read("joined.csv"), read("all.csv"));
  // Each part starts with a part line naming its shard and base.
  EXPECT_EQ(read("part-1.csv").substr(0, 40), "# ovira-atdb grid part: shard=1/3 base=0");
  // A Slurm array numbered from 1.
  shards("zones.csv", 2, "one-", 1);
  ASSERT_EQ(join({"one-2.csv", "one-1.csv"}, "joined1.csv").exit_code, 0);
  EXPECT_EQ(read("joined1.csv"), read("all.csv"));
}

TEST_F(ToolGridJoin, MissingDoubledAndForeignShardsAreRefusedByName) {
  shards("zones.csv", 4, "part-", 1);
  write("other.csv", "temperature_k,density_cm3\n1e4,100\n2e4,100\n3e4,100\n4e4,100\n");
  ASSERT_EQ(grid("other.csv", "foreign-3.csv", {"--shard", "3/4", "--shard-base", "1"}).exit_code, 0);
  // The fingerprint is the rest of the part line after "fingerprint=" (12 characters).
  const auto fingerprint = [&](const std::string& part) {
    const std::string line = lines_of(read(part))[0];
    return line.substr(line.find("fingerprint=") + 12);
  };
  struct Case {
    std::vector<std::string> parts;
    std::string message;
  };
  // Each case is a set of parts and the reason after "cannot join: "; no output may be left
  // behind.
  const Case cases[] = {
      {{"part-1.csv", "part-4.csv"}, "missing shards 2, 3 of 4 (numbered from 1)"},
      {{"part-1.csv", "part-2.csv", "part-3.csv", "part-4.csv", "part-2.csv"},
       "shard 2 is given 2 times (" + dir_.file("part-2.csv").string() + ", " + dir_.file("part-2.csv").string() + ")"},
      {{"part-1.csv", "part-2.csv", "foreign-3.csv", "part-4.csv"},
       "missing shard 3 of 4 (numbered from 1); " + dir_.file("foreign-3.csv").string() +
           " is a part of another grid (fingerprint " + fingerprint("foreign-3.csv") + ", 4 shards, 4 zones)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolResult result = join(c.parts, "joined.csv");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: cannot join: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir_.file("joined.csv")));
  }
  // An --out that is one of the parts being read is refused by name.
  EXPECT_EQ(join({"part-1.csv", "part-2.csv", "part-3.csv", "part-4.csv"}, "part-1.csv").err,
            "ovira-atdb: --out " + dir_.file("part-1.csv").string() + ": is the part " +
                dir_.file("part-1.csv").string() + "; give another file\n");
  EXPECT_NE(fingerprint("part-1.csv"), fingerprint("foreign-3.csv"));
}

// The checksum line that ends a part: XXH3-128 of every byte before it.
std::string checksum_line(const std::string& bytes) {
  // The hash prints as high64 then low64, each as 16 hex digits: 32 digits plus the NUL fill the
  // 33-byte buffer.
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return std::string("# ovira-atdb grid part checksum: xxh3-128=") + hex + "\n";
}

// Has the shape of a fingerprint, 32 hex digits, for part lines written by hand.
const std::string kFingerprint = "0123456789abcdef0123456789abcdef";

TEST_F(ToolGridJoin, EachPartEndsInTheChecksumOfItsBytes) {
  shards("zones.csv", 2, "part-");
  for (const char* name : {"part-0.csv", "part-1.csv"}) {
    const std::string bytes = read(name);
    // Starting at size()-2 skips the newline that ends the file, so rfind finds the break before
    // the last line, and `last` is where the checksum line begins.
    const std::size_t last = bytes.rfind('\n', bytes.size() - 2) + 1;
    EXPECT_EQ(bytes.substr(last), checksum_line(bytes.substr(0, last))) << name;
  }
  const ToolResult result = join({"part-1.csv", "part-0.csv"}, "joined.csv");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Without -q the join reports one summary line on stderr.
  EXPECT_EQ(result.err, "ovira-atdb: joined 2 parts, 9 zones into " + dir_.file("joined.csv").string() + "\n");
  // With "-" and -q, the joined grid goes to standard output and nothing is written to stderr.
  Arguments quiet{"grid-join", dir_.file("part-0.csv").string(), dir_.file("part-1.csv").string(), "--out", "-", "-q"};
  const ToolResult to_stdout = ovira_test::run_tool(quiet);
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_EQ(to_stdout.err, "");
  EXPECT_EQ(to_stdout.out, read("joined.csv"));
}

// A part line that fails a check is named for that check.
TEST_F(ToolGridJoin, APartLineIsRefusedForWhatIsWrongWithIt) {
  const std::string fp = " fingerprint=" + kFingerprint;
  const std::pair<std::string, std::string> cases[] = {
      {"shard=0/100000000 base=0 zones=40" + fp,
       "shard 0/100000000: 100000000 shards for 40 zones; a grid has at most one shard per zone"},
      {"shard=4/4 base=0 zones=40" + fp, "shard 4/4 is outside 0..3"},
      {"shard=0/4 base=1 zones=40" + fp, "shard 0/4 is outside 1..4"},
      {"shard=0/0 base=0 zones=40" + fp, "shard count 0: no shards"},
      {"shard=1-4 base=0 zones=40" + fp, "shard \"1-4\" is no I/N"},
      {"shard=0/4 base=2 zones=40" + fp, "base 2 is neither 0 nor 1"},
      {"shard=0/4 base=0 zones=4\r0" + fp, "zones \"4\\u000d0\" is no whole number"},
      {"shard=0/4 base=0 zones=40 fingerprint=xyz", "fingerprint \"xyz\" is no 32 hex digits"},
      {"shard=0/4 base=0" + fp, "no zones="},
      {"shard=0/4 base=0 zones=40 base=0" + fp, "key base given twice"},
      {"shard=0/4 base=0 zones=40 colour=red" + fp, "unknown key \"colour\""},
      {"shard=0/4 base=0 zones=40" + fp + " \x01\xff", "\"\\u0001\\u00ff\" is no key=value"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(message);
    // The part line is followed only by a header and no checksum line, yet each case must be
    // refused for its part line.
    const fs::path part = write("bad.csv", "# ovira-atdb grid part: " + words + "\nzone\n");
    const ToolResult result = join({"bad.csv"}, "joined.csv");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: " + part.string() + ": part line: " + message + "\n");
  }
  // A file without a part line is refused with a hint on how parts are written.
  write("plain.csv", "zone\n0\n");
  EXPECT_EQ(join({"plain.csv"}, "joined.csv").err,
            "ovira-atdb: " + dir_.file("plain.csv").string() +
                ": not a part of a sharded grid (its first line is no '# ovira-atdb grid part:' line; write parts "
                "with grid --shard)\n");
  EXPECT_FALSE(fs::exists(dir_.file("joined.csv")));
}

// One flipped byte or a cut anywhere in a part is refused, naming the part;
// the netCDF bytes are never handed to HDF5 unchecked.
// Parts are read through the input rule and --out through the output rule:
// no FIFO blocks, a link to a part is that part.
TEST_F(ToolGridJoin, PartsThatAreNoFilesAndOutputsOnAPartAreRefused) {
  shards("zones.csv", 2, "part-");
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // A link to part-1.csv, used below both as a part and as an --out.
  fs::create_symlink("part-1.csv", dir_.file("link.csv"));
  const std::string fifo = dir_.file("fifo").string();
  const std::string part = dir_.file("part-1.csv").string();
  struct Case {
    std::string part;
    std::string out;
    std::string message;  // empty: the join succeeds
  };
  const Case cases[] = {
      {fifo, "joined.csv", "cannot read " + fifo + ": is a FIFO, not a regular file"},
      {"/dev/null", "joined.csv", "cannot read /dev/null: is a character device, not a regular file"},
      {part, "part-1.csv", "--out " + part + ": is the part " + part + "; give another file"},
      {part, "link.csv", "--out " + dir_.file("link.csv").string() + ": is the part " + part + "; give another file"},
      {part, "fifo", "--out " + fifo + ": is a FIFO; give a regular file (or - for standard output)"},
      {dir_.file("link.csv").string(), "joined.csv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + " " + c.out);
    ovira_test::ToolRunOptions options;
    // The 30 s limit ends a case whose FIFO open blocks.
    options.timeout_seconds = 30;
    const ToolResult result = ovira_test::run_tool(
        {"grid-join", dir_.file("part-0.csv").string(), c.part, "--out", dir_.file(c.out).string(), "-q"}, options);
    EXPECT_EQ(result.exit_code, c.message.empty() ? 0 : 1);
    EXPECT_EQ(result.err, c.message.empty() ? "" : "ovira-atdb: " + c.message + "\n");
  }
  // Refusing the link as --out left it a link.
  EXPECT_TRUE(fs::is_symlink(dir_.file("link.csv")));
  ASSERT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  // The joined.csv left by the one successful case must equal an unsharded run.
  EXPECT_EQ(read("joined.csv"), read("all.csv"));
}

TEST_F(ToolGridJoin, ADamagedOrCutPartIsRefusedByName) {
  shards("zones.csv", 2, "part-");
  for (const char* name : {"part-0.nc", "part-1.nc"}) {
    // name[5] is the digit after "part-", so the .nc parts are written as shards 0/2 and 1/2.
    ASSERT_EQ(grid("zones.csv", name, {"--shard", std::string(1, name[5]) + "/2", "-q"}).exit_code, 0);
  }
  const std::string csv = read("part-1.csv");
  const std::string nc = read("part-1.nc");
  // Two bytes before the checksum line skips the newline that ends the last row, so rfind finds
  // the break before that row, and last_row is where the row begins.
  const std::size_t last_row = csv.rfind('\n', csv.rfind("# ovira-atdb grid part checksum") - 2) + 1;
  const std::string cut_short = "no part checksum line at its end: cut short, or not written by grid --shard";
  // XOR with 0x04 flips one bit, so the byte always changes.
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    return bytes;
  };
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    std::string message;  // the start of what follows "<part>: "
  };
  const Case cases[] = {
      {"a digit of a value", "part-1.csv", flipped(csv, csv.find(",10000,") + 5),
       "damaged: its bytes give the checksum "},
      {"the last row cut", "part-1.csv", csv.substr(0, last_row + 10), cut_short},
      {"the part line cut", "part-1.csv", csv.substr(0, 60), "part line: no line break after it: the part is cut short"},
      {"a row after the checksum", "part-1.csv", csv + "9,1\n", cut_short},
      {"a byte of the netCDF data", "part-1.nc", flipped(nc, nc.size() / 2), "damaged: its bytes give the checksum "},
      {"the netCDF file cut", "part-1.nc", nc.substr(0, nc.size() / 2), cut_short},
      {"the checksum line cut", "part-1.nc", nc.substr(0, nc.size() - 1), cut_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path part = write(std::string("damaged-") + c.name, c.bytes);
    const std::string kind = fs::path(c.name).extension().string();
    // Each damaged part is joined with the intact part-0 of the same kind, so only the damaged one
    // can be the cause.
    const ToolResult result = join({"part-0" + kind, part.filename().string()}, "joined" + kind);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("ovira-atdb: " + part.string() + ": " + c.message, 0), 0u) << result.err;
    EXPECT_FALSE(fs::exists(dir_.file("joined" + kind)));
  }
  // Flips spread over every region of the netCDF part: header, metadata, data.
  const fs::path part = dir_.file("swept.nc");
  // The step is a 64th of the file, so about 64 single-bit flips are spread from the first byte to
  // the end; max keeps the step at 1 for a file under 64 bytes.
  for (std::size_t at = 0; at < nc.size(); at += std::max<std::size_t>(1, nc.size() / 64)) {
    SCOPED_TRACE(at);
    write("swept.nc", flipped(nc, at));
    const ToolResult result = join({"part-0.nc", "swept.nc"}, "joined.nc");
    ASSERT_EQ(result.exit_code, 1);
    ASSERT_EQ(result.err.rfind("ovira-atdb: " + part.string() + ": ", 0), 0u) << result.err;
    // Each flip must give exactly one line, naming swept.nc.
    ASSERT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

// A part may claim any shard count; the join's memory follows the parts given.
TEST_F(ToolGridJoin, AClaimOfManyShardsCostsNoMemory) {
  // Skipped under sanitizers whose shadow memory does not fit under the address-space limit set
  // below.
  if (ovira_test::kSanitizerShadowMemory) {
    GTEST_SKIP() << "sanitizer shadow memory does not fit under an address-space limit";
  }
  // The part claims 100000000 shards and zones but holds one row. Its checksum line is correct, so
  // only the claim is left to judge.
  const std::string body =
      "# ovira-atdb grid part: shard=0/100000000 base=0 zones=100000000 fingerprint=" + kFingerprint + "\nzone\n0\n";
  write("huge.csv", body + checksum_line(body));
  ovira_test::ToolRunOptions options;
  // The run gets 1 GiB of address space, so a join whose memory followed the claimed count instead
  // of the parts given would not fit.
  options.address_space_mib = 1024;
  const ToolResult result = ovira_test::run_tool(
      {"grid-join", dir_.file("huge.csv").string(), "--out", dir_.file("joined.csv").string()}, options);
  EXPECT_EQ(result.exit_code, 1);
  // Ten missing shards are listed and the rest counted: 100000000 - 1 given - 10 listed =
  // 99999989.
  EXPECT_EQ(result.err,
            "ovira-atdb: cannot join: missing shards 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 99999989 more of 100000000 "
            "(numbered from 0)\n");
}

// The solver library this tool loads, as --version names it.
fs::path solver_library() {
  const std::string about = ovira_test::run_tool({"--version"}).out;
  // The path is the text after "solver_library = " (17 characters) up to the next space.
  const auto start = about.find("solver_library = ") + 17;
  return about.substr(start, about.find(' ', start) - start);
}

TEST_F(ToolGridJoin, ASolverLibraryChangedInPlaceChangesTheFingerprint) {
  const fs::path solver = solver_library();
  ASSERT_TRUE(fs::is_regular_file(solver)) << solver;
  // A copy under the library's soname, found first through LD_LIBRARY_PATH
  // (the library's RUNPATH comes after it; LD_PRELOAD would displace a
  // sanitizer's runtime).
  const fs::path copies = dir_.file("solver");
  fs::create_directories(copies);
  const fs::path copy = copies / "libovira_local_zone.so.1";
  fs::copy_file(solver, copy);
  // Runs a one-shard grid with the given extra environment and returns the part line, which holds
  // the fingerprint, or an empty string if no output was read.
  const auto part_line = [&](const std::vector<std::string>& environment) {
    Arguments arguments{"grid",    ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"),
                        "--zones", dir_.file("zones.csv").string(),  "--out",    dir_.file("p.csv").string(),
                        "--shard", "0/1"};
    ovira_test::ToolRunOptions options;
    options.set = environment;
    const ToolResult result = ovira_test::run_tool(arguments, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto lines = lines_of(read("p.csv"));
    return lines.empty() ? std::string() : lines[0];
  };
  const std::string search = "LD_LIBRARY_PATH=" + copies.string();
  const std::string same = part_line({search});
  EXPECT_FALSE(same.empty());
  // The same library bytes loaded from another path must give the same part line.
  EXPECT_EQ(same, part_line({}));  // the same bytes at another path
  // Appending bytes to the copy changes its contents, and so must change the fingerprint.
  std::ofstream(copy, std::ios::binary | std::ios::app) << "rebuilt";
  EXPECT_NE(part_line({search}), same);
}

TEST_F(ToolGrid, AProgramImageOrTheCacheGivesTheResultsOfALowering) {
  ASSERT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  const std::string image = dir_.file("grid.program").string();
  const ToolResult prepared = ovira_test::run_tool(
      {"prepare", ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"), "--out", image});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
  // The prepared image, used with two jobs, must give the same results as the run that lowered the
  // program itself.
  const ToolResult mapped = grid("zones.csv", "image.csv", {"--program", image, "--jobs", "2"});
  ASSERT_EQ(mapped.exit_code, 0) << mapped.err;
  EXPECT_EQ(read("image.csv"), read("all.csv"));
  for (const char* name : {"cached-1.csv", "cached-2.csv"}) {  // lowered and stored, then found
    const ToolResult cached = grid("zones.csv", name, {"--cache", dir_.file("cache").string()});
    ASSERT_EQ(cached.exit_code, 0) << cached.err;
    EXPECT_EQ(read(name), read("all.csv"));
  }
  // One zone with an abundance column, which the image was not prepared for.
  write("oxygen.csv", "temperature_k,density_cm3,abundance_8\n1e4,100,0.002\n");
  const ToolResult refused = grid("oxygen.csv", "oxygen-out.csv", {"--program", image});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "ovira-atdb: --program " + image +
                             ": the image was prepared for other abundances than the parameters file and zones give; "
                             "prepare it with the same parameters (and no abundance_<Z> columns)\n");
}

TEST_F(ToolGrid, AnExistingResultsFileIsReplacedOnlyWhenComplete) {
  write("all.csv", "earlier results\n");
  write("broken.csv", "temperature_k,density_cm3\nx,1\n");
  // The broken zones file fails before anything replaces the earlier results.
  EXPECT_EQ(grid("broken.csv", "all.csv").exit_code, 1);
  EXPECT_EQ(read("all.csv"), "earlier results\n");
  EXPECT_EQ(grid("zones.csv", "all.csv").exit_code, 0);
  EXPECT_EQ(lines_of(read("all.csv")).size(), 10u);
  // A successful run leaves no name containing ".tmp" in the directory.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ToolGrid, AnImageOfAnotherDatabaseFailsTheGridBeforeItsFirstZone) {
  const std::string image = dir_.file("grid.program").string();
  const ToolResult prepared = ovira_test::run_tool(
      {"prepare", ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"), "--out", image});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
  const fs::path other = dir_.file("other.fits");
  fs::copy_file(ovira_test::example("atdb.fits"), other);
  const auto size = fs::file_size(other);
  // The other database is a copy with 2880 zero bytes appended, so it differs only in size, and
  // the refusal quotes both sizes.
  std::ofstream(other, std::ios::binary | std::ios::app) << std::string(2880, '\0');
  const ToolResult refused = ovira_test::run_tool({"grid", other.string(), "--params",
                                                   ovira_test::example("params.json"), "--zones",
                                                   dir_.file("zones.csv").string(), "--out",
                                                   dir_.file("out.csv").string(), "--program", image, "--quiet"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "ovira-atdb: prepared program: database " + other.string() +
                             " is not the one of the program image (" + std::to_string(size + 2880) +
                             " bytes, the image's has " + std::to_string(size) + ")\n");
  EXPECT_FALSE(fs::exists(dir_.file("out.csv")));
}

TEST_F(ToolGrid, ACacheThatCannotBeUsedIsSaidOnceAndTheGridRuns) {
  // A regular file named cache stands where the cache directory would go.
  write("cache", "a file, not a directory\n");
  write("two-sets.csv", "temperature_k,density_cm3,abundance_8\n1e4,100,0.002\n1e4,100,0.003\n");
  // Two abundance sets, so the cache is tried; the warning must still appear once and the grid
  // must complete.
  const ToolResult result = grid("two-sets.csv", "out.csv", {"--cache", dir_.file("cache").string(), "--quiet"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // One header line plus two zones.
  EXPECT_EQ(lines_of(read("out.csv")).size(), 3u);
  const auto err = lines_of(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_EQ(err[0].rfind("ovira-atdb: warning: program cache not used: cannot write program image " +
                             dir_.file("cache").string() + "/",
                         0),
            0u)
      << err[0];
}

}  // namespace
