// ovira-atdb lower (not built yet).
#include "commands.hpp"

namespace ovira_tool {

void add_lower_command(CLI::App&, int&) {}

}  // namespace ovira_tool
