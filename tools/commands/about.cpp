/*
 * Finds out which solver library the dynamic loader resolved, by looking up known symbols with
 * dlsym across the loaded objects and asking dladdr which file holds one of them.
 * loaded_solver_library fills a SolverLibrary with that file's path, whether ovira_standin_reset
 * resolves, the optional label function, and the first unresolved name from kSolverFunctionNames.
 * about_text puts that together with the package, ABI, backend and cfitsio versions as key = value
 * lines.
 */
#include "about.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "ovira/final_recompute.h"
#include "solver_functions.hpp"
#include "writer/cfitsio_version.hpp"

namespace ovira_tool {
namespace {

// Checks the names in list order and returns the first one that does not resolve; an empty string
// means every name resolved.
std::string first_missing_function() {
  for (const char* name : kSolverFunctionNames) {
    if (dlsym(RTLD_DEFAULT, name) == nullptr) return name;
  }
  return {};
}

std::string solver_kind(const SolverLibrary& solver) {
  if (!solver.missing.empty()) return " (incompatible: no " + solver.missing + ")";
  return solver.standin ? " (bundled stand-in)" : " (package solver)";
}

}  // namespace

SolverLibrary loaded_solver_library() {
  SolverLibrary library;
  // Every solver library has this entry point; only the stand-in has its
  // test controls.
  void* entry = dlsym(RTLD_DEFAULT, "ovira_fixed_state_context_destroy");
  Dl_info info{};
  if (entry != nullptr && dladdr(entry, &info) != 0 && info.dli_fname != nullptr) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(info.dli_fname, error);
    // Keeps the loader's own path when canonicalising it fails.
    library.path = error ? std::string(info.dli_fname) : canonical.string();
  }
  library.standin = dlsym(RTLD_DEFAULT, "ovira_standin_reset") != nullptr;
  library.result_label = reinterpret_cast<ResultLabelFunction>(dlsym(RTLD_DEFAULT, "ovira_standin_result_label"));
  library.missing = first_missing_function();
  return library;
}

std::string about_text() {
  const SolverLibrary solver = loaded_solver_library();
  std::string text;
  text += "package_version = " OVIRA_PACKAGE_VERSION "\n";
  text += "abi_version = " + std::to_string(ovira_final_recompute_bridge_abi_version()) + "\n";
  text += std::string("backend_name = ") + ovira_final_recompute_bridge_backend_name() + "\n";
  text += "cfitsio_version = " + ovira_atdb_writer::cfitsio_version() + "\n";
  text +=
      "solver_library = " + (solver.path.empty() ? std::string("(unknown)") : solver.path) + solver_kind(solver) + "\n";
  return text;
}

}  // namespace ovira_tool
