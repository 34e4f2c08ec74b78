// Runs ovira-atdb as a child process and collects its exit status and both
// output streams.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/atdb_fixture.hpp"

namespace tool_test {

struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps text in single quotes for the shell. Each quote inside becomes '\'' (close the quote, an
// escaped quote, reopen), so it's becomes 'it'\''s'.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// arguments are passed through the shell, each one quoted.
inline ToolResult run_tool(std::initializer_list<std::string> arguments) {
  ovira_test::TempDir dir;
  std::string command = quoted(OVIRA_TOOL_PATH);
  for (const auto& argument : arguments) command += " " + quoted(argument);
  // Both streams are redirected to files in a temporary directory, which are read back after the
  // shell returns.
  command += " >" + quoted(dir.file("out").string()) + " 2>" + quoted(dir.file("err").string());
  const int status = std::system(command.c_str());
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(dir.file("out"));
  result.err = read_file(dir.file("err"));
  return result;
}

// Path of a file under the source tree's examples directory.
inline std::string example(const char* name) {
  return (std::filesystem::path(OVIRA_SOURCE_DIR) / "examples" / name).string();
}

}  // namespace tool_test
