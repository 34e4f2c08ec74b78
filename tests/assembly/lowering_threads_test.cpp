// The lowering on a pool of threads gives the sequential program byte for
// byte, and the sequential first failure, for any number of threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "assembly/assembly_fixture.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/program_dump.hpp"
#include "support/env_guard.hpp"
#include "generate/synth_database.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::LoweringOptions;
using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

// The dump of the lowered program, or the failure's message.
std::string outcome(const std::filesystem::path& atdb, const ovira_atdb_runtime::ProductionParameters& params,
                    int threads) {
  // An explicit count goes through options.threads; the last test shows that a count of 0 falls
  // back to the environment.
  LoweringOptions options;
  options.threads = threads;
  std::string dump;
  // dump is assigned only when lowering and dumping both finish; if anything throws, failure
  // carries its message instead of kNoFailure.
  const std::string failure = failure_text<std::exception>(
      [&] { dump = ovira_atdb_runtime::program_dump_json(ovira_atdb_runtime::lower_atdb_in_memory(atdb, params, options)); });
  // The "failure: " prefix keeps failure texts apart from dumps, which begin with "{" as a later
  // check relies on.
  return failure == kNoFailure ? dump : "failure: " + failure;
}

void expect_same_for_every_thread_count(const std::filesystem::path& atdb,
                                        const ovira_atdb_runtime::ProductionParameters& params) {
  // The one-thread outcome is the reference, and 2 and 7 threads must reproduce it exactly,
  // whether it is a dump or a first failure.
  const std::string sequential = outcome(atdb, params, 1);
  for (const int threads : {2, 7}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string parallel = outcome(atdb, params, threads);
    // Sizes are compared first because they give a readable number; on a mismatch the full
    // comparison prints only the first 200 characters of the large dump.
    EXPECT_EQ(parallel.size(), sequential.size());
    EXPECT_TRUE(parallel == sequential) << parallel.substr(0, 200);
  }
}

