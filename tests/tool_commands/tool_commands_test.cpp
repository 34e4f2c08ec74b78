// ovira-atdb describe, check, --version and the honest database choice,
// through the built tool on the example and on fixtures with planted faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "ovira/atdb_survey_fields.hpp"
#include "ovira/atomic_data_resolution.hpp"
#include "ovira/elements.h"
#include "ovira/program_contents.h"
#include "support/contents_text.hpp"
#include "support/env_guard.hpp"
#include "support/tool_process.hpp"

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
using ovira_test::ToolResult;

// One element that lowers: an ion with two levels and one inert record.
std::vector<FixtureRecord> good_element(int z, double upper_energy = 10.2) {
  // Records are element, ion 1, a ground level at 0 with weight 2, an upper level at upper_energy
  // with weight 8, and one data type 30 record whose integer list holds 3; passing NaN as
  // upper_energy plants the level fault used below.
  return {element(z), ion(1), level(1, 0.0, 2.0, "1s"), level(2, upper_energy, 8.0, "2p"), record(30, 5, {3})};
}

// H and O lower; He carries an unsupported data type and C an inert record
// without its integer.
std::vector<FixtureRecord> two_bad_elements() {
  // Elements are appended in Z order H, He, C, O, which is the order the check output and its
  // failed list of {2, 6} follow.
  std::vector<FixtureRecord> records = good_element(1);
  for (const auto& r : std::vector<FixtureRecord>{element(2), ion(1), level(1, 0.0, 1.0, "1s"),
                                                  level(2, 20.0, 3.0, "2p"), record(24, 4, {1, 2}, {1.0})}) {
    records.push_back(r);
  }
  for (const auto& r :
       std::vector<FixtureRecord>{element(6), ion(1), level(1, 0.0, 1.0), level(2, 5.0, 3.0), record(30, 5, {})}) {
    records.push_back(r);
  }
  for (const auto& r : good_element(8)) records.push_back(r);
  return records;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the tool reads it.
  std::ofstream(path) << text;
}

// The tool with stdout on /dev/full; returns the exit status and stderr.
ToolResult run_to_full_disk(const std::vector<std::string>& arguments) {
  // Every write to /dev/full fails with "no space left on device", so any output the tool produces
  // fails.
  ovira_test::ToolRunOptions options;
  options.stdout_to = ovira_test::ToolRunOptions::Stdout::full_device;
  return run_tool(arguments, options);
}

