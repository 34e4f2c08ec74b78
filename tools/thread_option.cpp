#include "thread_option.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "ovira/lowering.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::kMaxLoweringThreads;

int every_core() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(std::min<unsigned>(cores, kMaxLoweringThreads)) : 1;
}

// OVIRA_THREADS as a count, or 0 when it is not a whole number in range.
int environment_threads(const char* text) {
  int threads = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, threads);
  const bool whole = result.ec == std::errc() && result.ptr == end;
  return whole && threads >= 1 && threads <= kMaxLoweringThreads ? threads : 0;
}

}  // namespace

void add_threads_option(CLI::App* cmd, int& threads) {
  cmd->add_option("--threads", threads,
                  "threads of the lowering, 1 to " + std::to_string(kMaxLoweringThreads) +
                      " (default: OVIRA_THREADS, else all cores); the result does not depend on it")
      ->check(CLI::Range(1, kMaxLoweringThreads));
}

int command_threads(int option) {
  if (option > 0) return option;
  const char* value = std::getenv("OVIRA_THREADS");
  if (value == nullptr) return every_core();
  if (const int threads = environment_threads(value); threads > 0) return threads;
  const int fallback = every_core();
  static bool warned = false;  // once per process, however many lowerings
  if (std::exchange(warned, true)) return fallback;
  std::fprintf(stderr, "ovira-atdb: warning: OVIRA_THREADS=\"%s\" is not a whole number from 1 to %d; using %d\n",
               value, kMaxLoweringThreads, fallback);
  return fallback;
}

}  // namespace ovira_tool
