// Text forms of values in the tool's listings, and the end of every command's
// output.
#include "tool_output.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ovira/program_dump.hpp"

namespace ovira_tool {

std::string message_text(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative; either way they fail the range test, as
  // do tab and DEL, and the text gets quoted.
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  return printable ? std::string(text) : ovira_atdb_runtime::json_string_literal(text);
}

std::string format_double(double value) {
  // NaN is spelled out so that every NaN, whatever its sign bit, reads "nan".
  if (std::isnan(value)) {
    return "nan";
  }
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back to the same double; 64 bytes
  // exceed the longest such text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

int finish_stdout(int exit_code) {
  // errno is cleared so that a reason left by an earlier call is not reported.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // ferror also catches a write to stdout that failed before this flush.
  if (flushed && !std::ferror(stdout)) return exit_code;
  const int error = errno;
  std::fprintf(stderr, "ovira-atdb: cannot write standard output: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

void report_error(const std::string& message) {
  // Flushing first keeps what stdout already holds ahead of the message when both go to one
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "ovira-atdb: %s\n", message.c_str());
}

}  // namespace ovira_tool
