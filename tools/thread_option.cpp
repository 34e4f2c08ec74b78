#include "thread_option.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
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

// MemAvailable of /proc/meminfo in bytes.
std::optional<std::uintmax_t> available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uintmax_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uintmax_t> file_bytes(const std::filesystem::path& atdb) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(atdb, error);
  if (error) return std::nullopt;
  return bytes;
}

int default_threads(const std::filesystem::path& atdb) {
  const int cores = every_core();
  if (cores == 1) return 1;
  return threads_that_fit(cores, file_bytes(atdb), available_memory());
}

}  // namespace

int threads_that_fit(int cores, std::optional<std::uintmax_t> file_bytes, std::optional<std::uintmax_t> available) {
  if (!file_bytes || !available) return cores;
  return *file_bytes <= *available / kThreadedPeakPerFileByte ? cores : 1;
}

void add_threads_option(CLI::App* cmd, int& threads) {
  cmd->add_option(
         "--threads", threads,
         "threads of the lowering, 1 to " + std::to_string(kMaxLoweringThreads) +
             " (default: OVIRA_THREADS, else all cores when memory allows, else 1); the result does not depend on it")
      ->check(CLI::Range(1, kMaxLoweringThreads));
}

int command_threads(int option, const std::filesystem::path& atdb) {
  if (option > 0) return option;
  const char* value = std::getenv("OVIRA_THREADS");
  if (value == nullptr) return default_threads(atdb);
  if (const int threads = environment_threads(value); threads > 0) return threads;
  const int fallback = default_threads(atdb);
  static bool warned = false;  // once per process, however many lowerings
  if (std::exchange(warned, true)) return fallback;
  std::fprintf(stderr, "ovira-atdb: warning: OVIRA_THREADS=\"%s\" is not a whole number from 1 to %d; using %d\n",
               value, kMaxLoweringThreads, fallback);
  return fallback;
}

}  // namespace ovira_tool
