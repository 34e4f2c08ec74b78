// ovira-atdb diff through the built tool: one planted change of each kind of
// program entry, field and payload position is reported by name; equal files
// report nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/tool_process.hpp"
#include "writer/fits_file_edits.hpp"

namespace tool_test {
namespace {

using nlohmann::json;
using ovira_test::element;
using ovira_test::example;
using ovira_test::FixtureRecord;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::record;
using ovira_test::run_tool;

// Fe XVII with three labelled levels, a continuum, a line at 15.01 Å
// (2p6 - 3d) and a collision record, in the order the pointer table wants;
// positions of the records below.
constexpr std::size_t kLowerLevel = 2, kUpperLevel = 4, kContinuum = 5, kLine = 6, kCollision = 7, kPair = 8;

std::vector<FixtureRecord> iron() {
  return {element(26),
          ion(17),
          level(1, 0.0, 1.0, "2p6", 0.0, 1266.0, 1),
          level(2, 725.0, 3.0, "3s", 0.0, 1266.0, 2),
          level(3, 825.8, 5.0, "3d", 0.0, 1266.0, 3),
          record(49, 7, {1, 0, 1, 0}, {10.0, 0.5, 20.0, 0.25}),
          record(50, 4, {1, 3}, {15.01, 0.0, 2.3e12}),
          record(60, 20, {2, 1}, {1.0, 2.0, 3.0}),
          record(51, 20, {7, 2, 1})};
}

// A named edit to a program fixture, paired with the report line it must produce.
struct Planted {
  // Label passed to SCOPED_TRACE so a failing case can be identified.
  const char* what;
  // Mutates B's records in place before they are written.
  std::function<void(std::vector<FixtureRecord>&)> change;
  const char* reported;  // one line of the report
};

// The exit status and standard output of diff A B with the options.
std::string diff_of(const std::vector<FixtureRecord>& a, const std::vector<FixtureRecord>& b,
                    std::vector<std::string> extra = {"--max", "0"}) {
  // Both files live in a fresh temporary directory for each call, so runs never share inputs.
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), a);
  ovira_test::write_atdb(dir.file("b.fits"), b);
  std::vector<std::string> arguments{"diff", dir.file("a.fits").string(), dir.file("b.fits").string()};
  // Options go after the two paths; the default --max 0 still lets every planted line in the cases
  // below be found.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const auto result = run_tool(arguments);
  EXPECT_EQ(result.err, "");
  // The exit status is prefixed to stdout, so one string comparison checks both. It also means the
  // first report line is preceded by a newline like every other line.
  return std::to_string(result.exit_code) + "\n" + result.out;
}

