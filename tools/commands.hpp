// Subcommands of ovira-atdb; each lives in its own source file.
#pragma once

#include <CLI/CLI.hpp>

namespace ovira_tool {

// Each adds its subcommand to app; the callback sets exit_code.
void add_info_command(CLI::App& app, int& exit_code);
void add_params_command(CLI::App& app, int& exit_code);
void add_resolve_command(CLI::App& app, int& exit_code);
void add_describe_command(CLI::App& app, int& exit_code);
void add_check_command(CLI::App& app, int& exit_code);
void add_diff_command(CLI::App& app, int& exit_code);
void add_lint_command(CLI::App& app, int& exit_code);
void add_lower_command(CLI::App& app, int& exit_code);
void add_prepare_command(CLI::App& app, int& exit_code);
void add_run_command(CLI::App& app, int& exit_code);
void add_grid_command(CLI::App& app, int& exit_code);
void add_synth_command(CLI::App& app, int& exit_code);
void add_example_command(CLI::App& app, int& exit_code);

}  // namespace ovira_tool
