// Runs ovira-atdb as a child process, as a user runs it from a shell, and
// collects its exit status and both output streams. Only for test targets
// that define OVIRA_TOOL_PATH and OVIRA_SOURCE_DIR.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/atdb_fixture.hpp"

namespace ovira_test {

// Sanitizer runtimes reserve terabytes of shadow memory at start, which no
// address-space limit (ToolRunOptions::address_space_mib) leaves room for.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVIRA_TEST_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVIRA_TEST_SHADOW_MEMORY 1
#endif
#ifdef OVIRA_TEST_SHADOW_MEMORY
inline constexpr bool kSanitizerShadowMemory = true;
#else
inline constexpr bool kSanitizerShadowMemory = false;
#endif

struct ToolResult {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  // Working directory of the tool; the test's own when empty.
  std::filesystem::path directory;
  // Environment variables the tool must not see.
  std::vector<std::string> unset;
  // "NAME=value" settings the tool sees in addition.
  std::vector<std::string> set;
  // Where standard output goes; `out` stays empty unless it is captured.
  enum class Stdout { captured, discarded, full_device } stdout_to = Stdout::captured;
  // Address-space limit of the tool in MiB (ulimit -v); 0 for none.
  long address_space_mib = 0;
  // Seconds after which the tool is killed (exit code 124); 0 for none.
  int timeout_seconds = 0;
  // Words of a command that runs the tool ({"taskset", "-c", "0"}).
  std::vector<std::string> launcher;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One shell word holding exactly `text`.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each argument reaches the tool as one word, unchanged.
inline ToolResult run_tool(const std::vector<std::string>& arguments, const ToolRunOptions& options = {}) {
  TempDir dir;
  std::string command;
  if (options.address_space_mib > 0) command += "ulimit -v " + std::to_string(options.address_space_mib * 1024) + "; ";
  if (!options.directory.empty()) command += "cd " + quoted(options.directory.string()) + " && ";
  if (!options.unset.empty() || !options.set.empty()) {
    command += "env";
    for (const auto& name : options.unset) command += " -u " + quoted(name);
    for (const auto& setting : options.set) command += " " + quoted(setting);
    command += " ";
  }
  if (options.timeout_seconds > 0) command += "timeout -k 5 " + std::to_string(options.timeout_seconds) + " ";
  for (const auto& word : options.launcher) command += quoted(word) + " ";
  command += quoted(OVIRA_TOOL_PATH);
  for (const auto& argument : arguments) command += " " + quoted(argument);
  using Stdout = ToolRunOptions::Stdout;
  switch (options.stdout_to) {
    case Stdout::captured:
      command += " >" + quoted(dir.file("out").string());
      break;
    case Stdout::discarded:
      command += " >/dev/null";
      break;
    case Stdout::full_device:
      command += " >/dev/full";
      break;
  }
  command += " 2>" + quoted(dir.file("err").string());
  const int status = std::system(command.c_str());
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (options.stdout_to == ToolRunOptions::Stdout::captured) result.out = read_file(dir.file("out"));
  result.err = read_file(dir.file("err"));
  return result;
}

// A file of the bundled example.
inline std::string example(const char* name) {
  return (std::filesystem::path(OVIRA_SOURCE_DIR) / "examples" / name).string();
}

}  // namespace ovira_test