TEST(ToolDiff, EveryPlantedChangeIsReportedByName) {
  const Planted cases[] = {
      {"level energy", [](auto& r) { r[kUpperLevel].reals[0] = 826.0; },
       "Fe XVII level 3d: energy 825.8 → 826 (+0.024 %)"},
      {"level weight", [](auto& r) { r[kLowerLevel].reals[1] = 2.0; }, "Fe XVII level 2p6: weight 1 → 2 (+100.0 %)"},
      {"level label", [](auto& r) { r[kUpperLevel].chars = "3d5"; }, "Fe XVII level 3d: removed"},
      {"line rate", [](auto& r) { r[kLine].reals[2] = 2.323e12; },
       "Fe XVII line 15.01 Å (2p6 – 3d): rate 2.3e+12 → 2.323e+12 (+1.0 %)"},
      {"line payload", [](auto& r) { r[kLine].reals[0] = 15.02; },
       "Fe XVII record of data type 50, rate type 4 (2p6 – 3d), line 15.01 Å: reals[2] 15.01 → 15.02 (+0.067 %)"},
      {"collision payload", [](auto& r) { r[kCollision].reals[2] = 6.0; },
       "Fe XVII record of data type 60, rate type 20 (2p6 – 3s): reals[2] 3 → 6 (+100.0 %)"},
      {"payload length", [](auto& r) { r[kCollision].reals.push_back(4.0); },
       "Fe XVII record of data type 60, rate type 20 (2p6 – 3s): reals[3] 4 added"},
      {"integer payload", [](auto& r) { r[kPair].ints[0] = 8; },
       "Fe XVII record of data type 51, rate type 20 (2p6 – 3s): integers[0] 7 → 8"},
      {"continuum threshold", [](auto& r) { r[kLowerLevel].reals[3] = 1300.0; },
       "Fe XVII continuum of 2p6 (rate type 7): threshold 1266 → 1300 (+2.7 %)"},
      {"record added",
       [](auto& r) {
         // The added record points at levels 3 and 2, giving a pair (3s – 3d) that no existing
         // record uses.
         r.push_back(record(60, 20, {3, 2}, {1.0, 2.0, 3.0}));
       },
       "Fe XVII record of data type 60, rate type 20 (3s – 3d): added"},
      {"record removed", [](auto& r) { r.erase(r.begin() + kCollision); },
       "Fe XVII record of data type 60, rate type 20 (2p6 – 3s): removed"},
      {"element added",
       [](auto& r) {
         // Oxygen exists only in B, so it is reported at element level rather than per entry.
         for (const auto& o : {element(8), ion(1), level(1, 0.0, 1.0, "1s"), record(30, 5, {1})}) r.push_back(o);
       },
       "O element: added (only in B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt for every case so that earlier edits do not carry over.
    auto changed = iron();
    c.change(changed);
    const std::string report = diff_of(iron(), changed);
    // Exit status 1 means the files differ.
    EXPECT_EQ(report.substr(0, 2), "1\n") << report;
    // Wrapping the expected text in newlines forces it to match a whole report line, not a prefix
    // or suffix of a longer line.
    EXPECT_NE(report.find(std::string("\n") + c.reported + "\n"), std::string::npos) << report;
  }
}

// With rtol and atol both at 0, any change counts. Later calls loosen one tolerance at a time.
TEST(ToolDiff, EqualFilesAndTolerances) {
  const std::string equal = diff_of(iron(), iron());
  EXPECT_EQ(equal.substr(0, 2), "0\n");
  EXPECT_NE(equal.find("\n0 differences (rtol 0, atol 0)\n"), std::string::npos) << equal;

  // The rate scaled by 1.01 and a collision value doubled, as counted per kind.
  auto changed = iron();
  changed[kLine].reals[2] *= 1.01;
  // The collision value reals[1] goes from 2 to 4.
  changed[kCollision].reals[1] *= 2.0;
  const std::string counted = diff_of(iron(), changed);
  // The third count is 1 for lines and 2 for records, so the line's rate edit also counts under
  // records, alongside the collision.
  EXPECT_NE(counted.find("\nFe       lines           0       0       1\n"), std::string::npos) << counted;
  EXPECT_NE(counted.find("\nFe       records         0       0       2\n"), std::string::npos) << counted;
  // |a - b| <= atol + rtol |b|: 1 % passes rtol 0.02 but not the doubling.
  const std::string loose = diff_of(iron(), changed, {"--rtol", "0.02"});
  // The rate moves by 2.3e10, while 0.02 × 2.323e12 ≈ 4.6e10, so it is within tolerance and not
  // listed. The doubling gives |2 − 4| = 2 > 0.02 × 4, so it is still listed.
  EXPECT_EQ(loose.find("rate 2.3e+12"), std::string::npos) << loose;
  EXPECT_NE(loose.find("reals[1] 2 → 4"), std::string::npos) << loose;
  // With atol 3, |2 − 4| = 2 ≤ 3, so the doubled value is no longer reported.
  EXPECT_EQ(diff_of(iron(), changed, {"--atol", "3"}).find("reals[1]"), std::string::npos);
  // -q leaves only the exit status; stdout is empty.
  EXPECT_EQ(diff_of(iron(), changed, {"-q"}), "1\n");
  const std::string bounded = diff_of(iron(), changed, {"--max", "1"});
  // Two differences with --max 1 leave one unlisted, which is summarised by the trailer.
  EXPECT_NE(bounded.find(" more (see --max)\n"), std::string::npos) << bounded;
}

TEST(ToolDiff, JsonListsCountsAndChanges) {
  auto changed = iron();
  // Weight 5 → 7 is +40.0 %, and it should appear as the only changed level.
  changed[kUpperLevel].reals[1] = 7.0;
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), iron());
  ovira_test::write_atdb(dir.file("b.fits"), changed);
  const auto result = run_tool({"diff", dir.file("a.fits").string(), dir.file("b.fits").string(), "--json"});
  // ASSERT stops the test before json::parse runs on output that failed.
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const auto report = json::parse(result.out);
  EXPECT_EQ(report["equal"], false);
  ASSERT_EQ(report["elements"].size(), 1u);
  EXPECT_EQ(report["elements"][0]["symbol"], "Fe");
  EXPECT_EQ(report["elements"][0]["counts"]["levels"]["changed"], 1);
  const auto& changes = report["elements"][0]["changes"];
  EXPECT_NE(std::find(changes.begin(), changes.end(), "Fe XVII level 3d: weight 5 → 7 (+40.0 %)"), changes.end())
      << changes;
}

