// Memory exhaustion is an ordinary failure: under an address-space limit a
// database too large for it fails with status 1 (or the allocator's
// exception), nothing is left allocated, nothing aborts, and the next call
// with a small database succeeds. Each case runs in a child process that
// sets the limit on itself. The tool's own work names what ran out.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "example_host.hpp"
#include "ovira/lowering.hpp"
#include "support/atdb_fixture.hpp"
#include "support/tool_process.hpp"
#include "generate/synth_database.hpp"

namespace {

namespace fs = std::filesystem;
using ovira_test::ExampleHost;

// Room above what the process already maps: enough for the example
// database, far too little for the large one (which lowers in about 350 MiB).
constexpr long kHeadroomMiB = 160;
constexpr std::int64_t kLargeRecords = 600000;

constexpr bool kShadowMemory = ovira_test::kSanitizerShadowMemory;

long mapped_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// Bytes the process has allocated. cfitsio keeps its error texts on a
// process-wide stack of up to 25 entries whose buffers, once allocated, stay
// for reuse; filling it once beforehand keeps that from counting as growth.
void fill_cfitsio_message_stack() {
  for (int k = 0; k < 30; ++k) ::fits_write_errmsg("ovira memory test");
  ::fits_clear_errmsg();
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Runs body in a child under the limit; returns what the child reported, or
// a description of how it died.
std::string in_limited_child(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(report[0]);
    fill_cfitsio_message_stack();
    const rlimit limit{static_cast<rlim_t>(mapped_kib() + kHeadroomMiB * 1024) * 1024, RLIM_INFINITY};
    std::string text = ::setrlimit(RLIMIT_AS, &limit) == 0 ? body() : "setrlimit failed";
    if (::write(report[1], text.data(), text.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return text + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
  return text;
}

class MemoryLimit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kShadowMemory) return;
    dir_.emplace();
    ovira_tool::write_synth_database(dir_->file("large.fits"), {kLargeRecords, 1, ovira_tool::SynthLayout::fixed});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (kShadowMemory) GTEST_SKIP() << "sanitizer shadow memory does not fit under an address-space limit";
  }

  static std::string large() { return dir_->file("large.fits").string(); }

  static std::optional<ovira_test::TempDir> dir_;
};

std::optional<ovira_test::TempDir> MemoryLimit::dir_;

// Lines of "what: outcome" from the child; the test compares the whole text.
std::string describe(const char* what, int status, const std::string& message) {
  return std::string(what) + ": status " + std::to_string(status) + (status == 0 ? "" : " " + message) + "\n";
}

// The C and C++ runtimes keep some small caches of their own that the first
// failures may grow (about 1 KiB over the first three, then a few bytes now
// and then). A failed run that left the program, the reader's payload cache,
// a FITS handle or its buffers behind would leave tens of KiB to many MiB, so
// the heap in use may not grow by more than kHeapSlack over the counted
// failures.
constexpr int kWarmUpFailures = 3;
constexpr int kCountedFailures = 5;
constexpr long kHeapSlack = 4096;

std::string repeat(const std::string& line) {
  std::string text;
  for (int k = 0; k < kCountedFailures; ++k) text += line;
  return text;
}

// Each line is made while nothing else of the run is alive, and the report
// is reserved up front, so the heap in use before and after a failed run
// compares directly.
std::string run_line(const char* what, ExampleHost& host) {
  const auto outcome = host.run();
  return describe(what, outcome.status, outcome.message);
}

std::string heap_line(std::size_t before) {
  const long grown = static_cast<long>(heap_in_use()) - static_cast<long>(before);
  return grown <= kHeapSlack ? std::string() : "heap in use grew by " + std::to_string(grown) + " bytes\n";
}

TEST_F(MemoryLimit, RunEntryFailsCleanlyAndTheNextRunSucceeds) {
  const std::string report = in_limited_child([] {
    std::string text;
    text.reserve(4096);
    ExampleHost small(ovira_test::example_atdb_path(), 2.0e4);
    ExampleHost big(large(), 2.0e4);
    big.activate_all_elements();
    text += run_line("small", small);
    text += run_line("large", big);
    for (int warm = 0; warm < kWarmUpFailures; ++warm) (void)big.run();
    const std::size_t heap = heap_in_use();
    for (int k = 0; k < kCountedFailures; ++k) text += run_line("large again", big);
    text += run_line("small after", small);
    text += heap_line(heap);
    return text;
  });
  EXPECT_EQ(report, "small: status 0\nlarge: status 1 std::bad_alloc\n" +
                        repeat("large again: status 1 std::bad_alloc\n") + "small after: status 0\n");
}

TEST_F(MemoryLimit, LoweringThrowsTheAllocatorsFailureAndTheNextLoweringSucceeds) {
  const std::string report = in_limited_child([] {
    ovira_atdb_runtime::ProductionParameters example;
    example.physical_abundances = {{1, 1.0}, {2, 0.1}, {6, 3.7e-4}, {8, 6.8e-4}, {26, 2.5e-5}};
    ovira_atdb_runtime::ProductionParameters all;
    for (int z = 1; z <= 30; ++z) all.physical_abundances[z] = 1.0;
    std::string text;
    text.reserve(4096);
    const auto lower = [&](const std::string& path, const ovira_atdb_runtime::ProductionParameters& params) {
      try {
        const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(path, params);
        return "lowered " + std::to_string(storage.compact_rows.size()) + " rows\n";
      } catch (const std::exception& e) {
        return std::string("failed: ") + e.what() + "\n";
      }
    };
    text += lower(ovira_test::example_atdb_path(), example);
    text += lower(large(), all);
    for (int warm = 0; warm < kWarmUpFailures; ++warm) (void)lower(large(), all);
    const std::size_t heap = heap_in_use();
    for (int k = 0; k < kCountedFailures; ++k) text += lower(large(), all);
    text += lower(ovira_test::example_atdb_path(), example);
    text += heap_line(heap);
    return text;
  });
  EXPECT_EQ(report,
            "lowered 74 rows\nfailed: std::bad_alloc\n" + repeat("failed: std::bad_alloc\n") + "lowered 74 rows\n");
}

// The tool with its address space limited to `mib`, its output discarded.
ovira_test::ToolResult limited_tool(const std::vector<std::string>& arguments, long mib) {
  ovira_test::ToolRunOptions options;
  options.stdout_to = ovira_test::ToolRunOptions::Stdout::discarded;
  options.address_space_mib = mib;
  return ovira_test::run_tool(arguments, options);
}

TEST_F(MemoryLimit, ToolNamesWhatRanOutOfMemory) {
  ovira_test::TempDir scratch;
  const auto synth = limited_tool({"synth", "--records", "2000000", "--out", scratch.file("out.fits").string()}, 128);
  EXPECT_EQ(synth.exit_code, 1);
  EXPECT_EQ(synth.err, "ovira-atdb: " + scratch.file("out.fits").string() +
                           ": out of memory while building the synthetic database\n");
  EXPECT_FALSE(fs::exists(scratch.file("out.fits")));

  // The large database lowers in about 550 MiB on one thread. Its dump
  // streams through a fixed buffer, so the limit the lowering fits in is
  // enough for the dump too (a dump held whole in memory needed 1.6 GiB more).
  std::string all_ones = R"({"physical_abundances": [1)";
  for (int z = 2; z <= 30; ++z) all_ones += ", 1";
  std::ofstream(scratch.file("all.json")) << all_ones << "]}\n";
  const auto dump =
      limited_tool({"lower", "--json", "--threads", "1", "--params", scratch.file("all.json").string(), large()}, 900);
  EXPECT_EQ(dump.exit_code, 0);
  EXPECT_EQ(dump.err, "");
}

}  // namespace
