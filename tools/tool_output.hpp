// Text forms of values in the tool's listings, and the end of every command's
// output.
#pragma once

#include <string>

namespace ovira_tool {

// Shortest text that reads back to the same double ("1e-06", "0.1", "inf", "nan").
std::string format_double(double value);

// Flushes stdout. On a write error (a full disk, a closed pipe) reports
// "ovira-atdb: cannot write standard output: <reason>" on stderr and returns
// 1; otherwise returns exit_code.
int finish_stdout(int exit_code);

// Reports "ovira-atdb: <message>" on stderr after flushing what stdout holds.
void report_error(const std::string& message);

}  // namespace ovira_tool
