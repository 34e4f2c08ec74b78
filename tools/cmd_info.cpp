// ovira-atdb info: what the loaded library reports about itself.
#include <cstdio>

#include "commands.hpp"
#include "ovira/final_recompute.h"

namespace ovira_tool {

void add_info_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("info", "Print the bridge's ABI version and backend name.");
  cmd->callback([&exit_code] {
    std::printf("abi_version = %u\n", static_cast<unsigned>(ovira_final_recompute_bridge_abi_version()));
    std::printf("backend_name = %s\n", ovira_final_recompute_bridge_backend_name());
    exit_code = 0;
  });
}

}  // namespace ovira_tool