TEST(ToolCheck, ReportsEveryBadElementOfAFile) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  ovira_test::write_atdb(atdb, two_bad_elements());

  const auto text = run_tool({"check", atdb});
  // Exit 1 because at least one element failed, even though H and O lower.
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err, "");  // no progress line off a terminal
  EXPECT_NE(text.out.find("H   Z=1   ok: 1 ions, 2 rows, 1 records"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("He  Z=2   FAILED: unsupported active ATDB data types: 24"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("C   Z=6   FAILED: Type-30 record "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("O   Z=8   ok:"), std::string::npos) << text.out;
  // The summary counts the four elements, with He and C as the two failures.
  EXPECT_NE(text.out.find("summary: 4 elements, 2 ok, 2 failed"), std::string::npos);

  const auto result = run_tool({"check", atdb, "--json"});
  EXPECT_EQ(result.exit_code, 1);
  const auto report = json::parse(result.out);
  EXPECT_FALSE(report["ok"].get<bool>());
  std::vector<int> failed;
  // Only the first file's elements are read, and the z of each one whose ok is false is kept in
  // document order.
  for (const auto& e : report["files"][0]["elements"]) {
    if (!e["ok"].get<bool>()) failed.push_back(e["z"].get<int>());
  }
  EXPECT_EQ(failed, (std::vector<int>{2, 6}));
}

TEST(ToolCheck, ManyFilesAndDirectoriesInOneCall) {
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("a.fits"), good_element(1));
  ovira_test::write_atdb(dir.file("b.fits"), good_element(8));
  // The directory argument brings in a.fits and b.fits; the example is listed next to it as a
  // plain file.
  const auto good = run_tool({"check", dir.path().string(), example("atdb.fits")});
  EXPECT_EQ(good.exit_code, 0) << good.out;
  for (const auto& name : {dir.file("a.fits").string(), dir.file("b.fits").string(), example("atdb.fits")}) {
    EXPECT_NE(good.out.find(name + "\n"), std::string::npos) << name;
  }
  // The example's six elements already include the fixtures' H and O, and the summary still says
  // 6, so it does not add up the elements of each file.
  EXPECT_NE(good.out.find("summary: 6 elements, 6 ok, 0 failed"), std::string::npos) << good.out;

  // A file that is no database fails on its own and does not stop the others.
  const auto mixed = run_tool({"check", example("params.json"), dir.file("a.fits").string()});
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_NE(mixed.out.find("  FAILED: "), std::string::npos);
  EXPECT_NE(mixed.out.find("summary: 1 elements, 1 ok, 0 failed"), std::string::npos);

  // Without any file the call is a usage error, exit 2.
  EXPECT_EQ(run_tool({"check"}).exit_code, 2);
}

TEST(ToolCheck, ParametersFileIsReportedStrictly) {
  ovira_test::TempDir dir;
  const auto params = dir.file("params.json");
  write_text(params,
             "{\n  \"densty\": 1e5,\n  \"cfrac\": 0.5,\n  \"cfrac\": 0.7,\n  \"box\": {\"emult\": 0.5},\n"
             "  \"physical_abundances\": [1, -1, \"x\", 0],\n  \"temperature_k\": \"hot\"\n}\n");
  const auto result = run_tool({"check", example("atdb.fits"), "--params", params.string(), "--json"});
  // Warnings alone do not fail the check: exit 0.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> messages;
  const auto report = json::parse(result.out);
  for (const auto& w : report["parameters"]["warnings"]) messages.push_back(w["message"]);
  // The abundance array maps index to element: 1 is H, -1 is He (negative), "x" is Li (not a
  // number), and the 0 for Be draws no warning.
  const std::vector<std::string> expected{
      "duplicate key \"cfrac\" (the reader takes the first value that fits)",
      "unknown key \"box\" (nearest known key: \"mode\")",
      "unknown key \"densty\" (nearest known key: \"density\")",
      "key \"emult\" found only inside a nested object (the reader still takes it)",
      "physical_abundances entries the reader skips (negative): He",
      "physical_abundances entries the reader skips (not a number): Li",
      "\"temperature_k\" is not a plain number (the reader ignores it)",
  };
  EXPECT_EQ(messages, expected) << result.out;

  write_text(params, "{\"density\": 1e5,\n \"temperature\": ]\n}");
  // The library's own reading fails on the same value, after the strict report.
  const auto syntax = run_tool({"check", example("atdb.fits"), "--params", params.string()});
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_NE(syntax.out.find("warning: line 2, column 17: JSON syntax error"), std::string::npos) << syntax.out;

  // A value the library rejects ends the check, after the strict report.
  write_text(params, "{\"density\": 2e21, \"tempreature\": 2}");
  const auto rejected = run_tool({"check", example("atdb.fits"), "--params", params.string()});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.out.find("unknown key \"tempreature\" (nearest known key: \"temperature\")"), std::string::npos);
  // stderr holds only the library's message, prefixed with the tool name and the parameters file.
  EXPECT_EQ(rejected.err, "ovira-atdb: " + params.string() + ": density above stock OVIRA maximum\n");
}

TEST(ToolLoweringFailure, TheToolNamesFileElementAndIonBeforeTheLibrarysText) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  // C III holds an inert record without its integer.
  std::vector<FixtureRecord> records = good_element(1);
  // C gets ion II with one level and ion III with two levels and the data type 30 record without
  // its integer, so the fault belongs to C III.
  for (const auto& r : std::vector<FixtureRecord>{element(6), ion(2), level(1, 0.0, 1.0), ion(3), level(1, 0.0, 1.0),
                                                  level(2, 5.0, 3.0), record(30, 5, {})}) {
    records.push_back(r);
  }
  ovira_test::write_atdb(atdb, records);
  const auto params = dir.file("params.json").string();
  // Index 5 of the abundance array is C (Z = 6), so H and C are active and C's fault is reached.
  write_text(params, R"({"physical_abundances": [1, 0, 0, 0, 0, 1e-4]})");
  // Record numbers count from 1 over the whole file: H's five records, then C's element, ion,
  // level, ion, level and level make the faulty record the 12th.
  const std::string line = "ovira-atdb: " + atdb + ": C III: Type-30 record 12 ";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"lower", atdb, "--params", params}, {"run", atdb, "--params", params}}) {
    SCOPED_TRACE(command.front());
    const auto result = run_tool(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
    // The whole failure is one line on stderr.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
  const auto diff = run_tool({"diff", atdb, atdb, "--params", params});
  // diff reports the same failure but exits 2, not 1.
  EXPECT_EQ(diff.exit_code, 2);
  EXPECT_EQ(diff.err.substr(0, line.size()), line) << diff.err;
  // A file that is no database is the file's failure: no element is blamed.
  const auto not_fits = run_tool({"lower", params, "--params", params});
  // Opening fails before any element is read, so the message names only the file and the open
  // step.
  EXPECT_EQ(not_fits.err.rfind("ovira-atdb: " + params + ": open atdb.fits: ", 0), 0u) << not_fits.err;
}

// The library's text names no level; the tool adds which level and value.
TEST(ToolLoweringFailure, ALevelEnergyThatIsNoNumberIsNamedWithItsValue) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  // A NaN energy for H's upper level is the fault.
  ovira_test::write_atdb(atdb, good_element(1, std::nan("")));
  const auto params = dir.file("params.json").string();
  write_text(params, R"({"physical_abundances": [1]})");
  // H's records are element, ion, level 1 and level 2, so level 2 is record 4.
  const std::string failure =
      "complete source LTE Type-13 leveltemp metadata missing (H I level 2 \"2p\", record 4: energy nan)";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"lower", atdb, "--params", params}, "ovira-atdb: " + atdb + ": H: " + failure + "\n"},
      {{"diff", atdb, atdb}, "ovira-atdb: " + atdb + ": H: " + failure + "\n"},
      {{"describe", atdb, "--levels"}, "ovira-atdb: " + atdb + ": H: " + failure + "\n"},
  };
  // lower, diff and describe --levels all give this exact one-line text.
  for (const auto& [command, err] : cases) {
    SCOPED_TRACE(command.front());
    const auto result = run_tool(command);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.err, err);
  }
  const auto check = run_tool({"check", atdb});
  EXPECT_EQ(check.exit_code, 1);
  // check puts the same text after FAILED on stdout instead of ending the run.
  EXPECT_NE(check.out.find("FAILED: " + failure + "\n"), std::string::npos) << check.out;
}