TEST(ToolDiff, TroubleIsExitTwo) {
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), iron());
  // A missing file is exit 2 with nothing on stdout. The message on stderr starts with the tool
  // name and the failing path; rfind at 0 checks for that prefix.
  const auto missing = run_tool({"diff", dir.file("a.fits").string(), dir.file("missing.fits").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("ovira-atdb: " + dir.file("missing.fits").string() + ": ", 0), 0u) << missing.err;
  // Only one file given.
  EXPECT_EQ(run_tool({"diff", dir.file("a.fits").string()}).exit_code, 2);
  // A negative tolerance is rejected.
  EXPECT_EQ(run_tool({"diff", dir.file("a.fits").string(), dir.file("a.fits").string(), "--rtol", "-1"}).exit_code, 2);
}

TEST(ToolDiff, SavedDumpAgainstItsDatabase) {
  ovira_test::TempDir dir;
  // Lowers the example database under the example parameters and saves the JSON dump as A.
  const auto dump = run_tool({"lower", example("atdb.fits"), "--params", example("params.json"), "--json"});
  ASSERT_EQ(dump.exit_code, 0);
  std::ofstream(dir.file("dump.json")) << dump.out;
  const auto same =
      run_tool({"diff", dir.file("dump.json").string(), example("atdb.fits"), "--params", example("params.json")});
  // Compared under the same parameters, the dump and its source database must be equal.
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  // Every element present against the parameters file's five.
  const auto more = run_tool({"diff", dir.file("dump.json").string(), example("atdb.fits")});
  EXPECT_EQ(more.exit_code, 1);
  EXPECT_NE(more.out.find("\nN element: added (only in B)\n"), std::string::npos) << more.out;
}

// diff --tables reads the four FITS tables whole, so it finds what the
// lowering never reads: records of elements no parameters file switches on,
// columns past the first, header counts.
struct PlantedTable {
  const char* what;
  std::function<void(std::vector<FixtureRecord>&)> change;
  // Called on B's path once the file is written; it may be empty.
  std::function<void(const std::filesystem::path&)> edit;  // of B once written; may be empty
  const char* reported;
};

// Fe XVII, then O I with one rate record.
std::vector<FixtureRecord> iron_and_oxygen() {
  // Oxygen is appended after iron, so every iron index constant still refers to the same record.
  auto r = iron();
  for (const auto& o : {element(8), ion(1), level(1, 0.0, 1.0, "1s"), record(30, 5, {1}, {3.0})}) r.push_back(o);
  return r;
}

// A is always iron_and_oxygen. Only B's records vary, and either file can be edited after it is
// written.
std::string table_diff_of(const std::vector<FixtureRecord>& b_records,
                          const std::function<void(const std::filesystem::path&)>& edit_a,
                          const std::function<void(const std::filesystem::path&)>& edit_b,
                          std::vector<std::string> extra = {"--max", "0"}) {
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), iron_and_oxygen());
  ovira_test::write_atdb(dir.file("b.fits"), b_records);
  if (edit_a) edit_a(dir.file("a.fits"));
  if (edit_b) edit_b(dir.file("b.fits"));
  std::vector<std::string> arguments{"diff", "--tables", dir.file("a.fits").string(), dir.file("b.fits").string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const auto result = run_tool(arguments);
  EXPECT_EQ(result.err, "");
  return std::to_string(result.exit_code) + "\n" + result.out;
}

