// The params and resolve subcommands of ovira-atdb, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ovira/elements.h"
#include "ovira/production_parameter_fields.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/program_contents.h"
#include "support/atdb_fixture.hpp"
#include "support/contents_text.hpp"
#include "support/tool_process.hpp"

namespace {

namespace fs = std::filesystem;

using ovira_test::ToolResult;
using Arguments = std::vector<std::string>;

// Each test gets its own temporary directory dir_. The helpers work relative to it: write puts
// files there, run starts the tool there, and lines parses what it prints.
class ToolParams : public ::testing::Test {
 protected:
  // Runs the tool in the test's directory with no location variable set.
  // Killed after 60 s: a read that blocks fails its case.
  ToolResult run(const Arguments& arguments) {
    ovira_test::ToolRunOptions options;
    options.directory = dir_.path();
    // With these variables cleared, output that depends on the environment, such as the resolve
    // search, matches the expected text whatever the shell running the tests has set.
    options.unset = {"OVIRA_ATOMIC_DB", "OVIRA_ATDB_FITS", "OVIRA_DATA", "TOLMEN", "OVIRA_HOME", "OVIRA_COHEAT"};
    options.timeout_seconds = 60;
    return ovira_test::run_tool(arguments, options);
  }

  // Creates the parent directories first, so nested names such as "run/params.json" work. Returns
  // the full path.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = dir_.file(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // key -> value of the `key = value` lines.
  static std::map<std::string, std::string> lines(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream stream(out);
    std::string line;
    while (std::getline(stream, line)) {
      // Splits at the first " = ", so a value may itself contain " = ". Lines without it, such as
      // numbered candidate lists, are skipped, and a repeated key keeps its last value.
      const auto eq = line.find(" = ");
      if (eq != std::string::npos) {
        values[line.substr(0, eq)] = line.substr(eq + 3);
      }
    }
    return values;
  }

