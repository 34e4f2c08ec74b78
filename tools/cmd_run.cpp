// ovira-atdb run (not built yet).
#include "commands.hpp"

namespace ovira_tool {

void add_run_command(CLI::App&, int&) {}

}  // namespace ovira_tool
