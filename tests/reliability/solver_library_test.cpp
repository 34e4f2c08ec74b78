// A solver library that lacks one of its fourteen functions, loaded in place
// of the package's: the tool names it as incompatible and a run fails with
// one line naming the missing function, instead of the loader ending the
// process mid-run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/solver_functions.hpp"
#include "local_zone_interface/local_zone_interface.h"
#include "support/tool_process.hpp"

namespace reliability_test {
namespace {

using ovira_test::run_tool;

constexpr char kMissing[] = "ovira_fixed_state_run_with_source_workspaces_v1";

ovira_test::ToolRunOptions with_incomplete_solver() {
  ovira_test::ToolRunOptions options;
  options.set = {std::string("LD_LIBRARY_PATH=") + OVIRA_INCOMPLETE_SOLVER_DIR};
  return options;
}

TEST(IncompleteSolverLibrary, InfoSaysIncompatible) {
  const auto info = run_tool({"info"}, with_incomplete_solver());
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find(std::string(OVIRA_INCOMPLETE_SOLVER_DIR) + "/libovira_local_zone.so.1 (incompatible: no " +
                          kMissing + ")\n"),
            std::string::npos)
      << info.out;
}

TEST(IncompleteSolverLibrary, RunFailsWithOneLineNamingTheFunction) {
  const auto run = run_tool({"run", ovira_test::example("atdb.fits"), "--params", ovira_test::example("params.json")},
                            with_incomplete_solver());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("incompatible solver library " + std::string(OVIRA_INCOMPLETE_SOLVER_DIR) +
                         "/libovira_local_zone.so.1: no " + kMissing + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("symbol lookup error"), std::string::npos) << run.err;
}

// The tool keeps the names apart from the declarations: a function added to
// or renamed in the interface must reach its list too.
TEST(IncompleteSolverLibrary, TheToolLooksUpEveryFunctionOfTheInterface) {
#define OVIRA_SOLVER_FUNCTION_NAME(name) #name,
  const std::vector<std::string> interface_names{OVIRA_LOCAL_ZONE_FUNCTIONS(OVIRA_SOLVER_FUNCTION_NAME)};
#undef OVIRA_SOLVER_FUNCTION_NAME
  const std::vector<std::string> tool_names(ovira_tool::kSolverFunctionNames.begin(),
                                            ovira_tool::kSolverFunctionNames.end());
  EXPECT_EQ(tool_names, interface_names);
}

}  // namespace
}  // namespace reliability_test
