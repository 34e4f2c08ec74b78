#include "thread_option.hpp"

#include <cstdlib>
#include <thread>

#include "ovira/lowering.hpp"

namespace ovira_tool {

void add_threads_option(CLI::App* cmd, int& threads) {
  cmd->add_option("--threads", threads,
                  "threads of the lowering (default: OVIRA_THREADS, else all cores); the result does not depend on it")
      ->check(CLI::PositiveNumber);
}

int command_threads(int option) {
  if (option > 0) return option;
  if (std::getenv("OVIRA_THREADS") != nullptr) return ovira_atdb_runtime::lowering_threads(0);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace ovira_tool
