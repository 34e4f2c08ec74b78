// ovira-atdb params (not built yet).
#include "commands.hpp"

namespace ovira_tool {

void add_params_command(CLI::App&, int&) {}

}  // namespace ovira_tool
