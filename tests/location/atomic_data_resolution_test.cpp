/*
 * Tests how the atomic database and coheat file are located. From the parameters file's keys, its
 * directory, environment variables, an installation anchor, a source-tree path and the current
 * directory, resolve_atomic_data builds ordered candidate lists. Each is made absolute, normalised
 * and kept only once, and the first existing regular file wins, returned canonical.
 * atomic_database_sources gives the same places as written, with the step each came from. The
 * fixture clears every location variable and runs each test in a fresh temporary directory, so the
 * host's setup cannot leak in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ovira/atomic_data_resolution.hpp"
#include "support/atdb_fixture.hpp"
#include "support/env_guard.hpp"

namespace {

namespace fs = std::filesystem;
using ovira_atdb_runtime::format_search_candidates;
using ovira_atdb_runtime::resolve_atomic_data;
using ovira_test::EnvGuard;
using Paths = std::vector<fs::path>;

// Every variable that the resolution reads, cleared in SetUp.
const char* const kLocationVariables[] = {"OVIRA_ATOMIC_DB", "OVIRA_ATDB_FITS", "OVIRA_DATA",
                                          "TOLMEN",          "OVIRA_HOME",      "OVIRA_COHEAT"};

// Runs the test in a fresh current directory with no location variable set.
class AtomicDataResolution : public ::testing::Test {
 protected:
  // The guards are kept in env_ so they last the whole test. cwd_ is read back from current_path
  // rather than taken from dir_, so expected paths match what the resolver sees.
  void SetUp() override {
    for (const char* name : kLocationVariables) {
      env_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
    }
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    cwd_ = fs::current_path();
  }
  // Runs before the members are destroyed, so the working directory leaves the temporary directory
  // before it goes away.
  void TearDown() override { fs::current_path(old_cwd_); }

  // A later guard for a name already held is simply appended to env_.
  void set_env(const char* name, const std::string& value) { env_.push_back(std::make_unique<EnvGuard>(name, value)); }

  // Creates parent directories and writes one byte, giving a regular file that exists.
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  ovira_test::TempDir dir_;
  fs::path cwd_;
  fs::path old_cwd_;
  std::vector<std::unique_ptr<EnvGuard>> env_;
};

TEST_F(AtomicDataResolution, DefaultCandidatesWithAndWithoutAnchor) {
  const fs::path params = cwd_ / "runs" / "a" / "params.json";
  // The anchor inst/lib/bin/tool yields two installation places: inst/lib/data, next to the bin
  // directory, and inst/data, one level higher.
  const auto with_anchor = resolve_atomic_data(params, "", cwd_ / "inst" / "lib" / "bin" / "tool");
  EXPECT_EQ(with_anchor.atomic_database_candidates,
            (Paths{cwd_ / "runs/a/atdb.fits", cwd_ / "inst/lib/data/atdb.fits", cwd_ / "inst/data/atdb.fits",
                   cwd_ / "src/ovira_tools/ovira/data/atdb.fits", cwd_ / "atdb.fits"}));
  EXPECT_EQ(with_anchor.coheat_candidates,
            (Paths{cwd_ / "runs/a/coheat.dat", cwd_ / "inst/lib/data/coheat.dat", cwd_ / "inst/data/coheat.dat",
                   cwd_ / "src/ovira_tools/ovira/data/coheat.dat", cwd_ / "coheat.dat"}));
  EXPECT_TRUE(with_anchor.atomic_database.empty());
  EXPECT_TRUE(with_anchor.coheat_file.empty());

  // With no anchor both installation entries drop out and the other steps keep their order.
  const auto without_anchor = resolve_atomic_data(params, "", "");
  EXPECT_EQ(without_anchor.atomic_database_candidates,
            (Paths{cwd_ / "runs/a/atdb.fits", cwd_ / "src/ovira_tools/ovira/data/atdb.fits", cwd_ / "atdb.fits"}));
}

// In order: the keys atomic_database, atomic_db and atdb, relative ones against the parameters
// directory; that directory; OVIRA_ATOMIC_DB; and OVIRA_ATDB_FITS, relative against the cwd. Then
// OVIRA_DATA, TOLMEN under refdata and OVIRA_HOME under data, where "/e5/./sub/.." normalises to
// /e5. The installation, the source tree and the cwd come last.
TEST_F(AtomicDataResolution, FullSearchOrder) {
  set_env("OVIRA_ATOMIC_DB", "/e1/x.fits");
  set_env("OVIRA_ATDB_FITS", "rel/y.fits");
  set_env("OVIRA_DATA", "/e3");
  set_env("TOLMEN", "/e4/");
  set_env("OVIRA_HOME", "/e5/./sub/..");
  set_env("OVIRA_COHEAT", "/e6/c.dat");
  const std::string text = R"({"atomic_database": "/k1/a.fits", "atomic_db": "k2/../b.fits", "atdb": "c.fits",
                               "coheat_file": "/k4/d.dat", "coheat": "e.dat"})";
  const auto r = resolve_atomic_data("/runs/a/params.json", text, "/opt/ovira/bin/ovira-atdb");
  EXPECT_EQ(
      r.atomic_database_candidates,
      (Paths{"/k1/a.fits", "/runs/a/b.fits", "/runs/a/c.fits", "/runs/a/atdb.fits", "/e1/x.fits", cwd_ / "rel/y.fits",
             "/e3/atdb.fits", "/e4/refdata/atdb.fits", "/e5/data/atdb.fits", "/opt/ovira/data/atdb.fits",
             "/opt/data/atdb.fits", cwd_ / "src/ovira_tools/ovira/data/atdb.fits", cwd_ / "atdb.fits"}));
  // The coheat list uses the keys coheat_file and coheat and OVIRA_COHEAT in place of the two file
  // variables, and shares the directory steps.
  EXPECT_EQ(r.coheat_candidates,
            (Paths{"/k4/d.dat", "/runs/a/e.dat", "/runs/a/coheat.dat", "/e6/c.dat", "/e3/coheat.dat",
                   "/e4/refdata/coheat.dat", "/e5/data/coheat.dat", "/opt/ovira/data/coheat.dat",
                   "/opt/data/coheat.dat", cwd_ / "src/ovira_tools/ovira/data/coheat.dat", cwd_ / "coheat.dat"}));
}

TEST_F(AtomicDataResolution, SourcesNameEachPlaceAsWrittenWithItsStep) {
  using ovira_atdb_runtime::CandidateOrigin;
  set_env("OVIRA_ATDB_FITS", "rel/y.fits");
  set_env("TOLMEN", "/e4/");
  set_env("OVIRA_ATOMIC_DB", "");  // set but empty: names nothing
  const std::string text = R"({"atomic_db": "k2/../b.fits", "atdb": "/abs/c.fits", "atomic_database": 7})";
  // Paths are kept as written, "k2/../b.fits" and the installation's ".." included. The non-string
  // key value 7 and the empty OVIRA_ATOMIC_DB add no entry.
  const auto sources = ovira_atdb_runtime::atomic_database_sources("runs/params.json", text, "/opt/bin/tool");
  struct Expected {
    fs::path path;
    CandidateOrigin origin;
    std::string name;
  };
  const std::vector<Expected> expected{{"runs/k2/../b.fits", CandidateOrigin::parameters_key, "atomic_db"},
                                       {"/abs/c.fits", CandidateOrigin::parameters_key, "atdb"},
                                       {"runs/atdb.fits", CandidateOrigin::parameters_directory, ""},
                                       {"rel/y.fits", CandidateOrigin::environment_file, "OVIRA_ATDB_FITS"},
                                       {"/e4/refdata/atdb.fits", CandidateOrigin::environment_directory, "TOLMEN"},
                                       {"/opt/bin/../data/atdb.fits", CandidateOrigin::installation, ""},
                                       {"/opt/bin/../../data/atdb.fits", CandidateOrigin::installation, ""},
                                       {"src/ovira_tools/ovira/data/atdb.fits", CandidateOrigin::current_directory, ""},
                                       {"atdb.fits", CandidateOrigin::current_directory, ""}};
  ASSERT_EQ(sources.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sources[i].path, expected[i].path) << "source " << i;
    EXPECT_EQ(sources[i].rule.origin, expected[i].origin) << "source " << i;
    EXPECT_EQ(sources[i].rule.name, expected[i].name) << "source " << i;
  }
  // The resolved list is the same places, absolute and normalised.
  Paths normalised;
  for (const auto& source : sources) normalised.push_back(fs::absolute(source.path).lexically_normal());
  EXPECT_EQ(resolve_atomic_data("runs/params.json", text, "/opt/bin/tool").atomic_database_candidates, normalised);
}

// With params.json in the cwd, its directory's atdb.fits is the cwd's atdb.fits. It is kept at its
// first place and dropped at the end, so it comes before the source-tree path.
TEST_F(AtomicDataResolution, ParametersFileInCurrentDirectoryIsListedOnce) {
  const std::string text = R"({"atomic_database": "a.fits", "atomic_db": "b.fits", "atdb": "c.fits"})";
  const auto r = resolve_atomic_data("params.json", text, "");
  EXPECT_EQ(r.atomic_database_candidates, (Paths{cwd_ / "a.fits", cwd_ / "b.fits", cwd_ / "c.fits", cwd_ / "atdb.fits",
                                                 cwd_ / "src/ovira_tools/ovira/data/atdb.fits"}));
}

TEST_F(AtomicDataResolution, EmptyEnvironmentValues) {
  set_env("OVIRA_ATOMIC_DB", "");  // a whole path: contributes nothing
  set_env("OVIRA_DATA", "");       // a directory: the bare file name, made absolute
  const auto r = resolve_atomic_data("/runs/a/params.json", "", "");
  // The empty OVIRA_DATA gives cwd/atdb.fits in its own place, and the final cwd entry is dropped
  // as a repeat.
  EXPECT_EQ(r.atomic_database_candidates,
            (Paths{"/runs/a/atdb.fits", cwd_ / "atdb.fits", cwd_ / "src/ovira_tools/ovira/data/atdb.fits"}));
}

TEST_F(AtomicDataResolution, FirstExistingRegularFileWins) {
  touch(cwd_ / "keyed" / "atdb.fits");
  touch(cwd_ / "env" / "atdb.fits");
  touch(cwd_ / "coheat.dat");
  set_env("OVIRA_DATA", (cwd_ / "env").string());
  const fs::path params = cwd_ / "params.json";

  // The keyed file wins over the environment's. coheat.dat is found only at the last step, in the
  // cwd.
  auto r = resolve_atomic_data(params, R"({"atomic_database": "keyed/atdb.fits"})", "");
  EXPECT_EQ(r.atomic_database, fs::canonical(cwd_ / "keyed" / "atdb.fits"));
  EXPECT_EQ(r.coheat_file, fs::canonical(cwd_ / "coheat.dat"));

  // A directory of the keyed name does not count; the search goes on.
  fs::create_directories(cwd_ / "keyed" / "dir.fits");
  r = resolve_atomic_data(params, R"({"atomic_database": "keyed/dir.fits"})", "");
  EXPECT_EQ(r.atomic_database, fs::canonical(cwd_ / "env" / "atdb.fits"));
}

// A link to an existing file resolves to the canonical target. A link to a missing file is treated
// as absent.
TEST_F(AtomicDataResolution, SymbolicLinkResolvesToItsTarget) {
  touch(cwd_ / "store" / "real.fits");
  fs::create_directories(cwd_ / "links");
  fs::create_symlink("../store/real.fits", cwd_ / "links" / "atdb.fits");
  fs::create_symlink("../store/missing.fits", cwd_ / "links" / "coheat.dat");
  const auto r = resolve_atomic_data(cwd_ / "links" / "params.json", "", "");
  EXPECT_EQ(r.atomic_database, fs::canonical(cwd_ / "store" / "real.fits"));
  EXPECT_TRUE(r.coheat_file.empty());  // a dangling link is skipped
}

// Entries are joined with ';' and no separator trails. An empty path stays an empty field, so
// "/a;;/c" keeps three places.
TEST(FormatSearchCandidates, JoinsWithSemicolons) {
  EXPECT_EQ(format_search_candidates({}), "");
  EXPECT_EQ(format_search_candidates({"/a/atdb.fits"}), "/a/atdb.fits");
  EXPECT_EQ(format_search_candidates({"/a/atdb.fits", "/b/atdb.fits"}), "/a/atdb.fits;/b/atdb.fits");
  EXPECT_EQ(format_search_candidates({"/a", "", "/c"}), "/a;;/c");
}

}  // namespace
