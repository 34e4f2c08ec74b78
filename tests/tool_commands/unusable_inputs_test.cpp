// Paths a user can hand the tool that are no database or cannot be searched:
// each command refuses them with one line naming the path and the reason,
// and none blocks (every run is killed after 60 s, which fails its case).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_process.hpp"

namespace tool_test {
namespace {

using ovira_test::example;
using ovira_test::quoted;
using ovira_test::ToolResult;
using Arguments = std::vector<std::string>;

const std::vector<std::string> kLocationVariables = {"OVIRA_ATOMIC_DB", "OVIRA_ATDB_FITS", "OVIRA_DATA",
                                                     "TOLMEN",          "OVIRA_HOME",      "OVIRA_COHEAT"};

ToolResult run_bounded(const Arguments& arguments, std::vector<std::string> set = {}) {
  ovira_test::ToolRunOptions options;
  options.unset = kLocationVariables;
  options.set = std::move(set);
  options.timeout_seconds = 60;
  return ovira_test::run_tool(arguments, options);
}

// Counts newline characters only, so one message ending in a newline counts as 1, and text with no
// final newline counts one less than its lines.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sixteen runs in all: each of the four unusable paths is handed to each of the four commands, and
// every run must refuse it with the path and its reason.
TEST(UnusableDatabases, EveryCommandRefusesThemWithThePathAndTheReason) {
  ovira_test::TempDir dir;
  // Opening a FIFO for reading waits for a writer, so a command that opens the database before
  // looking at its type would hang here until the 60 s kill.
  ASSERT_EQ(mkfifo(dir.file("pipe.fits").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.fits"));
  // A gzip bomb: 256 MiB of zeros in a few hundred kilobytes, which cfitsio
  // would inflate in memory.
  const std::string bomb = dir.file("bomb.fits").string();
  // The pipeline needs head and gzip on the PATH. A nonzero shell status stops the test before any
  // run, so a missing tool cannot be mistaken for a refusal.
  ASSERT_EQ(std::system(("head -c 268435456 /dev/zero | gzip -1 > " + quoted(bomb)).c_str()), 0);
  // Each pair is a path and the exact reason text that must follow it. The gzip reason names the
  // path twice, once in the hint to unpack it.
  const std::vector<std::pair<std::string, std::string>> databases = {
      {dir.file("pipe.fits").string(), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {dir.file("folder.fits").string(), "is a directory, not a regular file"},
      {bomb, "is gzip-compressed; unpack it first (gunzip " + bomb + ")"},
  };
  const std::string params = example("params.json");
  // The outer loop takes each unusable path and the inner loop each command, and the trace below
  // names the failing pair.
  for (const auto& [path, reason] : databases) {
    // diff gets the unusable path first and the bundled example second, so any refusal it prints
    // must come from the first argument.
    for (const Arguments& arguments :
         std::vector<Arguments>{{"lower", path, "--params", params},
                                {"describe", path},
                                {"check", path},
                                {"diff", path, example("atdb.fits"), "--params", params}}) {
      SCOPED_TRACE(testing::PrintToString(arguments));
      const ToolResult r = run_bounded(arguments);
      EXPECT_NE(r.exit_code, 0);
      // A run killed by the limit also has a nonzero code and would pass the check above, so the
      // kill's code 124 is ruled out on its own.
      EXPECT_NE(r.exit_code, 124) << "killed after 60 s";
      // The reader's line ("PATH: REASON") or, for a database named to a
      // command that chooses one, the choice's ("PATH named by ... REASON").
      const std::string said = r.out + r.err;
      EXPECT_TRUE(said.find(path + ": " + reason) != std::string::npos ||
                  said.find(path + " named by the command line " + reason) != std::string::npos)
          << said;
    }
  }
}

// The run command chooses its database from the variable or from its argument, and the refusal
// must say which source named the path. The whole of stderr must be that one line, with exit code
// 1.
TEST(UnusableDatabases, ANamedDatabaseThatIsNoFileSaysWhatItIs) {
  ovira_test::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.fits").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.fits"));
  const std::string params = example("params.json");
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("pipe.fits").string(), " is a FIFO, not a regular file"},
      {dir.file("folder.fits").string(), " is a directory, not a regular file"},
  };
  for (const auto& [path, what] : cases) {
    SCOPED_TRACE(path);
    // The second argument is applied after the location variables are unset, so OVIRA_ATOMIC_DB is
    // the only one of them set in this run.
    const ToolResult by_variable = run_bounded({"run", "--params", params}, {"OVIRA_ATOMIC_DB=" + path});
    EXPECT_EQ(by_variable.exit_code, 1);
    // `what` begins with a space, so it joins straight onto the source name, as in "named by
    // $OVIRA_ATOMIC_DB is a FIFO, not a regular file".
    EXPECT_EQ(by_variable.err, "ovira-atdb: atdb.fits " + path + " named by $OVIRA_ATOMIC_DB" + what + "\n");
    const ToolResult by_argument = run_bounded({"run", path, "--params", params});
    EXPECT_EQ(by_argument.exit_code, 1);
    EXPECT_EQ(by_argument.err, "ovira-atdb: atdb.fits " + path + " named by the command line" + what + "\n");
  }
}

// In a working directory longer than PATH_MAX the search cannot form its
// places: it fails with the reason instead of taking the bundled example.
// The child walks down one relative step at a time (a shell's cd keeps the
// whole path and gives up past PATH_MAX) and runs the tool there.
TEST(DatabaseSearch, FailsWhenItCannotSearch) {
  ovira_test::TempDir dir;
  // Twenty-five levels of 200-byte names make a working directory of more than 5000 bytes below
  // the temporary directory, past Linux's PATH_MAX of 4096.
  const std::string component(200, 'd');
  // The child changes only its own working directory, so the parent can still reach the temporary
  // directory through its full path afterwards.
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's stderr goes to a file the parent reads after waitpid, and its stdout is thrown
    // away.
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    // The codes 90, 91, 92 and 127 mark the child's setup steps. A failure in any of them shows up
    // as an exit status other than the expected 1.
    if (chdir(dir.path().c_str()) != 0) _exit(90);
    for (int depth = 0; depth < 25; ++depth) {
      // Each mkdir and chdir takes one relative 200-byte name, so no call is handed a path near
      // PATH_MAX however deep the tree gets.
      if (mkdir(component.c_str(), 0700) != 0 || chdir(component.c_str()) != 0) _exit(91);
    }
    std::error_code error;
    // The copies put a parameters file and an atdb.fits into the deep directory itself, so the
    // tool has a database beside it and must still fail the search.
    std::filesystem::copy_file(example("params.json"), "params.json", error);
    std::filesystem::copy_file(example("atdb.fits"), "atdb.fits", error);
    if (error) _exit(92);
    // With every location variable gone, the search has only the places it builds from the working
    // directory and its own defaults.
    for (const auto& name : kLocationVariables) unsetenv(name.c_str());
    alarm(60);  // kept across exec: a hang ends in SIGALRM
    // If exec fails, the child exits with 127, which the parent sees as a status other than 1.
    execl(OVIRA_TOOL_PATH, OVIRA_TOOL_PATH, "run", "--params", "params.json", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string err = ovira_test::read_file(dir.file("err"));
  // remove_all stops at PATH_MAX; rm walks the tree relative to each directory.
  EXPECT_EQ(std::system(("rm -rf " + quoted(dir.file(component).string())).c_str()), 0);
  // A child ended by a signal, such as the alarm's SIGALRM after a hang, has no exit status and
  // fails here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  // rfind with position 0 tests for a prefix. The reason after the colon is left free; only the
  // start of the line is fixed.
  EXPECT_EQ(err.rfind("ovira-atdb: cannot search for atdb.fits: ", 0), 0u) << err;
  EXPECT_EQ(line_count(err), 1u) << err;
}

TEST(ThreadCounts, BadValuesAreOneLine) {
  const Arguments lower = {"lower", example("atdb.fits"), "--params", example("params.json")};
  // The values are zero, a word, and a number far above 256, the upper bound named in the
  // environment warning below.
  for (const char* value : {"0", "abc", "99999"}) {
    SCOPED_TRACE(value);
    Arguments with_option = lower;
    with_option.insert(with_option.end(), {"--threads", value});
    const ToolResult option = run_bounded(with_option);
    EXPECT_NE(option.exit_code, 0);
    EXPECT_NE(option.err.find("--threads"), std::string::npos) << option.err;
    EXPECT_EQ(line_count(option.err), 1u) << option.err;
    // The 200-byte bound keeps the refusal to one short line rather than, for example, a whole
    // usage text.
    EXPECT_LE(option.err.size(), 200u) << option.err;

    // The same bad values given through OVIRA_THREADS are only a warning. The run goes on and must
    // exit 0.
    const ToolResult environment = run_bounded(lower, {std::string("OVIRA_THREADS=") + value});
    EXPECT_EQ(environment.exit_code, 0) << environment.err;
    // Only the start is fixed, because the count the tool falls back to after "using " is not.
    EXPECT_EQ(environment.err.rfind(std::string("ovira-atdb: warning: OVIRA_THREADS=\"") + value +
                                        "\" is not a whole number from 1 to 256; using ",
                                    0),
              0u)
        << environment.err;
    EXPECT_EQ(line_count(environment.err), 1u) << environment.err;
  }
}

// prepare --out replaces nothing the command reads and nothing but a regular
// file; a link keeps pointing at the image it names.
TEST(PrepareOut, RefusesTheInputsAndSpecialFilesAndWritesThroughALink) {
  ovira_test::TempDir dir;
  const std::string database = dir.file("db.fits").string();
  const std::string params = dir.file("p.json").string();
  std::filesystem::copy_file(example("atdb.fits"), database);
  std::filesystem::copy_file(example("params.json"), params);
  // The bytes are kept so the checks after the loop can show that no refused --out replaced an
  // input.
  const std::string database_bytes = ovira_test::read_file(database);
  const std::string params_bytes = ovira_test::read_file(params);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Each pair is a refused --out and the reason that follows "--out PATH: " on the single stderr
  // line.
  const std::pair<std::string, std::string> cases[] = {
      {database, "is the database " + database + "; give another file"},
      {params, "is the parameters file " + params + "; give another file"},
      {dir.file("fifo").string(), "is a FIFO; give a regular file"},
      {"/dev/null", "is a device; give a regular file"},
  };
  for (const auto& [out, reason] : cases) {
    SCOPED_TRACE(out);
    const ToolResult result = run_bounded({"prepare", database, "--params", params, "--out", out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "ovira-atdb: --out " + out + ": " + reason + "\n");
  }
  EXPECT_EQ(ovira_test::read_file(database), database_bytes);
  EXPECT_EQ(ovira_test::read_file(params), params_bytes);
  // The FIFO must still be a FIFO, not swapped for a regular file holding the image.
  EXPECT_EQ(std::filesystem::status(dir.file("fifo")).type(), std::filesystem::file_type::fifo);

  // The link has a relative target that does not exist yet. Writing through it must create
  // target.program beside it and leave the link in place.
  std::filesystem::create_symlink("target.program", dir.file("link.program"));
  std::ofstream(dir.file("zones.csv")) << "temperature_k,density_cm3\n1e4,100\n";
  const ToolResult linked =
      run_bounded({"prepare", database, "--params", params, "--out", dir.file("link.program").string()});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.program")));
  // The first eight bytes of the image written through the link must be the image's magic text.
  EXPECT_EQ(ovira_test::read_file(dir.file("target.program")).substr(0, 8), "OVIRAPRG");
  // grid reads the image back through the link, which shows that the image written that way can be
  // used.
  const ToolResult runs = run_bounded({"grid", database, "--params", params, "--program",
                                       dir.file("link.program").string(), "--zones", dir.file("zones.csv").string(),
                                       "--out",
                                       dir.file("grid.csv").string(), "--quiet"});
  EXPECT_EQ(runs.exit_code, 0) << runs.err;
}

TEST(ProgramImages, AFifoGivenAsProgramIsRefusedWithoutWaitingForAWriter) {
  ovira_test::TempDir dir;
  // Opening this FIFO for reading without a writer would block, so the tool must refuse it from
  // its type. The run's 60 s limit catches a hang.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string params = example("params.json");
  std::ofstream(dir.file("zones.csv")) << "temperature_k,density_cm3\n1e4,100\n";
  const ToolResult grid = run_bounded({"grid", example("atdb.fits"), "--params", params, "--program",
                                       dir.file("fifo").string(), "--zones", dir.file("zones.csv").string(), "--out",
                                       dir.file("grid.csv").string(), "--quiet"});
  EXPECT_EQ(grid.exit_code, 1);
  EXPECT_EQ(grid.err, "ovira-atdb: program image " + dir.file("fifo").string() +
                          ": cannot open: is a FIFO, not a regular file\n");
}

}  // namespace
}  // namespace tool_test
