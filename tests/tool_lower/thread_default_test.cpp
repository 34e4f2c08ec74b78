// The tool's default thread count: every CPU the process may use while a
// lowering on all of them fits in the memory it may take, else one thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/tool_process.hpp"
#include "thread_option.hpp"

namespace tool_test {
namespace {

using ovira_tool::CgroupLevel;
using ovira_tool::default_threads;
using ovira_tool::jobs_that_fit;
using ovira_tool::kThreadedPeakPerFileByte;
using ovira_tool::ProcessFigures;
using ovira_tool::threads_that_fit;

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;

// threads_that_fit keeps all 4 CPUs only when available memory is at least
// kThreadedPeakPerFileByte times the file size, else 1; an unknown file size or unknown available
// memory puts no bound on the count.
TEST(ThreadDefault, EveryCoreOnlyWhileTheThreadedPeakFits) {
  constexpr std::uintmax_t kFile = 100 * kMiB;
  const struct {
    std::optional<std::uintmax_t> file;
    std::optional<std::uintmax_t> available;
    int expected;
  } cases[] = {
      {kFile, kThreadedPeakPerFileByte * kFile, 4},      // just fits
      {kFile, kThreadedPeakPerFileByte * kFile - 1, 1},  // one byte short
      {kFile, 0, 1},
      {0, 0, 4},  // an empty file needs nothing
      {std::nullopt, 0, 4},
      {kFile, std::nullopt, 4},
      // Sizes near the top of the range do not wrap around.
      {UINTMAX_MAX, UINTMAX_MAX, 1},
      {UINTMAX_MAX / kThreadedPeakPerFileByte, UINTMAX_MAX, 4},
  };
  // With UINTMAX_MAX for both, the product cannot be represented; the expected 1 shows it counts
  // as not fitting, while the largest size whose product stays in range still gets all 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file " << c.file.value_or(0) << " available " << c.available.value_or(0));
    EXPECT_EQ(threads_that_fit(4, c.file, c.available), c.expected);
  }
}

// jobs_that_fit gives available divided by the bytes per job, rounded down, at most the 16 asked
// for and at least 1: 700 MiB over 200 MiB is 3.5, so 3; 100 MiB gives 0, raised to 1; unknown
// memory keeps 16.
TEST(ThreadDefault, GridJobsAreBoundedByTheMemoryTheyHold) {
  const struct {
    std::optional<std::uintmax_t> available;
    int expected;
  } cases[] = {
      {16 * 200 * kMiB, 16},     // all fit
      {16 * 200 * kMiB - 1, 15},  // one byte short of the last
      {700 * kMiB, 3},
      {100 * kMiB, 1},  // not even one: one runs all the same
      {std::nullopt, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available.value_or(0));
    EXPECT_EQ(jobs_that_fit(16, 200 * kMiB, c.available), c.expected);
  }
}

// Each helper fills the text of one cgroup control file in a fresh CgroupLevel and leaves the rest
// default, so each case varies one limit at a time.
CgroupLevel cpu_v2(const char* cpu_max) {
  CgroupLevel level;
  level.cpu_max = cpu_max;
  return level;
}

CgroupLevel cpu_v1(const char* quota, const char* period) {
  CgroupLevel level;
  level.cfs_quota_us = quota;
  level.cfs_period_us = period;
  return level;
}

CgroupLevel memory_v2(const char* max) {
  CgroupLevel level;
  level.memory_max = max;
  return level;
}

CgroupLevel memory_v1(const char* limit) {
  CgroupLevel level;
  level.memory_limit_in_bytes = limit;
  return level;
}

// The figures as the kernel writes them, newline included; a 100 MiB
// database needs 500 MiB for a threaded lowering.
TEST(ThreadDefault, AffinityCgroupQuotaAndMemoryLimitBoundTheNodesFigures) {
  // Each case gives node CPUs, affinity CPUs, cgroup levels listed from the process's own group
  // outward, then MemAvailable. The CPU count is the least of affinity, each quota rounded up
  // (250000 over 100000 gives 3) and 256, and at least 1; "max", -1, an unreadable quota and a
  // zero period set no bound.
  constexpr std::uintmax_t kFile = 100 * kMiB;
  constexpr std::uintmax_t kPlenty = 64 * 1024 * kMiB;
  const struct {
    const char* name;
    ProcessFigures figures;
    int expected;
  } cases[] = {
      {"the node alone", {8, 8, {}, kPlenty}, 8},
      {"taskset -c 0", {8, 1, {}, kPlenty}, 1},
      {"affinity of 3", {8, 3, {}, kPlenty}, 3},
      {"unknown node", {0, 0, {}, kPlenty}, 1},
      {"beyond the thread limit", {512, 512, {}, kPlenty}, 256},
      {"v2 no quota", {8, 8, {cpu_v2("max 100000\n")}, kPlenty}, 8},
      {"v2 quota of 2 CPUs", {8, 8, {cpu_v2("200000 100000\n")}, kPlenty}, 2},
      {"v2 quota of 2.5 CPUs rounds up", {8, 8, {cpu_v2("250000 100000\n")}, kPlenty}, 3},
      {"v2 quota of half a CPU", {8, 8, {cpu_v2("50000 100000\n")}, kPlenty}, 1},
      {"v2 quota above the affinity", {8, 2, {cpu_v2("400000 100000\n")}, kPlenty}, 2},
      {"v2 quota on a parent", {8, 8, {cpu_v2("max 100000\n"), cpu_v2("300000 100000\n")}, kPlenty}, 3},
      {"v2 unreadable quota", {8, 8, {cpu_v2("lots\n")}, kPlenty}, 8},
      {"v1 no quota", {8, 8, {cpu_v1("-1\n", "100000\n")}, kPlenty}, 8},
      {"v1 quota of 4 CPUs", {8, 8, {cpu_v1("400000\n", "100000\n")}, kPlenty}, 4},
      {"v1 quota without a period", {8, 8, {cpu_v1("400000\n", "0\n")}, kPlenty}, 8},
      {"v2 memory without limit", {4, 4, {memory_v2("max\n")}, kPlenty}, 4},
      {"v2 memory limit holds the peak", {4, 4, {memory_v2("524288000\n")}, kPlenty}, 4},
      {"v2 memory limit one byte short", {4, 4, {memory_v2("524287999\n")}, kPlenty}, 1},
      {"v2 memory limit on a parent", {4, 4, {memory_v2("max\n"), memory_v2("268435456\n")}, kPlenty}, 1},
      {"v1 memory without limit", {4, 4, {memory_v1("9223372036854771712\n")}, kPlenty}, 4},
      {"v1 memory limit of 256 MiB", {4, 4, {memory_v1("268435456\n")}, kPlenty}, 1},
      {"memory limit above MemAvailable", {4, 4, {memory_v1("1073741824\n")}, 256 * kMiB}, 1},
      {"memory limit without MemAvailable", {4, 4, {memory_v2("1073741824\n")}, std::nullopt}, 4},
      {"memory unknown", {4, 4, {}, std::nullopt}, 4},
  };
  // Memory is bounded by any level's limit and by MemAvailable: a 1 GiB limit with only 256 MiB
  // available gives 1, and 524288000 bytes is exactly the 500 MiB peak.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_threads(c.figures, kFile), c.expected);
  }
}

// The first CPU the process may run on, for taskset.
std::string first_allowed_cpu() {
  // Pid 0 reads the calling thread's mask; "0" is the fallback when the call fails or no CPU is
  // set, so taskset is still given a CPU.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
  }
  return "0";
}

// OVIRA_THREADS is removed from the tool's environment so the count comes from the default rule,
// and --timings makes the tool print the threads line.
TEST(ThreadDefault, OneThreadUnderTasksetOfOneCpu) {
  ovira_test::ToolRunOptions options;
  options.unset = {"OVIRA_THREADS"};
  options.launcher = {"taskset", "-c", first_allowed_cpu()};
  const auto result = ovira_test::run_tool(
      {"lower", ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json"), "--timings"},
      options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Newlines on both sides make the match a whole line, so a count such as 12 cannot pass.
  EXPECT_NE(result.out.find("\nthreads                    1\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tool_test
