// ovira-atdb prepare: lower an atomic database for a parameters file once and
// write the program as an image that any process opens without lowering.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "database_choice.hpp"
#include "lowering_failure.hpp"
#include "ovira/output_file.hpp"
#include "ovira/prepared_program.hpp"
#include "params_report.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"

namespace ovira_tool {
namespace {

// Filled by the parser. cache is passed on to prepare_program, and threads goes through
// command_threads.
struct PrepareOptions {
  std::string atdb;
  std::string params;
  std::string out;
  std::string cache;
  bool strict = false;
  int threads = 0;
};

// Refuses --out before the lowering when the image could not be written
// there; the library checks again when it writes.
void check_output(const std::string& out, const std::vector<ovira_atdb_runtime::OutputInput>& inputs) {
  // output_target is called only for its checks, and its result is discarded. inputs are the
  // labelled paths that --out must not name.
  try {
    (void)ovira_atdb_runtime::output_target(out, inputs);
  } catch (const std::runtime_error& e) {
    // Only runtime_error is caught and relabelled with the option; any other exception reaches
    // prepare_image's outer catch unchanged.
    throw std::runtime_error("--out " + out + ": " + e.what());
  }
}

// Lowers (or finds in the cache) and saves; the failure line of a lowering
// names the element and ion as `lower` does.
int prepare_image(const PrepareOptions& options) {
  // The order matters: warnings, parameters, database choice, then the --out check before any
  // lowering. A bad target therefore fails before any time is spent lowering.
  try {
    warn_about_parameters(options.params, options.strict);
    const auto params = load_parameters(options.params);
    const std::string atdb = choose_database(options.atdb, params).string();
    check_output(options.out, {{"database", atdb}, {"parameters file", options.params}});
    std::unique_ptr<ovira_atdb_runtime::PreparedProgram> program;
    // Only failures of the lowering or the cache lookup get the element-and-ion explanation.
    // Errors from saving or printing reach the outer catch.
    try {
      program = std::make_unique<ovira_atdb_runtime::PreparedProgram>(
          prepare_program(atdb, params, command_threads(options.threads, atdb), options.cache));
    } catch (const std::exception& e) {
      report_error(atdb + ": " + explain_lowering_failure(atdb, params.physical_abundances, e.what()));
      return finish_stdout(1);
    }
    // The image is written before the summary, so the summary reports an image already saved.
    program->save(options.out);
    const auto sizes = program->sizes();
    // The "rows" count is the program's population capacity.
    std::printf("program image %s\ndatabase      %s\nrows %llu, elements %llu\n", options.out.c_str(), atdb.c_str(),
                static_cast<unsigned long long>(sizes.population_capacity),
                static_cast<unsigned long long>(sizes.element_count));
    return finish_stdout(0);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

}  // namespace

void add_prepare_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<PrepareOptions>();
  // database_search_help() is appended to the description, as lower does, because the database
  // argument may be left out.
  auto* cmd = app.add_subcommand("prepare",
                                 "Lower an atomic database for the abundances of a parameters file and write the\n"
                                 "program as an image file. Any process opens the image without lowering (the C entry\n"
                                 "ovira_final_recompute_open_program_v1, Python ovira_bridge.open_program), and the\n"
                                 "processes of one node share its pages. A run on the image checks that its database\n"
                                 "has the size and content hash of the one prepared.\n" +
                                     database_search_help());
  cmd->add_option("atdb", options->atdb, "atdb.fits to lower (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (abundances)")->required();
  cmd->add_option("--out", options->out, "the image file to write (replaced atomically; a symbolic link keeps pointing at it;\n"
                  "never the database, the parameters file, a directory, device or FIFO)")->required();
  cmd->add_option("--cache", options->cache,
                  "program cache directory: take the program from its image there, or lower it and\n"
                  "add it (as OVIRA_PROGRAM_CACHE does for the library's prepare)");
  add_threads_option(cmd, options->threads);
  add_strict_option(cmd, options->strict);
  cmd->callback([options, &exit_code] { exit_code = prepare_image(*options); });
}

}  // namespace ovira_tool