// A label is bytes: control bytes and bytes that are no UTF-8 print escaped,
// so the message stays one whole line.
TEST(ToolLoweringFailure, ALabelWithControlBytesStaysOneLine) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  // The NUL is appended as a char because building a std::string from a char pointer stops at the
  // first NUL.
  const std::string label = std::string("2\r3\n4\t5") + '\0' + "6\xff" + "7";
  ovira_test::write_atdb(
      atdb, {element(1), ion(1), level(1, 0.0, 2.0, "1s"), level(2, std::nan(""), 8.0, label), record(30, 5, {3})});
  const auto params = dir.file("params.json").string();
  write_text(params, R"({"physical_abundances": [1]})");
  const auto result = run_tool({"lower", atdb, "--params", params});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "ovira-atdb: " + atdb +
                            ": H: complete source LTE Type-13 leveltemp metadata missing (H I level 2 "
                            "\"2\\u000d3\\u000a4\\u00095\\u00006\\u00ff7\", record 4: energy nan)\n");
}

// Numeric options say what they want and repeat the value, in one line.
TEST(ToolOptions, NumbersOutsideTheirRangeAreOneShortLine) {
  ovira_test::TempDir dir;
  const std::string atdb = example("atdb.fits");
  const std::string params = example("params.json");
  const std::string zones = dir.file("zones.csv").string();
  write_text(zones, "temperature_k,density_cm3\n1e4,1e4\n");
  const auto grid = [&](const char* jobs) {
    return std::vector<std::string>{
        "grid", atdb, "--params", params, "--zones", zones, "--out", dir.file("r.csv").string(), "--jobs", jobs};
  };
  const auto run = [&](const char* option, const char* value) {
    return std::vector<std::string>{"run", atdb, "--params", params, option, value};
  };
  const auto diff = [&](const char* option, const char* value) {
    return std::vector<std::string>{"diff", atdb, atdb, option, value};
  };
  // --jobs accepts whole numbers 1 to 64 and --threads 1 to 256; 1e400 overflows a double and is
  // reported as out of range rather than as not finite.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {grid("0"), "--jobs: must be a whole number from 1 to 64: 0"},
      {grid("abc"), "--jobs: must be a whole number from 1 to 64: abc"},
      {grid("200000"), "--jobs: must be a whole number from 1 to 64: 200000"},
      {grid("2.5"), "--jobs: must be a whole number from 1 to 64: 2.5"},
      {diff("--atol", "inf"), "--atol: must be finite and not negative: inf"},
      {diff("--rtol", "nan"), "--rtol: must be finite and not negative: nan"},
      {diff("--rtol", "-1"), "--rtol: must be finite and not negative: -1"},
      {diff("--rtol", "1e400"), "--rtol: out of range: 1e400"},
      {run("--temperature", "1e400"), "--temperature: out of range: 1e400"},
      {run("--density", "abc"), "--density: not a number: abc"},
      {run("--density", "0"), "--density: must be finite and positive: 0"},
      {{"lower", atdb, "--params", params, "--threads", "0"}, "--threads: must be a whole number from 1 to 256: 0"},
  };
  for (const auto& [command, message] : cases) {
    // The last word is the rejected value, which names the failing case in the trace.
    SCOPED_TRACE(command.back());
    const auto result = run_tool(command);
    // Every bad number is a usage error: exit 2, nothing on stdout and one line on stderr ending
    // in the help hint.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ovira-atdb: " + message + " (see --help)\n");
  }
}

