// Several processes running on one atdb.fits at once, as a grid on one
// machine does: every run gives what a single process gets, and the file
// and its directory are left exactly as they were (opened read-only,
// nothing written beside it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "example_host.hpp"
#include "support/atdb_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ovira_test::ExampleHost;
using ovira_test::RunOutcome;

constexpr double kTemperatures[] = {5.0e3, 1.0e4, 2.0e4, 4.0e4, 8.0e4};

// Every entry of the directory with its size, modification time and bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    entries[entry.path().filename().string()] =
        std::to_string(entry.last_write_time().time_since_epoch().count()) + "|" + bytes.str();
  }
  return entries;
}

// The child's whole life: wait for the start signal, run, report by exit code.
[[noreturn]] void child(int start_fd, const std::string& path, const std::vector<RunOutcome>& expected, int rounds) {
  char go = 0;
  if (::read(start_fd, &go, 1) < 0) ::_exit(3);
  for (int round = 0; round < rounds; ++round) {
    const std::size_t k = static_cast<std::size_t>(round) % expected.size();
    ExampleHost host(path, kTemperatures[k]);
    const RunOutcome outcome = host.run();
    if (!(outcome == expected[k])) {
      std::fprintf(stderr, "round %d: status %d, %s\n", round, outcome.status, outcome.message.c_str());
      ::_exit(1);
    }
  }
  ::_exit(0);
}

TEST(MultiProcessRuns, ProcessesOnOneDatabaseMatchASingleProcessAndWriteNothing) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 40;
  ovira_test::TempDir dir;
  fs::copy_file(ovira_test::example_atdb_path(), dir.file("atdb.fits"));
  const std::string path = dir.file("atdb.fits").string();
  const auto before = snapshot(dir.path());
  std::vector<RunOutcome> expected;
  for (const double t : kTemperatures) {
    ExampleHost host(path, t);
    expected.push_back(host.run());
    ASSERT_EQ(expected.back().status, 0) << expected.back().message;
  }

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      child(start[0], path, expected, kRounds);
    }
    children.push_back(pid);
  }
  // Closing the write end releases every child at once.
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
