/*
 * Picks the one atdb.fits path that the commands share, in a fixed order: a name given on the
 * command line, then the first library source that comes from a parameters-file key or a file
 * variable, then the library's search, then the bundled example beside the anchor. A named path is
 * checked with stat and either returned or rejected with an error that names its source, so it
 * never falls through to a later step. When the search finds nothing, search_obstacle tells an
 * unreadable place apart from a missing one before the bundled example is tried. choose_database
 * runs this anchored at the running executable and turns "not found" into an exception. The help
 * texts are built from the same library rules, so they list the names the search really reads.
 */
#include "database_choice.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ovira/atomic_data_resolution.hpp"
#include "ovira/file_kind.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;
using ovira_atdb_runtime::CandidateOrigin;

// Serves both as the source text and as the marker choose_database compares against to announce
// the fallback.
constexpr const char* kBundledExample = "the bundled synthetic example";

// The error_code overload makes an unreadable path count as "not a file" instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The example shipped with the tool: installed beside it, else in the source
// checkout seen from the build tree; both places relative to the executable
// (the install rules set them). Never looked up under the current directory.
std::vector<fs::path> bundled_example_candidates(const fs::path& executable) {
  // Without an anchor there are no candidates, so step 4 is skipped entirely.
  if (executable.empty()) return {};
  const auto dir = executable.parent_path();
  return {(dir / OVIRA_INSTALLED_EXAMPLES / "atdb.fits").lexically_normal(),
          (dir / OVIRA_CHECKOUT_EXAMPLES / "atdb.fits").lexically_normal()};
}

DatabaseChoice named_file(const fs::path& path, const std::string& source) {
  // stat follows symlinks, so a link to a regular file is accepted. ENOENT or ENOTDIR means "does
  // not exist", any other errno reports strerror, and an existing non-regular file is described by
  // file_kind.
  const std::string named = "atdb.fits " + message_text(path.string()) + " named by " + source;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // errno is saved before the string building below, which could change it.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) throw std::runtime_error(named + " does not exist");
    throw std::runtime_error(named + " cannot be read: " + std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error(named + " is " + ovira_atdb_runtime::file_kind(status.st_mode) + ", not a regular file");
  }
  return {path, source, {}};
}

// Why the search could not look everywhere it names: the current directory
// (which anchors relative places) cannot be found, or a place cannot be
// looked at for a reason other than its absence. Empty when it looked
// everywhere.
std::string search_obstacle(const std::vector<fs::path>& searched) {
  std::error_code error;
  (void)fs::current_path(error);
  if (error) return "the current directory: " + error.message();
  for (const auto& candidate : searched) {
    struct stat status {};
    // Absence of a place is expected and ignored; only another failure, such as a denied
    // permission, stops the search with its reason.
    if (::stat(candidate.c_str(), &status) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return candidate.string() + ": " + std::strerror(errno);
    }
  }
  return {};
}

}  // namespace

// Reads the Linux /proc link, so on failure or elsewhere the result is empty and nothing is
// anchored.
fs::path own_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : path;
}

DatabaseChoice find_database(const fs::path& named, const ovira_atdb_runtime::ProductionParameters& params,
                             const fs::path& anchor) {
  // A command-line name is checked and returned, or rejected, without consulting any other step.
  if (!named.empty()) return named_file(named, "the command line");

  // A place named by a key or a file variable is the choice; the other
  // steps are the search's.
  for (const auto& source :
       ovira_atdb_runtime::atomic_database_sources(params.parameters_file, params.parameters_text, anchor)) {
    // The first key or file-variable source decides, even if its file is missing. Sources of other
    // origins are skipped here and left to the search.
    if (source.rule.origin == CandidateOrigin::parameters_key) {
      return named_file(source.path,
                        std::string("key \"") + source.rule.name + "\" of " + params.parameters_file.string());
    }
    if (source.rule.origin == CandidateOrigin::environment_file) {
      return named_file(source.path, std::string("$") + source.rule.name);
    }
  }

  const auto resolved = ovira_atdb_runtime::resolve_atomic_data(params.parameters_file, params.parameters_text, anchor);
  DatabaseChoice choice{resolved.atomic_database, "the search", resolved.atomic_database_candidates};
  if (!choice.path.empty()) return choice;
  // Reached only when the search found nothing. An obstacle raises an error instead of quietly
  // falling back to the bundled example.
  if (const std::string obstacle = search_obstacle(choice.searched); !obstacle.empty()) {
    throw std::runtime_error("cannot search for atdb.fits: " + obstacle);
  }
  for (const auto& candidate : bundled_example_candidates(anchor)) {
    if (is_file(candidate)) return {candidate, kBundledExample, choice.searched};
    // A bundled candidate that is not a file is appended to the list, so the not-found text lists
    // it too.
    choice.searched.push_back(candidate);
  }
  // A choice that found nothing carries no source, which resolve prints as "(none)".
  choice.source.clear();
  return choice;
}

fs::path choose_database(const fs::path& named, const ovira_atdb_runtime::ProductionParameters& params) {
  const auto choice = find_database(named, params, own_executable());
  if (choice.path.empty()) throw std::runtime_error(not_found_text(choice));
  // Detected by comparing the source text, so the constant must stay the only producer of that
  // string.
  if (choice.source == kBundledExample) {
    std::fprintf(stderr, "ovira-atdb: no atdb.fits named or found; using the bundled synthetic example %s\n",
                 choice.path.string().c_str());
  }
  return choice.path;
}

std::string not_found_text(const DatabaseChoice& choice) {
  return "atdb.fits not found; searched: " + ovira_atdb_runtime::format_search_candidates(choice.searched);
}

std::string database_search_help() {
  const auto rules = ovira_atdb_runtime::atomic_database_rules();
  return "The database, first match wins: the ATDB argument; the parameters-file keys\n" +
         rule_names(CandidateOrigin::parameters_key, rules) + " (relative to the file's directory);\n" +
         rule_names(CandidateOrigin::environment_file, rules) + "; then an existing atdb.fits in the parameters\n" +
         "file's directory, " + rule_names(CandidateOrigin::environment_directory, rules) +
         ", ../data/ and\n"
         "../../data/ next to this executable, src/ovira_tools/ovira/data/, the current\n"
         "directory; last the bundled synthetic example (said on stderr). A database\n"
         "named by a key or variable must exist: no fallback past it.";
}

// Keeps only the rules of the requested origin, in their given order. Other origins print as a
// directory variable: for a rule named TOLMEN with place "refdata/atdb.fits", the result is
// "$TOLMEN/refdata/". A place without a directory gives just "$NAME/".
std::string rule_names(CandidateOrigin origin, std::span<const ovira_atdb_runtime::CandidateRule> rules) {
  std::string names;
  for (const auto& rule : rules) {
    if (rule.origin != origin) continue;
    if (!names.empty()) names += ", ";
    switch (origin) {
      case CandidateOrigin::parameters_key:
        names += std::string("\"") + rule.name + "\"";
        break;
      case CandidateOrigin::environment_file:
        names += std::string("$") + rule.name;
        break;
      default: {
        const fs::path directory = fs::path(rule.place).parent_path();
        names += "$" + std::string(rule.name) + "/" + (directory.empty() ? "" : directory.string() + "/");
      }
    }
  }
  return names;
}

}  // namespace ovira_tool