TEST(ToolDescribe, ListsLevelsLinesAndContinuaAsTheLoweringSeesThem) {
  const auto lowered =
      json::parse(run_tool({"lower", example("atdb.fits"), "--params", example("params.json"), "--json"}).out);
  // The lowercase "h" selects H just as "H" would.
  const auto levels = run_tool({"describe", example("atdb.fits"), "--levels", "--element", "h", "--json"});
  ASSERT_EQ(levels.exit_code, 0) << levels.err;
  const auto rows = json::parse(levels.out);
  // H is the first active element: its levels lead the program's level table.
  ASSERT_GT(rows.size(), 2u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k]["ion"].get<std::string>().rfind("H ", 0), 0u);
    // Row k must carry the same energy and weight as entry k of the lowered level table, which
    // holds because H's levels come first there.
    EXPECT_EQ(rows[k]["energy_eV"], lowered["leveltemp_levels"][k]["energy"]);
    EXPECT_EQ(rows[k]["weight"], lowered["leveltemp_levels"][k]["weight"]);
  }
  EXPECT_EQ(rows[0]["label"], "1s");

  const auto oxygen = run_tool({"describe", example("atdb.fits"), "--lines", "--element", "8", "--ion", "5", "--csv"});
  ASSERT_EQ(oxygen.exit_code, 0) << oxygen.err;
  // The CSV header and the first row's element and ion are checked; CSV rows end in CRLF.
  EXPECT_EQ(
      oxygen.out.rfind("element,ion,wavelength_A,lower,upper,rate,binemis_value,data_type,rate_type\r\nO,O V,", 0), 0u)
      << oxygen.out;
  const auto continua = run_tool({"describe", example("atdb.fits"), "--continua", "--element", "O"});
  // The text table uses fixed-width columns, checked exactly on the header and first row of O V.
  EXPECT_EQ(continua.out.rfind("element  ion     level  label      threshold [eV]  target level  rate type\n"
                               "O        O V         1  2p        97.357236973125             5          7\n",
                               0),
            0u)
      << continua.out;

  // Each argument set here is refused by describe as a usage error: exit 2 with nothing on stdout.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--levels", "--element", "Xx"},
                                              {"--levels", "--lines"},
                                              {"--csv"},
                                              {"--levels", "--ion", "3"},
                                              {"--levels", "--csv", "--json"}}) {
    std::vector<std::string> arguments{"describe", example("atdb.fits")};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    const auto result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(bad);
    EXPECT_EQ(result.out, "");
  }
  const auto checked = run_tool({"check", example("atdb.fits"), example("params.json")});
  // params.json given as a second file is counted as unreadable and adds no elements.
  EXPECT_NE(checked.out.find("\ntotal over 2 files: 1 unreadable, 6 elements, 6 ok, 0 failed\n"), std::string::npos)
      << checked.out;
  const auto both = run_tool({"describe", example("atdb.fits"), example("atdb.fits")});
  // Two copies of the example give 1588 records and 12 element records, so one copy holds 794
  // records and 6 elements, and the distinct count stays 6.
  EXPECT_NE(both.out.find("\ntotal over 2 files: 1588 records, 12 element records, 6 different elements\n"),
            std::string::npos)
      << both.out;
}

TEST(ToolDescribe, TablesAndElementsOfTheExample) {
  const auto result = run_tool({"describe", example("atdb.fits"), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto d = json::parse(result.out);
  std::vector<std::string> tables;
  for (const auto& t : d["tables"]) tables.push_back(t["name"]);
  // The tables follow in this order, with POINTERS in HDU 2 after the primary HDU.
  EXPECT_EQ(tables, (std::vector<std::string>{"POINTERS", "REALS", "INTEGERS", "CHARS"}));
  EXPECT_EQ(d["tables"][0]["hdu"], 2);
  // The record count read from the length keyword equals the records the reader counts.
  EXPECT_EQ(d["length_keyword"], d["record_count"]);
  std::vector<int> zs;
  for (const auto& e : d["elements"]) zs.push_back(e["z"]);
  EXPECT_EQ(zs, (std::vector<int>{1, 2, 6, 7, 8, 26}));

  const auto text = run_tool({"describe", example("atdb.fits")});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("POINTERS     2"), std::string::npos) << text.out;
}

// --element takes every element the library has a symbol for, and no other.
TEST(ToolDescribe, ElementChoiceEndsAtTheLastElement) {
  // The last element the library names: it has a symbol but the example lacks it, so the failure
  // is a data error, exit 1.
  const std::string last = ovira_final_recompute_element_symbol_v1(OVIRA_MAX_ATOMIC_NUMBER);
  const auto absent = run_tool({"describe", example("atdb.fits"), "--levels", "--element", last});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.err, "ovira-atdb: " + example("atdb.fits") + ": no element " + last + " in the database\n");
  const std::string past = std::to_string(OVIRA_MAX_ATOMIC_NUMBER + 1);
  // One past the largest atomic number has no symbol and is refused as a usage error, exit 2.
  const auto refused = run_tool({"describe", example("atdb.fits"), "--levels", "--element", past});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "ovira-atdb: --element: unknown element '" + past + "' (a symbol H to " + last +
                             " or Z from 1 to " + std::to_string(OVIRA_MAX_ATOMIC_NUMBER) + ") (see --help)\n");
}