TEST(ToolTableDiff, EveryPlantedTableChangeIsReported) {
  const auto extra_column = [](const std::vector<double>& values) {
    return [values](const std::filesystem::path& file) {
      // Appends a column named EXTRA to table 3; the expected lines below show it landing in
      // REALS.
      ovira_atdb_writer::append_double_column(file, 3, "EXTRA", values);
    };
  };
  // The row numbers match one REALS row per real value, 1-based, in record order. That gives four
  // rows per level, four for the continuum, then the line's 15.01, 0 and rate at rows 17–19, the
  // collision at 20–22, oxygen's level at 23–26 and its rate value at 27.
  const PlantedTable cases[] = {
      {"record of an element no parameters file names", [](auto& r) { r.back().reals[0] = 9.0; }, nullptr,
       "REALS column 1 (REAL) row 27 [1]: 3 → 9 (+200.0 %)"},
      {"column the lowering does not read", nullptr, extra_column({1.0, 2.5}), "REALS: columns 1 → 2"},
      {"pointer slot", [](auto& r) { r[kLine].record_word = 5; }, nullptr,
       "POINTERS column 1 (POINTER) row 61 [1]: 0 → 5"},
      {"record count", [](auto& r) { r.push_back(record(0, 0)); }, nullptr, "POINTERS: LENGTH 13 → 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = iron_and_oxygen();
    if (c.change) c.change(changed);
    const std::string report = table_diff_of(changed, nullptr, c.edit);
    EXPECT_EQ(report.substr(0, 2), "1\n") << report;
    EXPECT_NE(report.find(std::string("\n") + c.reported + "\n"), std::string::npos) << report;
  }
  // The program diff of the iron alone does not see the oxygen record.
  {
    ovira_test::TempDir dir;
    auto changed = iron_and_oxygen();
    changed.back().reals[0] = 9.0;
    ovira_test::write_atdb(dir.file("a.fits"), iron_and_oxygen());
    ovira_test::write_atdb(dir.file("b.fits"), changed);
    // Builds 25 "0," entries and then 1e-5, so only the 26th abundance is nonzero. That is iron,
    // and oxygen is never lowered.
    std::string abundances(25 * 2, ' ');
    for (std::size_t k = 0; k < 25; ++k) abundances[2 * k] = '0', abundances[2 * k + 1] = ',';
    std::ofstream(dir.file("iron.json")) << "{\"physical_abundances\": [" << abundances << "1e-5]}";
    const auto program = run_tool(
        {"diff", dir.file("a.fits").string(), dir.file("b.fits").string(), "--params", dir.file("iron.json").string()});
    // The oxygen edit is invisible to the program diff, so it exits 0.
    EXPECT_EQ(program.exit_code, 0) << program.out << program.err;
  }
  // A value of a column the lowering does not read, in both files (the
  // fixtures write one value per row).
  const std::string unread = table_diff_of(
      iron_and_oxygen(),
      [&](const auto& file) {
        // A's extra column holds 1 and 2. B's holds 1 and 2.5, so only row 2 differs: 2 → 2.5 is
        // +25.0 %.
        extra_column({1.0, 2.0})(file);
      },
      [&](const auto& file) {
        extra_column({1.0, 2.5})(file);
      });
  EXPECT_NE(unread.find("\nREALS column 2 (EXTRA) row 2 [1]: 2 → 2.5 (+25.0 %)\n"), std::string::npos) << unread;
}

TEST(ToolTableDiff, EqualFilesToleranceQuietAndUsage) {
  const std::string equal = table_diff_of(iron_and_oxygen(), nullptr, nullptr);
  EXPECT_EQ(equal.substr(0, 2), "0\n") << equal;
  EXPECT_NE(equal.find("\n0 differences (rtol 0, atol 0)\n"), std::string::npos) << equal;

  auto changed = iron_and_oxygen();
  changed[kLine].reals[2] *= 1.01;
  // A 1 % change is within rtol 0.02, so the table diff reports the files as equal.
  EXPECT_EQ(table_diff_of(changed, nullptr, nullptr, {"--rtol", "0.02"}).substr(0, 2), "0\n");
  EXPECT_EQ(table_diff_of(changed, nullptr, nullptr, {"-q"}), "1\n");
  const std::string listed = table_diff_of(changed, nullptr, nullptr, {"--json"});
  // substr(2) skips the one-digit exit status and its newline, leaving the JSON alone.
  const auto report = json::parse(listed.substr(2));
  EXPECT_EQ(report["equal"], false);
  ASSERT_EQ(report["tables"].size(), 1u);
  EXPECT_EQ(report["tables"][0]["name"], "REALS");
  EXPECT_EQ(report["tables"][0]["values"], 1);
  // Row 19 is the line's rate value in the REALS layout traced above.
  EXPECT_EQ(report["tables"][0]["changes"][0], "REALS column 1 (REAL) row 19 [1]: 2.3e+12 → 2.323e+12 (+1.0 %)");
  const std::string counted = table_diff_of(changed, nullptr, nullptr);
  EXPECT_NE(counted.find("\nREALS           0       1       1\n"), std::string::npos) << counted;

  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), iron());
  // --tables combined with --params is a usage error, and the message names the option.
  const auto with_params = run_tool({"diff", "--tables", dir.file("a.fits").string(), dir.file("a.fits").string(),
                                     "--params", example("params.json")});
  EXPECT_EQ(with_params.exit_code, 2);
  EXPECT_NE(with_params.err.find("--tables"), std::string::npos) << with_params.err;
  // A missing file under --tables fails with the same exit status and message prefix as the
  // program diff.
  const auto missing = run_tool({"diff", "--tables", dir.file("a.fits").string(), dir.file("none.fits").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err.rfind("ovira-atdb: " + dir.file("none.fits").string() + ": ", 0), 0u) << missing.err;
}

}  // namespace
}  // namespace tool_test
