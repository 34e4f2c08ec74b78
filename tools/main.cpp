// ovira-atdb: inspect parameters files, find and lower atomic databases, and
// run the final recompute bridge the way a host does.
#include <exception>
#include <iostream>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{
      "ovira-atdb: tools around the OVIRA final recompute backend.\n"
      "Read a parameters file, find the atomic database atdb.fits, lower it into\n"
      "the solver program, or run one fixed-state computation through the\n"
      "library's C interface."};
  app.require_subcommand(1);
  int exit_code = 0;
  ovira_tool::add_info_command(app, exit_code);
  ovira_tool::add_params_command(app, exit_code);
  ovira_tool::add_resolve_command(app, exit_code);
  ovira_tool::add_lower_command(app, exit_code);
  ovira_tool::add_run_command(app, exit_code);
  ovira_tool::add_synth_command(app, exit_code);
  ovira_tool::add_example_command(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return exit_code;
}