TEST(ToolDescribe, NamesUnsupportedDataTypesAndBadFiles) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  ovira_test::write_atdb(atdb, two_bad_elements());
  const auto d = json::parse(run_tool({"describe", atdb, "--json"}).out);
  // The elements are H, He, C and O in that order, so He is index 1 and H is index 0.
  ASSERT_EQ(d["elements"].size(), 4u);
  EXPECT_EQ(d["elements"][1]["unsupported_data_types"], json::array({24}));
  // records_by_data_type is keyed by the data type as a string.
  EXPECT_EQ(d["elements"][1]["records_by_data_type"]["24"], 1);
  EXPECT_EQ(d["elements"][0]["levels"], 2);

  // A file that is no database still fails with exit 1 and a message starting with the tool name
  // and the path.
  const auto bad = run_tool({"describe", example("params.json")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err.rfind("ovira-atdb: " + example("params.json") + ": ", 0), 0u) << bad.err;
}

// Keys of the object in order.
template <class Json>
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  // items() walks the members in the object's own order, which keeps insertion order for
  // ordered_json.
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Names of Record's survey fields in order.
template <class Record>
std::vector<std::string> survey_names() {
  std::vector<std::string> names;
  // for_each_survey_field calls the visitor once per field in declaration order, and only each
  // name is kept.
  ovira_atdb_runtime::for_each_survey_field<Record>([&](const auto& field) { names.emplace_back(field.name); });
  return names;
}

// The tool's survey JSON is the library's (the one Python reads), member for
// member in the survey's field order, with each element's symbol ahead.
TEST(ToolDescribe, JsonIsTheLibrarySurveyPlusSymbols) {
  ovira_test::TempDir dir;
  const auto atdb = dir.file("atdb.fits").string();
  ovira_test::write_atdb(atdb, two_bad_elements());
  for (const auto& path : {atdb, example("atdb.fits")}) {
    SCOPED_TRACE(path);
    const auto result = run_tool({"describe", path, "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // ordered_json keeps members in document order, so key order can be compared; plain json would
    // sort the keys.
    auto tool = nlohmann::ordered_json::parse(result.out);
    // contents_text calls the library's describe entry point twice, once for the length and once
    // to copy the text.
    const auto library =
        nlohmann::ordered_json::parse(ovira_test::contents_text(ovira_final_recompute_describe_v1, path));
    EXPECT_EQ(keys_of(library), survey_names<ovira_atdb_runtime::AtdbSurvey>());
    EXPECT_EQ(keys_of(library["tables"].at(0)), survey_names<ovira_atdb_runtime::AtdbTableSurvey>());
    ASSERT_FALSE(tool["elements"].empty());
    for (auto& element : tool["elements"]) {
      // The tool puts symbol first in each element; after it is removed the element must match the
      // library's field list.
      EXPECT_EQ(element.begin().key(), "symbol");
      element.erase("symbol");
      EXPECT_EQ(keys_of(element), survey_names<ovira_atdb_runtime::AtdbElementSurvey>());
    }
    // With the symbols removed, both documents must serialize to the same text.
    EXPECT_EQ(tool.dump(), library.dump());
  }
}

TEST(ToolJson, FileNamesAndMessagesReadBackAsWritten) {
  ovira_test::TempDir dir;
  // A UTF-8 name, a quote and a tab: JSON must give back these characters.
  const auto atdb = dir.file(std::string("r\xc3\xa9") + "f \"\t.fits").string();
  ovira_test::write_atdb(atdb, good_element(1));
  const auto described = run_tool({"describe", atdb, "--json"});
  ASSERT_EQ(described.exit_code, 0) << described.err;
  // The parsed database member must equal the path byte for byte.
  EXPECT_EQ(json::parse(described.out)["database"], atdb);

  const auto params = dir.file("\xc3\xa9.json").string();
  // The unknown key holds é, which must appear unchanged in the warning message.
  write_text(params, "{\"physical_abundances\": [1], \"unknown_\xc3\xa9\": 1}");
  const auto checked = run_tool({"check", atdb, "--params", params, "--json"});
  const auto report = json::parse(checked.out);
  EXPECT_EQ(report["files"][0]["file"], atdb);
  EXPECT_EQ(report["parameters"]["file"], params);
  ASSERT_FALSE(report["parameters"]["warnings"].empty()) << checked.out;
  EXPECT_NE(report["parameters"]["warnings"][0]["message"].get<std::string>().find("unknown_\xc3\xa9"),
            std::string::npos)
      << checked.out;
}

TEST(ToolDescribe, SynthDatabasesOfBothLayouts) {
  ovira_test::TempDir dir;
  for (const std::string layout : {"fixed", "varlen"}) {
    SCOPED_TRACE(layout);
    const auto atdb = dir.file(layout + ".fits").string();
    // 22000 records are written in each layout.
    const auto synth = run_tool({"synth", "--out", atdb, "--records", "22000", "--layout", layout});
    ASSERT_EQ(synth.exit_code, 0) << synth.err;
    EXPECT_EQ(synth.err, "");
    const auto d = json::parse(run_tool({"describe", atdb, "--json"}).out);
    EXPECT_EQ(d["record_count"], 22000);
    EXPECT_EQ(d["elements"].size(), 30u);
    // tables[1] is REALS, which uses variable-length columns only in the varlen layout.
    EXPECT_EQ(d["tables"][1]["variable_length"].get<bool>(), layout == "varlen");
    const auto check = run_tool({"check", atdb, "-q"});
    // -q makes check quiet; all 30 elements must still lower in both layouts.
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("summary: 30 elements, 30 ok, 0 failed"), std::string::npos);
  }
}

TEST(ToolRun, TemperatureAndDensityMustBeFiniteAndPositive) {
  // 0 and -5 are not positive, nan and inf are not finite, abc is no number; each one is refused
  // for both options with exit 2.
  for (const char* value : {"0", "-5", "nan", "inf", "abc"}) {
    for (const char* option : {"--temperature", "--density"}) {
      SCOPED_TRACE(std::string(option) + " " + value);
      const auto result = run_tool({"run", example("atdb.fits"), "--params", example("params.json"), option, value});
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("ovira-atdb: ", 0), 0u) << result.err;
    }
  }
}

