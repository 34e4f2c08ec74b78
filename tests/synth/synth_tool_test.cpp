// ovira-atdb synth and lower --timings, end to end through the tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/atdb_fixture.hpp"
#include "support/tool_process.hpp"

namespace synth_test {
namespace {

using ovira_test::run_tool;

// Generates a varlen database through the tool, then lowers it twice with --timings, once in text
// and once with --json.
TEST(SynthTool, WritesTheDatabaseAndLowerPrintsEveryPhase) {
  ovira_test::TempDir dir;
  const std::string atdb = dir.file("atdb.fits").string();
  const std::string params = dir.file("params.json").string();
  // Thirty ones are one abundance per element for Z = 1..30, so every element of the synth
  // database is active.
  std::ofstream(params) << R"({"physical_abundances": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,)"
                        << R"( 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]})";

  const auto synth = run_tool({"synth", "--out", atdb, "--records", "30000", "--layout", "varlen"});
  ASSERT_EQ(synth.exit_code, 0) << synth.err;
  // rfind at position 0 returning 0 is a prefix test: the line must start with the target path and
  // the exact record count.
  EXPECT_EQ(synth.out.rfind("wrote " + atdb + ": 30000 records, ", 0), 0u) << synth.out;

  // Every phase line is a name, spaces and a time in seconds, in this fixed order, ending the
  // output; "threads" gives the thread count instead.
  const std::regex phases(
      "threads +[0-9]+\nopen and load +[0-9.]+ s\npointer table +[0-9.]+ s\nrecord collection +[0-9.]+ s\n"
      "layouts +[0-9.]+ s\nrecord lowering +[0-9.]+ s\nidentity ordering +[0-9.]+ s\ntotal +[0-9.]+ s\n$");
  const auto summary = run_tool({"lower", atdb, "--params", params, "--timings"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.out.find("program    v067_runtime_atdb_30000\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(summary.out, phases)) << summary.out;

  // With --json the document alone is on stdout; the times go to stderr.
  const auto json = run_tool({"lower", atdb, "--params", params, "--json", "--timings"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // With --json, stdout must start with the opening brace and end with the closing brace plus one
  // newline, so nothing else is printed there.
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
  // Then the dump's own line: its size is the document's.
  const std::regex dump_line(R"(json dump +[0-9.]+ s, ([0-9]+) bytes, [0-9]+ MB/s\n$)");
  std::smatch dump;
  ASSERT_TRUE(std::regex_search(json.err, dump, dump_line)) << json.err;
  // The dump reports the document's size without its final newline: an output of 1001 bytes must
  // report 1000.
  EXPECT_EQ(std::stoull(dump[1].str()), json.out.size() - 1);
  // Everything on stderr before the dump line must be exactly the phase lines, since regex_match
  // needs the whole prefix to match.
  EXPECT_TRUE(std::regex_match(json.err.substr(0, static_cast<std::size_t>(dump.position(0))), phases)) << json.err;
}

// A record count below the minimum and an unknown layout name both fail.
TEST(SynthTool, RejectsTooFewRecordsAndUnknownLayouts) {
  ovira_test::TempDir dir;
  const std::string atdb = dir.file("atdb.fits").string();
  EXPECT_NE(run_tool({"synth", "--out", atdb, "--records", "100"}).exit_code, 0);
  EXPECT_NE(run_tool({"synth", "--out", atdb, "--records", "30000", "--layout", "rows"}).exit_code, 0);
  // Neither rejected call may create the target file.
  EXPECT_FALSE(std::filesystem::exists(atdb));
}

// synth in a child process with its output streams discarded and, when
// `file_size_limit` is positive, RLIMIT_FSIZE set to it.
pid_t start_synth(const std::string& out, const char* records, rlim_t file_size_limit = 0) {
  // The child points stdout and stderr at /dev/null, applies the limit and replaces itself with
  // the tool; _exit(127) runs only when execl fails and skips the parent's exit handlers and
  // buffered output copied into the child.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (file_size_limit > 0) {
      // Soft and hard limit get the same value, so the tool cannot raise its own soft limit past
      // it.
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execl(OVIRA_TOOL_PATH, OVIRA_TOOL_PATH, "synth", "--quiet", "--out", out.c_str(), "--records", records,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Names in `dir` other than `keep`: a temporary file left behind shows here.
std::vector<std::string> other_entries(const std::filesystem::path& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

// The temporary file beside the target once it holds data.
bool wait_for_written_temporary(const std::filesystem::path& dir, const std::string& target) {
  // Polls every 5 ms for up to 120 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::error_code ignored;
      // Any entry other than the target with more than 100000 bytes counts as the tool's temporary
      // file being written; the error_code overload keeps the scan from throwing while the
      // directory changes under it.
      if (entry.path().filename() != target && std::filesystem::file_size(entry.path(), ignored) > 100000) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class SynthInterrupted : public ::testing::TestWithParam<int> {};

// Sends SIGINT or SIGTERM (the test parameter) while synth is in the middle of writing; the tool
// must clean up and still die by that signal.
TEST_P(SynthInterrupted, LeavesTheOldFileAndNoPartialFile) {
  ovira_test::TempDir dir;
  const auto target = dir.file("atdb.fits");
  std::ofstream(target) << "old bytes";
  // Two million records keep synth writing long enough to be interrupted before it finishes.
  const pid_t pid = start_synth(target.string(), "2000000");
  ASSERT_GT(pid, 0);
  const bool writing = wait_for_written_temporary(dir.path(), "atdb.fits");
  // The signal and waitpid come before any ASSERT, so the child is killed and reaped even when the
  // wait timed out and the test then returns early.
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing) << "synth wrote nothing before the deadline";
  // A normal exit would fail here: after removing its temporary file the tool must end by the same
  // signal it received.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  // The old content is intact and the directory holds nothing but the target, so neither a partial
  // write nor a leftover temporary file remains.
  EXPECT_EQ(ovira_test::read_file(target), "old bytes");
  EXPECT_EQ(other_entries(dir.path(), "atdb.fits"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SynthInterrupted, ::testing::Values(SIGINT, SIGTERM));

TEST(SynthTool, FileSizeLimitFailsAndKeepsTheOldFile) {
  ovira_test::TempDir dir;
  const auto target = dir.file("atdb.fits");
  std::ofstream(target) << "old bytes";
  // A 256 KiB file size limit is far below what 200000 records need, so the write fails partway.
  const pid_t pid = start_synth(target.string(), "200000", 256 * 1024);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The tool must catch the failed write and exit with status 1 instead of being killed by the
  // limit.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ovira_test::read_file(target), "old bytes");
  EXPECT_EQ(other_entries(dir.path(), "atdb.fits"), std::vector<std::string>{});
}

// The new file replaces the old one and takes over its permissions.
TEST(SynthTool, ReplacesAnExistingFileWithItsPermissions) {
  ovira_test::TempDir dir;
  const auto target = dir.file("atdb.fits");
  std::ofstream(target) << "old bytes";
  // Mode 0640 differs from the usual default for new files, so keeping it shows the permissions
  // were copied.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  const auto synth = run_tool({"synth", "-q", "--out", target.string(), "--records", "30000"});
  ASSERT_EQ(synth.exit_code, 0) << synth.err;
  // A FITS file starts with the SIMPLE keyword, so the target now holds the new database.
  EXPECT_EQ(ovira_test::read_file(target).substr(0, 6), "SIMPLE");
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
  EXPECT_EQ(other_entries(dir.path(), "atdb.fits"), std::vector<std::string>{});
}

}  // namespace
}  // namespace synth_test