  ovira_test::TempDir dir_;
};

TEST_F(ToolParams, ListsEveryFieldWithRoundTripNumbers) {
  const fs::path file = write("model.json",
                              "{\n  \"density\": 1e5,\n  \"temperature\": 2,\n  \"abundtbl\": \"angr\",\n"
                              "  \"modelname\": \"my model\",\n  \"niter\": 4\n}\n");
  const ToolResult r = run({"params", "model.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto values = lines(r.out);
  // The map holds one entry per key, so this checks both the number of listed lines and that no
  // key repeats.
  EXPECT_EQ(values.size(), 38u + 27u);  // the fields besides the map, then 27 elements
  EXPECT_EQ(values.at("parameters_file"), "model.json");
  // The file's temperature 2 is listed as temperature_k 20000, so the reader scales that field by
  // 1e4.
  EXPECT_EQ(values.at("temperature_k"), "20000");
  EXPECT_EQ(values.at("modelname"), "my model");
  EXPECT_EQ(values.at("niter_copy"), "4");
  // The file gives no abundances. These lines check the value the reader fills in for Fe, and that
  // Li is left out of the listing.
  EXPECT_EQ(values.at("abundance.fe"), "4.68e-05");
  EXPECT_EQ(values.count("abundance.li"), 0u);

  // Each printed number must parse back with stod to exactly the double the library reads from the
  // same file, so the tool's printing must round-trip.
  const auto p = ovira_atdb_runtime::read_production_parameters(file);
  const std::pair<const char*, double> numbers[] = {
      {"density", p.density}, {"radius_cm", p.radius_cm}, {"column", p.column},
      {"xeemin", p.xeemin},   {"critf", p.critf},         {"abundance.he", p.physical_abundances.at(2)}};
  for (const auto& [key, value] : numbers) {
    EXPECT_EQ(std::stod(values.at(key)), value) << key;
  }
}

// The tool's listing and the library's JSON of the same file both walk the
// record's field table: the same keys in its order, then the abundances.
TEST_F(ToolParams, ListingAndLibraryJsonFollowTheFieldTable) {
  write("odd.json",
        "{\"modelname\": \"a b, c\", \"trad\": 1.5e-300, \"lcpres\": 1, \"niter\": 7,"
        " \"spectrum_file\": \"sp ct.dat\", \"mode\": \"qm\"}");
  // Field names in the order of the record's field table.
  std::vector<std::string> table;
  ovira_atdb_runtime::for_each_named_field(ovira_atdb_runtime::production_parameter_fields(),
                                           [&](const auto& field) { table.emplace_back(field.name); });

  const ToolResult r = run({"params", "odd.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> listed;
  std::istringstream stream(r.out);
  for (std::string line; std::getline(stream, line);) {
    const auto eq = line.find(" = ");
    listed.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  // ordered_json keeps member order, so the library's JSON can be compared with the listing
  // position by position.
  const auto json = nlohmann::ordered_json::parse(
      ovira_test::contents_text(ovira_final_recompute_read_parameters_v1, dir_.file("odd.json").string()));
  // The one extra member is the physical_abundances array, which follows the table's fields.
  ASSERT_EQ(json.size(), table.size() + 1);
  ASSERT_GT(listed.size(), table.size());
  auto member = json.items().begin();
  for (std::size_t i = 0; i < table.size(); ++i, ++member) {
    SCOPED_TRACE(table[i]);
    EXPECT_EQ(listed[i].first, table[i]);
    EXPECT_EQ(member.key(), table[i]);
    const std::string& text = listed[i].second;
    if (member.value().is_string()) {
      // parameters_text is listed only as its size, e.g. "(120 bytes)". parameters_file is not
      // compared: the tool was given "odd.json", while the library was given the full path.
      if (table[i] == "parameters_text") {
        EXPECT_EQ(text, "(" + std::to_string(member.value().get<std::string>().size()) + " bytes)");
      } else if (table[i] != "parameters_file") {
        EXPECT_EQ(text, member.value().get<std::string>());
      }
    } else {
      // Non-string members are compared as doubles, including trad at 1.5e-300, which must survive
      // printing.
      EXPECT_EQ(std::stod(text), member.value().get<double>());
    }
  }
  // After the loop, member points at the extra member, whose length equals the number of abundance
  // lines.
  EXPECT_EQ(member.key(), "physical_abundances");
  EXPECT_EQ(listed.size() - table.size(), member.value().size());
  EXPECT_EQ(listed[table.size()].first, "abundance.h");
  EXPECT_EQ(json["modelname"], "a b, c");
  EXPECT_EQ(json["trad"], 1.5e-300);
}

TEST_F(ToolParams, FailuresGoToStandardError) {
  // The density bound produces both a warning and the error that stops the command, while the
  // wrong-typed modelname is only a warning. Warnings come first, in the order shown, and stdout
  // stays empty.
  write("bad.json", R"({"modelname": 5, "density": 2e21})");
  const std::pair<Arguments, const char*> cases[] = {
      {{"params", "bad.json"},
       "ovira-atdb: warning: bad.json: density above stock OVIRA maximum (value 2e+21)\n"
       "ovira-atdb: warning: bad.json: \"modelname\" must be a string\n"
       "ovira-atdb: bad.json: density above stock OVIRA maximum\n"},
      {{"params", "missing.json"}, "ovira-atdb: cannot open parameters file: missing.json\n"},
      {{"resolve", "--params", "missing.json"}, "ovira-atdb: cannot open parameters file: missing.json\n"},
      {{"params", "."}, "ovira-atdb: cannot open parameters file: .: is a directory, not a regular file\n"},
      {{"resolve", "--params", "."},
       "ovira-atdb: cannot open parameters file: .: is a directory, not a regular file\n"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ToolResult r = run(arguments);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
  }
}

// Only regular files of at most 16 MiB are read: a device or a FIFO would
// grow the text without end or block.
TEST_F(ToolParams, NonRegularAndOversizedFilesAreRefused) {
  // A FIFO that no writer ever opens: reading it would block, and run's 60-second limit would then
  // fail the case.
  ASSERT_EQ(mkfifo(dir_.file("pipe.json").c_str(), 0600), 0);
  // One byte past the limit. resize_file pads with zeros, so only a size check, made before any
  // parsing, can give the expected message.
  fs::resize_file(write("big.json", "{}"), ovira_atdb_runtime::kParametersFileLimit + 1);
  const std::string big =
      "ovira-atdb: cannot open parameters file: big.json: is larger than the limit of 16777216 bytes\n";
  const std::string zero =
      "ovira-atdb: cannot open parameters file: /dev/zero: is a character device, not a regular file\n";
  const std::pair<Arguments, std::string> cases[] = {
      {{"params", "/dev/zero"}, zero},
      {{"params", "pipe.json"}, "ovira-atdb: cannot open parameters file: pipe.json: is a FIFO, not a regular file\n"},
      {{"params", "big.json"}, big},
      {{"check", ovira_test::example("atdb.fits"), "--params", "/dev/urandom"},
       "ovira-atdb: cannot open parameters file: /dev/urandom: is a character device, not a regular file\n"},
      {{"run", ovira_test::example("atdb.fits"), "--params", "/dev/zero"}, zero},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ToolResult r = run(arguments);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, message);
  }
}

TEST_F(ToolParams, WarningsOnEveryCommandThatReadsTheFileAndStrictFails) {
  // One abundance past the last element the library knows.
  std::string past_last = R"({"physical_abundances": [1)";
  // Builds an array of OVIRA_MAX_ATOMIC_NUMBER + 1 ones, starting at Z=1. If the maximum were 30,
  // there would be 31 entries, and the warning would name 31.
  for (int z = 2; z <= OVIRA_MAX_ATOMIC_NUMBER + 1; ++z) past_last += ", 1";
  const std::string past_last_warning =
      "physical_abundances entries the reader skips (beyond Z=" + std::to_string(OVIRA_MAX_ATOMIC_NUMBER) +
      "): " + std::to_string(OVIRA_MAX_ATOMIC_NUMBER + 1);
  const std::pair<std::string, std::string> kinds[] = {
      {R"({"temprature": 2, "physical_abundances": [1]})",
       "unknown key \"temprature\" (nearest known key: \"temperature\")"},
      {R"({"density\t": 2, "physical_abundances": [1]})",
       "unknown key \"density\\u0009\" (nearest known key: \"density\")"},
      {R"({"density": 1e5, "density": 2e5, "physical_abundances": [1]})",
       "duplicate key \"density\" (the reader takes the first value that fits)"},
      {R"({"temperature_k": "hot", "physical_abundances": [1]})",
       "\"temperature_k\" is not a plain number (the reader ignores it)"},
      {R"({"atdb": 5, "physical_abundances": [1]})", "\"atdb\" is not a string (the reader ignores it)"},
      {R"({"vturbi": -3, "physical_abundances": [1]})", "vturbi below stock OVIRA minimum (value -3)"},
      {past_last + "]}", past_last_warning},
  };
  const std::string atdb = ovira_test::example("atdb.fits");
  for (const auto& [text, warning] : kinds) {
    write("p.json", text);
    // Every command that reads the file must give the same warning line.
    for (const Arguments& command : {Arguments{"params", "p.json"}, Arguments{"lower", atdb, "--params", "p.json"},
                                     Arguments{"run", atdb, "--params", "p.json"}}) {
      SCOPED_TRACE(testing::PrintToString(command) + " " + text);
      const std::string line = std::string("ovira-atdb: warning: p.json: ") + warning + "\n";
      const ToolResult plain = run(command);
      // Without --strict only the start of stderr is compared, since the command may print more.
      // Under --strict the whole stderr must be the warning plus the summary line, with exit 1 and
      // empty stdout.
      EXPECT_EQ(plain.err.substr(0, line.size()), line);
      Arguments strict = command;
      strict.push_back("--strict");
      const ToolResult failed = run(strict);
      EXPECT_EQ(failed.exit_code, 1);
      EXPECT_EQ(failed.out, "");
      EXPECT_EQ(failed.err,
                line + "ovira-atdb: p.json: 1 warning about the parameters file, an error under --strict\n");
    }
  }
  // Zero abundances that switch elements off are no warning.
  const ToolResult example = run({"run", atdb, "--params", ovira_test::example("params.json"), "--strict"});
  EXPECT_EQ(example.exit_code, 0);
  EXPECT_EQ(example.err, "");
}

TEST_F(ToolParams, ReadsAMegabyteValue) {
  // A value of 1 << 20 = 1048576 'x' bytes. The whole value must be kept and the member after it
  // still read.
  write("long.json", R"({"modelname": ")" + std::string(1 << 20, 'x') + R"(", "density": 7})");
  const ToolResult r = run({"params", "long.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines(r.out).at("density"), "7");
  EXPECT_EQ(lines(r.out).at("modelname").size(), 1u << 20);
}

TEST_F(ToolParams, ResolveReportsTheChoiceAndTheSearch) {
  // The relative coheat path is resolved against the parameters file's directory: the expected
  // first coheat candidate is run/tables/c.dat.
  write("run/params.json", R"({"coheat": "tables/c.dat"})");
  write("run/atdb.fits", "x");
  write("run/tables/c.dat", "x");
  // Chosen paths are expected in canonical form, so the expectation is built from canonical
  // directories.
  const fs::path run_dir = fs::canonical(dir_.path() / "run");
  const ToolResult r = run({"resolve", "--params", "run/params.json", "--anchor", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string cwd = fs::canonical(dir_.path()).string();
  // The database found beside the parameters file is reported as "the search". Every candidate is
  // still listed in order, found or not.
  EXPECT_EQ(r.out, "atomic_database = " + (run_dir / "atdb.fits").string() + "\n" +
                       "atomic_database_source = the search\n"
                       "coheat_file = " +
                       (run_dir / "tables/c.dat").string() + "\n" +
                       "atomic_database candidates, in search order:\n"
                       "  1. " +
                       cwd +
                       "/run/atdb.fits\n"
                       "  2. " +
                       cwd +
                       "/src/ovira_tools/ovira/data/atdb.fits\n"
                       "  3. " +
                       cwd +
                       "/atdb.fits\n"
                       "coheat_file candidates, in search order:\n"
                       "  1. " +
                       cwd +
                       "/run/tables/c.dat\n"
                       "  2. " +
                       cwd +
                       "/run/coheat.dat\n"
                       "  3. " +
                       cwd +
                       "/src/ovira_tools/ovira/data/coheat.dat\n"
                       "  4. " +
                       cwd + "/coheat.dat\n");
}

TEST_F(ToolParams, ResolveFailsWhenNoDatabaseExists) {
  // The expected candidates 2 and 3, /opt/ovira/data and /opt/data, are derived from this anchor's
  // location.
  const ToolResult r = run({"resolve", "--anchor", "/opt/ovira/bin/ovira-atdb"});
  EXPECT_EQ(r.exit_code, 1);
  // rfind(prefix, 0) == 0 tests that stderr starts with the prefix.
  EXPECT_EQ(r.err.rfind("ovira-atdb: atdb.fits not found; searched: ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("atomic_database = (not found)\natomic_database_source = (none)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  2. /opt/ovira/data/atdb.fits\n  3. /opt/data/atdb.fits\n"), std::string::npos);
}

TEST_F(ToolParams, HelpExplainsTheSubcommands) {
  for (const Arguments& arguments : {Arguments{"params", "--help"}, Arguments{"resolve", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ToolResult r = run(arguments);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
}

}  // namespace
