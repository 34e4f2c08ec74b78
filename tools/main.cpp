// ovira-atdb: inspect parameters files, find, describe, check, compare and
// lower atomic databases, and run the final recompute bridge the way a host
// does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands/about.hpp"
#include "commands.hpp"
#include "tool_output.hpp"

namespace {

// The first argument that is no option, when it names no subcommand.
const char* unknown_command(const CLI::App& app, int argc, char** argv) {
  // Only argv[1] is tested. A leading dash marks an option such as --help and is left to the
  // parser; check_name matches a subcommand's name or alias.
  if (argc < 2 || argv[1][0] == '-') return nullptr;
  for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->check_name(argv[1])) return nullptr;
  }
  return argv[1];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "ovira-atdb: tools around the OVIRA final recompute backend.\n"
      "Read a parameters file, find, describe, check, lint and compare atomic databases\n"
      "(atdb.fits), lower one into the solver program, or run one fixed-state\n"
      "computation through the library's C interface.\n"
      "Exit status: 0 success, 1 failure (one line on stderr), 2 usage error."};
  // A run with no subcommand fails inside parse and exits with status 2.
  app.require_subcommand(1);
  app.set_version_flag(
      "-V,--version",
      [] {
        std::string text = "ovira-atdb " OVIRA_PACKAGE_VERSION "\n" + ovira_tool::about_text();
        text.pop_back();  // CLI11 ends the text itself
        return text;
      },
      "Print the package, ABI and cfitsio versions and the solver library loaded");
  // Passed to every command registration; main returns it after a successful parse, and it starts
  // at the success status 0.
  int exit_code = 0;
  ovira_tool::add_info_command(app, exit_code);
  ovira_tool::add_params_command(app, exit_code);
  ovira_tool::add_resolve_command(app, exit_code);
  ovira_tool::add_describe_command(app, exit_code);
  ovira_tool::add_check_command(app, exit_code);
  ovira_tool::add_diff_command(app, exit_code);
  ovira_tool::add_lint_command(app, exit_code);
  ovira_tool::add_lower_command(app, exit_code);
  ovira_tool::add_prepare_command(app, exit_code);
  ovira_tool::add_run_command(app, exit_code);
  ovira_tool::add_grid_command(app, exit_code);
  ovira_tool::add_synth_command(app, exit_code);
  ovira_tool::add_example_command(app, exit_code);
  // Checked before parsing, so a mistyped command gets this message and the usage status 2 instead
  // of CLI11's own error.
  if (const char* name = unknown_command(app, argc, argv)) {
    std::fprintf(stderr, "ovira-atdb: unknown command '%s' (see ovira-atdb --help)\n", name);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      // app.exit prints the help or version text, and finish_stdout gives the final status.
      app.exit(e);
      return ovira_tool::finish_stdout(0);
    }
    // Any other parse error, including a missing subcommand, is a usage error.
    std::fprintf(stderr, "ovira-atdb: %s (see --help)\n", e.what());
    return 2;
  }
  return exit_code;
}