TEST(ToolRun, JsonNamesEveryResultField) {
  const auto result = run_tool({"run", example("atdb.fits"), "--params", example("params.json"), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Numbers print as in the program dump: the shortest text that reads back.
  EXPECT_NE(result.out.find(R"("temperature_k":20000,"density_cm3":10000,"status":0,)"), std::string::npos)
      << result.out.substr(0, 200);
  const auto run = json::parse(result.out);
  for (const char* key : {"status", "message", "state_results", "thermal_components", "population_count", "populations",
                          "source_outputs", "continuum_diagnostic_count", "continuum_diagnostics", "run_statistics"}) {
    EXPECT_TRUE(run.contains(key)) << key;
  }
  EXPECT_EQ(run["status"], 0);
  // The example run yields 9 state results and 11 source outputs.
  EXPECT_EQ(run["state_results"].size(), 9u);
  EXPECT_EQ(run["source_outputs"].size(), 11u);
  const auto lowered =
      json::parse(run_tool({"lower", example("atdb.fits"), "--params", example("params.json"), "--json"}).out);
  // One population per compact row of the lowered program.
  EXPECT_EQ(run["population_count"], lowered["compact_rows"].size());
  EXPECT_EQ(run["populations"].size(), lowered["compact_rows"].size());
}

TEST(ToolRun, ExplainLabelsEveryValueWithTheStandinsMeaning) {
  const auto result = run_tool({"run", example("atdb.fits"), "--params", example("params.json"), "--explain"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("values (meanings of the bundled stand-in solver)\n"), std::string::npos);
  // One line per value: 9 state results, 10 thermal components, 6 statistics, 11 source counts.
  std::size_t labelled = 0;
  for (const char* field :
       {"\nstate_results[", "\nthermal_components[", "\nrun_statistics[", "\nsource_outputs.count["}) {
    // Each prefix begins with a newline, so only names at the start of a line count, and searching
    // again from at + 1 finds every occurrence.
    for (std::size_t at = result.out.find(field); at != std::string::npos; at = result.out.find(field, at + 1)) {
      ++labelled;
    }
  }
  EXPECT_EQ(labelled, 36u);
  // The label column shows what each value means, here the example's 5 active elements.
  EXPECT_NE(result.out.find("\nstate_results[3]         5              active elements\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\nsource_outputs.count[10] 0              not written (count 0)\n"), std::string::npos);
}

TEST(ToolDatabaseChoice, ANamedDatabaseMustExist) {
  ovira_test::TempDir dir;
  const auto params = dir.file("params.json");
  write_text(params, R"({"atomic_database": "nowhere.fits", "physical_abundances": [1]})");
  // No database argument: the name comes from the parameters file's key.
  const auto keyed = run_tool({"run", "--params", params.string()});
  EXPECT_EQ(keyed.exit_code, 1);
  // A relative name in the parameters file is taken relative to that file's directory:
  // "nowhere.fits" becomes dir/nowhere.fits.
  EXPECT_EQ(keyed.err, "ovira-atdb: atdb.fits " + dir.file("nowhere.fits").string() +
                           " named by key \"atomic_database\" of " + params.string() + " does not exist\n");

  write_text(params, R"({"physical_abundances": [1]})");
  // The lambda ends the EnvGuard's scope right after the call, so OVIRA_ATOMIC_DB is set only for
  // this run; std::system passes it on to the tool.
  const auto environment = [&] {
    const ovira_test::EnvGuard named("OVIRA_ATOMIC_DB", dir.file("gone.fits").string());
    return run_tool({"lower", "--params", params.string()});
  }();
  EXPECT_EQ(environment.exit_code, 1);
  EXPECT_EQ(environment.err,
            "ovira-atdb: atdb.fits " + dir.file("gone.fits").string() + " named by $OVIRA_ATOMIC_DB does not exist\n");

  // A path given on the command line is checked the same way and names its source.
  const auto argument = run_tool({"run", dir.file("absent.fits").string(), "--params", params.string()});
  EXPECT_EQ(argument.exit_code, 1);
  EXPECT_NE(argument.err.find("named by the command line does not exist"), std::string::npos) << argument.err;
}

// The value of the first line of `out` that starts with `prefix`.
std::string line_value(const std::string& out, const std::string& prefix) {
  const auto at = out.find(prefix);
  // A missing line returns text no path can equal, so the comparison fails and shows which prefix
  // was missing.
  if (at == std::string::npos) return "(no line " + prefix + ")";
  // Without a newline after the prefix, find returns npos and substr takes the rest of the text.
  return out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size());
}

TEST(ToolDatabaseChoice, ResolveNamesWhatRunAndLowerUseWhereverTheNameComesFrom) {
  ovira_test::TempDir dir;
  for (const char* copy : {"keyed.fits", "env.fits", "search/atdb.fits"}) {
    std::filesystem::create_directories(dir.file(copy).parent_path());
    std::filesystem::copy_file(example("atdb.fits"), dir.file(copy));
  }
  std::filesystem::create_directories(dir.file("plain"));
  const std::string abundances = R"("physical_abundances": [1])";
  struct Case {
    const char* params;  // relative to dir
    std::string text;
    const char* environment;  // $OVIRA_ATOMIC_DB relative to dir, or nullptr
    const char* file;         // ending of the chosen path
    std::string source;
  };
  // Cases in order of precedence: the key wins over $OVIRA_ATOMIC_DB, which is set as well in the
  // first case; the variable wins when no key is given; the search finds search/atdb.fits; the
  // bundled example comes only when nothing else applies.
  const Case cases[] = {
      {"keyed.json", R"({"atdb": "keyed.fits", )" + abundances + "}", "env.fits", "/keyed.fits",
       "key \"atdb\" of " + dir.file("keyed.json").string()},
      {"plain/env.json", "{" + abundances + "}", "env.fits", "/env.fits", "$OVIRA_ATOMIC_DB"},
      {"search/params.json", "{" + abundances + "}", nullptr, "/search/atdb.fits", "the search"},
      {"plain/params.json", "{" + abundances + "}", nullptr, "/examples/atdb.fits", "the bundled synthetic example"},
  };
  ovira_test::ToolRunOptions options;
  // The tool runs inside dir, so no file in the test's own directory can be found by the search.
  options.directory = dir.path();
  // The caller's environment could otherwise name a database or a search directory and change the
  // choice.
  options.unset = {"OVIRA_ATDB_FITS", "OVIRA_DATA", "TOLMEN", "OVIRA_HOME"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto params = dir.file(c.params).string();
    write_text(params, c.text);
    // Cases without a variable remove it, and each guard restores the caller's value at the end of
    // its iteration.
    const ovira_test::EnvGuard named(
        "OVIRA_ATOMIC_DB", c.environment ? std::optional<std::string>(dir.file(c.environment)) : std::nullopt);
    const auto resolve = run_tool({"resolve", "--params", params}, options);
    ASSERT_EQ(resolve.exit_code, 0) << resolve.err;
    const std::string chosen = line_value(resolve.out, "atomic_database = ");
    EXPECT_EQ(chosen.substr(chosen.size() - std::string(c.file).size()), c.file);
    EXPECT_EQ(line_value(resolve.out, "atomic_database_source = "), c.source);
    const auto run = run_tool({"run", "--params", params}, options);
    // run and lower must report the same path resolve chose.
    EXPECT_EQ(line_value(run.out, "database            "), chosen) << run.err;
    const auto lower = run_tool({"lower", "--params", params}, options);
    EXPECT_EQ(line_value(lower.out, "database   "), chosen) << lower.err;
  }
}

TEST(ToolDatabaseChoice, TheBundledExampleOnlyWhenNothingIsNamedAndItIsSaid) {
  ovira_test::TempDir dir;
  const auto params = dir.file("params.json");
  write_text(params, R"({"physical_abundances": [1]})");
  const auto result = run_tool({"lower", "--params", params.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("using the bundled synthetic example"), std::string::npos) << result.err;
  // The note about the bundled example is the only line on stderr.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST(ToolDatabaseChoice, HelpNamesEveryKeyAndVariableOfTheSearch) {
  using ovira_atdb_runtime::CandidateOrigin;
  // What a help text must name for one step: "" for the steps it describes in words.
  const auto named = [](const ovira_atdb_runtime::CandidateRule& rule) -> std::string {
    switch (rule.origin) {
      case CandidateOrigin::parameters_key:
        return "\"" + std::string(rule.name) + "\"";
      case CandidateOrigin::environment_file:
        return "$" + std::string(rule.name);
      case CandidateOrigin::environment_directory: {
        const auto below = std::filesystem::path(rule.place).parent_path();
        return "$" + std::string(rule.name) + "/" + (below.empty() ? "" : below.string() + "/");
      }
      default:
        return {};
    }
  };
  struct Help {
    const char* command;
    bool coheat;
  };
  for (const Help help : {Help{"run", false}, Help{"lower", false}, Help{"grid", false}, Help{"resolve", true}}) {
    const auto result = run_tool({help.command, "--help"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto rules = std::vector(ovira_atdb_runtime::atomic_database_rules().begin(),
                             ovira_atdb_runtime::atomic_database_rules().end());
    // Only resolve's help also covers the coheat search, so only its check adds those rules.
    if (help.coheat) {
      rules.insert(rules.end(), ovira_atdb_runtime::coheat_rules().begin(), ovira_atdb_runtime::coheat_rules().end());
    }
    for (const auto& rule : rules) {
      const std::string name = named(rule);
      if (name.empty()) continue;
      // Help lines are wrapped: compare without the line breaks.
      std::string flat = result.out;
      // Newlines become spaces, so a name broken across lines still matches.
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      EXPECT_NE(flat.find(name), std::string::npos) << help.command << " --help does not name " << name;
    }
  }
}

TEST(ToolMain, ParamsAndResolveTakeTheParametersFileBothWays) {
  for (const std::string command : {"params", "resolve"}) {
    SCOPED_TRACE(command);
    // The file given alone and the file given with --params must produce the same output.
    const auto plain = run_tool({command, example("params.json")});
    const auto named = run_tool({command, "--params", example("params.json")});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(plain.out, named.out);
    // The output names the example's parameters file by its path.
    EXPECT_NE(plain.out.find("examples/"), std::string::npos) << plain.out;
  }
}

TEST(ToolMain, VersionAndUnknownCommands) {
  for (const char* flag : {"--version", "-V"}) {
    const auto result = run_tool({flag});
    EXPECT_EQ(result.exit_code, 0) << flag;
    EXPECT_NE(result.out.find("package_version = "), std::string::npos);
    EXPECT_NE(result.out.find("cfitsio_version = "), std::string::npos);
    EXPECT_NE(result.out.find("libovira_local_zone.so"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(bundled stand-in)"), std::string::npos);
  }
  const auto unknown = run_tool({"frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  // An unknown command is a usage error, exit 2, with the command named at the start of stderr.
  EXPECT_EQ(unknown.err.rfind("ovira-atdb: unknown command 'frobnicate'", 0), 0u) << unknown.err;
}

TEST(ToolMain, AWriteErrorOnStandardOutputFailsEveryCommand) {
  ovira_test::TempDir dir;
  const std::vector<std::vector<std::string>> commands{
      {"info"},
      {"--version"},
      {"params", example("params.json")},
      {"resolve", "--params", example("params.json")},
      {"describe", example("atdb.fits")},
      {"check", example("atdb.fits")},
      {"diff", example("atdb.fits"), example("atdb.fits")},
      {"lower", example("atdb.fits"), "--params", example("params.json"), "--json"},
      {"run", example("atdb.fits"), "--params", example("params.json")},
      {"example", "--out", dir.path().string()},
      {"synth", "--out", dir.file("s.fits").string(), "--records", "22000"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    const auto result = run_to_full_disk(command);
    // A failed write to stdout is reported by every command, with the exit code each one uses for
    // failure: 2 for diff, 1 for the rest.
    EXPECT_EQ(result.exit_code, command.front() == "diff" ? 2 : 1);
    EXPECT_NE(result.err.find("ovira-atdb: cannot write standard output"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tool_test
