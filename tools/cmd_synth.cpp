// ovira-atdb synth (not built yet).
#include "commands.hpp"

namespace ovira_tool {

void add_synth_command(CLI::App&, int&) {}

}  // namespace ovira_tool
