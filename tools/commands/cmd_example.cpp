// ovira-atdb example: write the bundled synthetic example database and its
// parameters file.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "commands.hpp"
#include "generate/example_database.hpp"
#include "tool_output.hpp"

namespace ovira_tool {

void add_example_command(CLI::App& app, int& exit_code) {
  // The directory lives in a shared_ptr owned by the callback. It defaults to "examples", relative
  // to the working directory.
  auto dir = std::make_shared<std::string>("examples");
  auto* cmd = app.add_subcommand("example", "Write the synthetic example atdb.fits and params.json.");
  cmd->add_option("--out", *dir, "directory to write into (default: examples)");
  cmd->callback([dir, &exit_code] {
    try {
      write_example(*dir);
      std::printf("wrote %s/atdb.fits and %s/params.json\n", dir->c_str(), dir->c_str());
      exit_code = finish_stdout(0);
    } catch (const std::exception& e) {
      // Any write error is reported with the directory name, and the status is 1.
      report_error(*dir + ": " + e.what());
      exit_code = 1;
    }
  });
}

}  // namespace ovira_tool
