// Text forms of values in the tool's listings, and the end of every command's
// output.
#pragma once

#include <string>
#include <string_view>

namespace ovira_tool {

// Text read from a file (a column name, a path a file names) as messages
// print it: as it is when every byte is printable ASCII, else quoted by
// json_string_literal (ovira/program_dump.hpp), so that a carriage return,
// line feed, NUL or non-UTF-8 byte leaves the message one whole line.
std::string message_text(std::string_view text);

// Shortest text that reads back to the same double ("1e-06", "0.1", "inf", "nan").
std::string format_double(double value);

// Flushes stdout. On a write error (a full disk, a closed pipe) reports
// "ovira-atdb: cannot write standard output: <reason>" on stderr and returns
// 1; otherwise returns exit_code.
int finish_stdout(int exit_code);

// Reports "ovira-atdb: <message>" on stderr after flushing what stdout holds.
void report_error(const std::string& message);

}  // namespace ovira_tool
