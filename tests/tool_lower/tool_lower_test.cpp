// ovira-atdb lower and run as a user calls them: outputs, exit codes, and
// the one-line failure report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "support/tool_process.hpp"

namespace tool_test {
namespace {

using ordered_json = nlohmann::ordered_json;
using ovira_test::example;
using ovira_test::run_tool;

// ordered_json keeps members in document order, so the vector lists keys as the dump wrote them
// and comparing it checks order as well as names.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

using Keys = std::vector<std::string>;

// Row and ion level identities share one key list, as do record and plain continuum identities;
// the table below uses each list twice.
const Keys kLevelIdentityKeys{"level_number", "z", "energy", "ion_label", "key_z", "level_label", "local_level"};
const Keys kContinuumKeys{"continuum_number", "level_number", "threshold_energy", "ion_label", "level_label",
                          "continuum_kind",   "local_level",  "target_level",     "rate_type", "record"};

// The --json output must be one JSON document ending in a newline, with nothing on stderr; parsing
// as ordered_json lets the key order be compared.
TEST(ToolLower, JsonDumpKeepsTheKeyOrderAndEveryValue) {
  const auto result = run_tool({"lower", example("atdb.fits"), "--params", example("params.json"), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  const auto dump = ordered_json::parse(result.out);

  // These are all the top-level keys, in this exact order, so an added, missing or moved key fails
  // here.
  EXPECT_EQ(keys_of(dump), (Keys{"name",
                                 "structure_record_count",
                                 "unsupported_type_count",
                                 "database_line_count",
                                 "database_continuum_count",
                                 "unsupported_types",
                                 "element_records",
                                 "compact_rows",
                                 "program_records",
                                 "terminal_levels",
                                 "leveltemp_levels",
                                 "reals",
                                 "integers",
                                 "row_level_identities",
                                 "ion_level_identities",
                                 "rate_identities",
                                 "line_identities",
                                 "record_continuum_identities",
                                 "continuum_identities",
                                 "element_summaries",
                                 "row_metadata",
                                 "row_level_sets",
                                 "row_level_terminal_flags"}));
  const std::pair<const char*, Keys> objects[] = {
      {"element_records",
       {"element_index", "z", "abundance", "row_count", "group_count", "ion_count", "last_row", "first_record",
        "record_count"}},
      {"compact_rows",
       {"element_index", "row", "group", "ion_ordinal", "charge", "first_row_flag", "energy", "weight", "qn_first",
        "qn_third", "level_number"}},
      {"program_records",
       {"program_key",  "record",          "next_in_element", "element_index", "native_kind", "data_type",
        "rate_type",    "ion_ordinal",     "ion_number",      "lower_row",     "upper_row",   "reals_offset",
        "reals_length", "integers_offset", "integers_length", "factor",        "energy",      "atomic_mass",
        "width",        "line_index",      "continuum_index", "active"}},
      {"terminal_levels", {"element_index", "ion_number", "first_row", "level_count", "energy", "weight"}},
      {"leveltemp_levels", {"element_index", "ion_number", "level", "level_record", "energy", "weight"}},
      {"row_level_identities", kLevelIdentityKeys},
      {"ion_level_identities", kLevelIdentityKeys},
      {"rate_identities",
       {"record", "z", "ion_number", "level_count", "data_type", "rate_type", "lower_endpoint", "upper_endpoint"}},
      {"line_identities",
       {"line_number",    "wavelength",     "ion_label",       "lower_label",      "upper_label",
        "rate_type",      "data_type",      "atomic_mass",     "primary_value",    "reserved_value",
        "binemis_value",  "record",         "lower_level",     "upper_level",      "lower_energy",
        "upper_energy",   "lower_weight",   "upper_weight",    "lower_extra_real", "upper_extra_real",
        "lower_qn_first", "upper_qn_first", "lower_qn_second", "upper_qn_second",  "lower_qn_third",
        "upper_qn_third"}},
      {"record_continuum_identities", kContinuumKeys},
      {"continuum_identities", kContinuumKeys},
      {"element_summaries", {"element_index", "z", "abundance", "row_offset", "row_count", "ion_count"}},
      {"row_metadata",
       {"element_index", "row", "group", "ion_ordinal", "charge", "energy", "weight", "qn_first", "qn_third",
        "level_number", "ion_label", "level_label"}},
  };
  // Each array must be non-empty, otherwise the inner loop would check nothing; every element, not
  // only the first, must carry the same keys in the same order.
  for (const auto& [name, keys] : objects) {
    ASSERT_FALSE(dump[name].empty()) << name;
    for (const auto& object : dump[name]) ASSERT_EQ(keys_of(object), keys) << name;
  }

  // The same inputs are lowered in-process to get a ProgramStorage to compare with; doubles are
  // compared with exact equality, so the dumped text must read back to the very same value.
  const auto params = ovira_atdb_runtime::read_production_parameters(example("params.json"));
  const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(example("atdb.fits"), params);
  EXPECT_EQ(dump["name"], storage.name);
  ASSERT_EQ(dump["reals"].size(), storage.reals.size());
  // ASSERT stops at the first mismatch, so a large array does not flood the output.
  for (std::size_t k = 0; k < storage.reals.size(); ++k) ASSERT_EQ(dump["reals"][k].get<double>(), storage.reals[k]);
  ASSERT_EQ(dump["integers"].size(), storage.integers.size());
  for (std::size_t k = 0; k < storage.integers.size(); ++k) {
    ASSERT_EQ(dump["integers"][k].get<std::int64_t>(), storage.integers[k]);
  }
  ASSERT_EQ(dump["line_identities"].size(), storage.line_identities.size());
  for (std::size_t k = 0; k < storage.line_identities.size(); ++k) {
    ASSERT_EQ(dump["line_identities"][k]["wavelength"].get<double>(), storage.line_identities[k].wavelength);
  }
  EXPECT_EQ(dump["row_level_sets"].size(), storage.row_level_sets.size());
}

// The plain summary must name the program by its prefix, start a line with each element symbol and
// a space, which the leading newline in each needle enforces, and report the lowering time.
TEST(ToolLower, SummaryNamesTheProgramAndItsElements) {
  const auto result = run_tool({"lower", example("atdb.fits"), "--params", example("params.json")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("v067_runtime_atdb_"), std::string::npos);
  for (const char* symbol : {"\nH ", "\nHe ", "\nC ", "\nO ", "\nFe "}) {
    EXPECT_NE(result.out.find(symbol), std::string::npos) << symbol;
  }
  EXPECT_NE(result.out.find("lowered in "), std::string::npos);
}

// weakly_canonical resolves the path without every part having to exist; rfind at position 0
// matches only at the very start, so the database line must be the first line of output.
TEST(ToolLower, WithoutADatabaseArgumentSearchesFromTheParametersFile) {
  // examples/params.json sits beside examples/atdb.fits.
  const auto result = run_tool({"lower", "--params", example("params.json")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto expected = std::filesystem::weakly_canonical(example("atdb.fits")).string();
  EXPECT_EQ(result.out.rfind("database   " + expected + "\n", 0), 0u) << result.out;
}

// Each failure leaves stdout empty, exits with 1 and writes one line starting with "ovira-atdb: ";
// a missing parameters file is reported with its path, and a parameters file given as the database
// fails the same way.
TEST(ToolLower, FailuresGiveOneLineAndExitCodeOne) {
  ovira_test::TempDir dir;
  const auto missing = dir.file("missing.json").string();
  const auto no_params = run_tool({"lower", example("atdb.fits"), "--params", missing, "--json"});
  EXPECT_EQ(no_params.exit_code, 1);
  EXPECT_EQ(no_params.out, "");
  EXPECT_EQ(no_params.err, "ovira-atdb: cannot open parameters file: " + missing + "\n");

  const auto not_fits = run_tool({"lower", example("params.json"), "--params", example("params.json"), "--json"});
  EXPECT_EQ(not_fits.exit_code, 1);
  EXPECT_EQ(not_fits.out, "");
  EXPECT_EQ(not_fits.err.rfind("ovira-atdb: ", 0), 0u);
  EXPECT_EQ(std::count(not_fits.err.begin(), not_fits.err.end(), '\n'), 1);

  // A hand-written database holds element 8, one ion, two levels and one record of data type 24;
  // lowering rejects it, and the message names the file, the element symbol O and the type.
  const auto atdb = dir.file("atdb.fits");
  ovira_test::write_atdb(atdb, {ovira_test::element(8), ovira_test::ion(1), ovira_test::level(1, 0.0, 1.0, "1s"),
                                ovira_test::level(2, 5.0, 3.0, "2p"), ovira_test::record(24, 4, {1, 2}, {1.0})});
  const auto unsupported = run_tool({"lower", atdb.string(), "--params", example("params.json")});
  EXPECT_EQ(unsupported.exit_code, 1);
  EXPECT_EQ(unsupported.out, "");
  EXPECT_EQ(unsupported.err, "ovira-atdb: " + atdb.string() + ": O: unsupported active ATDB data types: 24\n");
}

// Usage errors exit with 2 rather than 1: lower without --params, an unknown option, and run whose
// --params has no value.
TEST(ToolLower, UsageErrorsExitWithTwo) {
  EXPECT_EQ(run_tool({"lower", example("atdb.fits")}).exit_code, 2);
  EXPECT_EQ(run_tool({"lower", example("atdb.fits"), "--params", example("params.json"), "--frobnicate"}).exit_code, 2);
  EXPECT_EQ(run_tool({"run", "--params"}).exit_code, 2);
}

// run hands the database, a temperature in K and a density in cm^-3 to the bridge; stdout must
// show status 0, the bridge's completion message and the conditions echoed back.
TEST(ToolRun, ExampleRunsThroughTheBridge) {
  const auto result = run_tool(
      {"run", example("atdb.fits"), "--params", example("params.json"), "--temperature", "15000", "--density", "100"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("status              0\n"), std::string::npos);
  EXPECT_NE(result.out.find("native final zero-thickness fixed-state bridge complete"), std::string::npos);
  EXPECT_NE(result.out.find("15000 K, density 100 cm^-3"), std::string::npos);
}

// Unlike lower, run still prints its status block to stdout on failure, here with status 1, while
// stderr carries one line: the prefix, the given path and the bridge's message.
TEST(ToolRun, FailedRunReportsTheBridgeMessage) {
  // A file that exists but is no database reaches the bridge, which fails.
  const auto not_fits = example("params.json");
  const auto result = run_tool({"run", not_fits, "--params", example("params.json")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("status              1\n"), std::string::npos);
  EXPECT_EQ(result.err.rfind("ovira-atdb: " + not_fits + ": open atdb.fits: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tool_test
