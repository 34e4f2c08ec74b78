// ovira-atdb resolve (not built yet).
#include "commands.hpp"

namespace ovira_tool {

void add_resolve_command(CLI::App&, int&) {}

}  // namespace ovira_tool
