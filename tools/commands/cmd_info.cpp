// ovira-atdb info: what the tool runs with, as the loaded libraries report it.
#include <cstdio>

#include "about.hpp"
#include "commands.hpp"
#include "tool_output.hpp"

namespace ovira_tool {

void add_info_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("info",
                                 "Print the package version, the bridge's ABI version and backend name, the\n"
                                 "cfitsio version and the solver library actually loaded (the bundled stand-in\n"
                                 "or the package's own), one `key = value` line each.");
  cmd->callback([&exit_code] {
    std::fputs(about_text().c_str(), stdout);
    exit_code = finish_stdout(0);
  });
}

}  // namespace ovira_tool
