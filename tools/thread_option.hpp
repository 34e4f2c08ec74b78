// The --threads option of the commands that lower a database.
#pragma once

#include <CLI/CLI.hpp>

namespace ovira_tool {

// Adds --threads N to cmd; `threads` keeps 0 unless the option is given.
void add_threads_option(CLI::App* cmd, int& threads);

// The threads a command lowers with: `option` when given, else OVIRA_THREADS
// when set, else every core of the machine. An OVIRA_THREADS that is not a
// whole number from 1 to kMaxLoweringThreads gets one warning line on stderr
// and every core.
int command_threads(int option);

}  // namespace ovira_tool
