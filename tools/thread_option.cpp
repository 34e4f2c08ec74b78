/*
 * Chooses how many threads a database lowering uses and registers the --threads option.
 * command_threads takes the option first, then the OVIRA_THREADS variable, then a default from
 * default_threads. That default caps the usable CPUs at kMaxLoweringThreads and drops to one
 * thread when the file's estimated lowering peak would not fit in usable memory. jobs_that_fit
 * applies the same kind of memory bound to the jobs of a grid.
 */
#include "thread_option.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "option_checks.hpp"
#include "ovira/lowering.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::kMaxLoweringThreads;

// OVIRA_THREADS as a count, or 0 when it is not a whole number in range.
int environment_threads(const char* text) {
  // from_chars skips no whitespace and takes no leading plus, so " 4", "+4" and "4x" all give 0,
  // as do "0" and an empty value.
  int threads = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, threads);
  const bool whole = result.ec == std::errc() && result.ptr == end;
  return whole && threads >= 1 && threads <= kMaxLoweringThreads ? threads : 0;
}

// file_size reports a failure, such as a missing file, through error instead of throwing; the size
// is then unknown.
std::optional<std::uintmax_t> file_bytes(const std::filesystem::path& atdb) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(atdb, error);
  if (error) return std::nullopt;
  return bytes;
}

int threads_for(const std::filesystem::path& atdb) {
  return default_threads(read_process_figures(), file_bytes(atdb));
}

}  // namespace

int default_threads(const ProcessFigures& figures, std::optional<std::uintmax_t> file_bytes) {
  const int cpus = std::min(usable_cpus(figures), kMaxLoweringThreads);
  // With a single CPU there is nothing to reduce, so memory is not checked.
  if (cpus == 1) return 1;
  return threads_that_fit(cpus, file_bytes, usable_memory(figures));
}

int threads_that_fit(int cores, std::optional<std::uintmax_t> file_bytes, std::optional<std::uintmax_t> available) {
  if (!file_bytes || !available) return cores;
  // Example: a file of 1,000,000,000 bytes with 8,000,000,000 bytes available gives a limit of
  // 1,600,000,000 bytes and every core. With 4,000,000,000 bytes available the limit is
  // 800,000,000 bytes, so one thread.
  return *file_bytes <= *available / kThreadedPeakPerFileByte ? cores : 1;
}

int jobs_that_fit(int jobs, std::uintmax_t job_bytes, std::optional<std::uintmax_t> available) {
  if (!available || job_bytes == 0) return jobs;
  // Example: 10 GB available and 3 GB per job fit 3 jobs. With 2 GB available the quotient 0 is
  // raised to 1, and room for more than jobs is cut back to jobs.
  const std::uintmax_t fit = *available / job_bytes;
  return static_cast<int>(std::clamp<std::uintmax_t>(fit, 1, static_cast<std::uintmax_t>(jobs)));
}

void add_threads_option(CLI::App* cmd, int& threads) {
  cmd->add_option("--threads", threads,
                  "threads of the lowering, 1 to " + std::to_string(kMaxLoweringThreads) +
                      " (default: OVIRA_THREADS, else the CPUs the process may use when memory allows, else 1);"
                      " the result does not depend on it")
      ->check(whole_number_check(1, kMaxLoweringThreads));
}

int command_threads(int option, const std::filesystem::path& atdb) {
  // The option stays 0 when not given (see add_threads_option), so any positive value wins.
  if (option > 0) return option;
  const char* value = std::getenv("OVIRA_THREADS");
  if (value == nullptr) return threads_for(atdb);
  if (const int threads = environment_threads(value); threads > 0) return threads;
  // The fallback is computed before the warning so the message names the count actually used.
  const int fallback = threads_for(atdb);
  static bool warned = false;  // once per process, however many lowerings
  // exchange sets warned and returns its old value, so only the first call with a bad variable
  // prints.
  if (std::exchange(warned, true)) return fallback;
  std::fprintf(stderr, "ovira-atdb: warning: OVIRA_THREADS=\"%s\" is not a whole number from 1 to %d; using %d\n",
               value, kMaxLoweringThreads, fallback);
  return fallback;
}

}  // namespace ovira_tool