ovira_atdb_runtime::ProductionParameters all_elements() {
  // Z 1 through 30, each with abundance 1/z, so every element gets a positive and distinct
  // abundance.
  static constexpr int kZ[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  std::map<std::int32_t, double> values;
  for (const int z : kZ) values[z] = 1.0 / z;
  return abundances(values);
}

TEST(LoweringThreads, SynthDatabasesOfBothLayoutsAndTheExample) {
  ovira_test::TempDir dir;
  const ovira_tool::SynthLayout layouts[] = {ovira_tool::SynthLayout::fixed, ovira_tool::SynthLayout::varlen};
  for (const auto layout : layouts) {
    ovira_tool::SynthOptions options;
    options.records = 30000;
    // Each layout gets its own seed and its own file, and both are written into the same temporary
    // directory.
    options.seed = layout == ovira_tool::SynthLayout::fixed ? 1 : 2;
    options.layout = layout;
    const auto path = dir.file(layout == ovira_tool::SynthLayout::fixed ? "fixed.fits" : "varlen.fits");
    ovira_tool::write_synth_database(path, options);
    SCOPED_TRACE(path.string());
    expect_same_for_every_thread_count(path, all_elements());
    // A few elements, so that the tasks outnumber neither threads nor elements.
    expect_same_for_every_thread_count(path, abundances({{2, 1.0}, {26, 1e-4}}));
  }
  // OVIRA_SOURCE_DIR is a compile-time definition naming the source tree, and its examples
  // directory supplies a third database together with its own parameters.
  const std::filesystem::path example = std::filesystem::path(OVIRA_SOURCE_DIR) / "examples";
  expect_same_for_every_thread_count(
      example / "atdb.fits", ovira_atdb_runtime::read_production_parameters((example / "params.json").string()));
}

TEST(LoweringThreads, FixtureDatabasesAndTheFirstFailureInElementOrder) {
  // Oxygen and neon lower; magnesium has an ion and no records, silicon no ion.
  auto records = oxygen({line(1, 2)}, {line(1, 2)});
  for (const auto& r : {element(10), ion(1), level(1, 0.0, 1.0, "1s"), level(2, 8.0, 3.0, "2p"), line(1, 2),
                        element(12), ion(1), level(1, 0.0, 1.0, "1s"), element(14)}) {
    records.push_back(r);
  }
  ovira_test::TempDir dir;
  const auto path = write_database(dir, records);
  // The sets are: two elements that lower; those two plus magnesium (no records) and silicon (no
  // ion); silicon listed before oxygen; and magnesium alone. std::map sorts by Z, so the listing
  // order in each set has no effect.
  const std::map<std::int32_t, double> cases[] = {
      {{8, 1.0}, {10, 0.5}}, {{8, 1.0}, {10, 0.5}, {12, 1.0}, {14, 1.0}}, {{14, 1.0}, {8, 1.0}}, {{12, 1.0}}};
  for (const auto& values : cases) expect_same_for_every_thread_count(path, abundances(values));
  EXPECT_EQ(outcome(path, abundances({{8, 1.0}, {10, 0.5}}), 7).rfind("{", 0), 0u);
  // Both magnesium and silicon fail, yet at 7 threads the reported message is magnesium's (Z=12),
  // the first failure in element order.
  EXPECT_EQ(outcome(path, abundances({{8, 1.0}, {10, 0.5}, {12, 1.0}, {14, 1.0}}), 7),
            "failure: no executable records for active Z=12");
  // A missing file fails when it is opened; only the message prefix is fixed.
  EXPECT_EQ(outcome(dir.file("missing.fits"), abundances({{8, 1.0}}), 7).rfind("failure: open atdb.fits: ", 0), 0u);
}

TEST(LoweringThreads, RecordFailuresWhileOtherElementsWriteTheirRecords) {
  // Each element writes its records into its own place while the others
  // lower theirs: a record that fails in a later element, or in several,
  // leaves the failure of the first in element order.
  const auto neon = [](int upper) {
    // Neon has local levels 1 and 2, and upper sets the target of its second line; the lines to
    // upper and from 2 to 1 vary what the record pass meets.
    return std::vector<FixtureRecord>{
        element(10),    ion(1),    level(1, 0.0, 1.0, "1s"), level(2, 8.0, 3.0, "2p"), line(1, 2),
        line(1, upper), line(2, 1)};
  };
  const struct {
    int oxygen_upper;
    int neon_upper;
  } cases[] = {{3, 9}, {9, 9}, {9, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("oxygen line to " + std::to_string(c.oxygen_upper) + ", neon to " + std::to_string(c.neon_upper));
    auto records = oxygen({line(1, 2), line(2, c.oxygen_upper)}, {line(1, 2)});
    for (const auto& r : neon(c.neon_upper)) records.push_back(r);
    ovira_test::TempDir dir;
    const auto path = write_database(dir, records);
    const auto params = abundances({{8, 1.0}, {10, 0.5}});
    // Every case must already fail with one thread, so the comparison that follows checks failure
    // text rather than a dump.
    EXPECT_EQ(outcome(path, params, 1).rfind("failure: ", 0), 0u);
    expect_same_for_every_thread_count(path, params);
  }
}

TEST(LoweringThreads, CountFromTheOptionElseFromTheEnvironment) {
  // The guard owns OVIRA_THREADS and starts it unset; each case below sets or unsets it through
  // the guard.
  const ovira_test::EnvGuard threads("OVIRA_THREADS", std::nullopt);
  // Only a plain positive decimal that fits sets the count; unset, empty, zero, negative, trailing
  // junk, a leading space and an overflowing value all give 1.
  const std::pair<const char*, int> cases[] = {{nullptr, 1}, {"", 1},   {"3", 3},  {"0", 1},
                                               {"-2", 1},    {"3x", 1}, {" 4", 1}, {"99999999999", 1}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text == nullptr ? "unset" : text);
    threads.set(text == nullptr ? std::nullopt : std::optional<std::string>(text));
    EXPECT_EQ(ovira_atdb_runtime::lowering_threads(0), expected);
    // A non-zero option always wins over any environment value.
    EXPECT_EQ(ovira_atdb_runtime::lowering_threads(5), 5);
  }
}

}  // namespace
}  // namespace assembly_test
