// The bundled example: the committed files are what the generator writes,
// the database lowers with all its elements active, and the bridge runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "generate/example_database.hpp"
#include "ovira/final_recompute.h"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "support/atdb_fixture.hpp"

namespace example_test {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(OVIRA_SOURCE_DIR) / "examples";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string instead of
// throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the example into a temporary directory and compares it byte for byte with the files in
// the examples directory.
TEST(ExampleDatabase, CommittedFilesMatchTheGenerator) {
  ovira_test::TempDir dir;
  ovira_tool::write_example(dir.path());
  const std::string fits = read_file(dir.file("atdb.fits"));
  // The generated database must stay under 1 MiB (1 << 20 bytes).
  EXPECT_LT(fits.size(), 1u << 20);
  // A plain truth test keeps a mismatch from printing both binary files; the message tells how to
  // refresh the committed copy.
  EXPECT_TRUE(fits == read_file(kExamples / "atdb.fits"))
      << "examples/atdb.fits is stale: run ovira-atdb example --out examples";
  EXPECT_EQ(read_file(dir.file("params.json")), read_file(kExamples / "params.json"));
}

TEST(ExampleDatabase, LowersWithEveryElementOfTheParametersActive) {
  const auto params = ovira_atdb_runtime::read_production_parameters(kExamples / "params.json");
  const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(kExamples / "atdb.fits", params);
  std::vector<int> elements;
  for (const auto& element : storage.element_records) {
    elements.push_back(element.z);
    EXPECT_GE(element.ion_count, 2) << element.z;
    EXPECT_GT(element.record_count, 0) << element.z;
  }
  // Every element of the parameters gets a record, in ascending Z, and each has at least two ions
  // and some records.
  EXPECT_EQ(elements, (std::vector<int>{1, 2, 6, 8, 26}));
  std::set<int> data_types;
  std::set<int> rate_types;
  for (const auto& record : storage.program_records) {
    data_types.insert(record.data_type);
    rate_types.insert(record.rate_type);
  }
  EXPECT_GE(data_types.size(), 15u);
  // The rate types must be exactly this set, so a missing or an added type both fail.
  EXPECT_EQ(rate_types, (std::set<int>{3, 4, 5, 6, 7, 8, 40, 41}));
  EXPECT_FALSE(storage.line_identities.empty());
  EXPECT_FALSE(storage.continuum_identities.empty());
}

TEST(ExampleDatabase, RunsThroughTheBridge) {
  const auto params = ovira_atdb_runtime::read_production_parameters(kExamples / "params.json");
  // Slot z - 1 holds element z; 26 slots reach iron.
  std::vector<double> abundances(26, 0.0);
  for (const auto& [z, abundance] : params.physical_abundances) abundances[static_cast<std::size_t>(z - 1)] = abundance;
  // Fixed sizes, unlike the plain C host that sizes every buffer from the program. Energies run
  // 0.5, 1.0, ... up to 32.0 over 64 points, under a flat flux of 1.
  std::vector<double> energy(64), flux(64, 1.0), emission(64, 0.0), leveltemp(5000, 0.0);
  for (std::size_t k = 0; k < energy.size(); ++k) energy[k] = 0.5 * static_cast<double>(k + 1);
  std::vector<std::vector<double>> workspaces(4, std::vector<double>(4096, 0.0));
  std::vector<double> populations(4096, 0.0);
  const std::string atdb = (kExamples / "atdb.fits").string();

  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_output_v1 output;
  ASSERT_EQ(ovira_final_recompute_input_init_v1(&input), 0);
  ASSERT_EQ(ovira_final_recompute_output_init_v1(&output), 0);
  input.atdb_path = atdb.c_str();
  // The C host labels slot 0 as a temperature in K and slot 2 as a density in cm^-3.
  input.zone_state[0] = 2.0e4;
  input.zone_state[2] = 1.0e4;
  input.abundances = abundances.data();
  input.abundance_count = abundances.size();
  input.radiation_arrays[0] = energy.data();
  input.radiation_arrays[1] = flux.data();
  input.radiation_arrays[2] = emission.data();
  input.radiation_point_count = energy.size();
  for (std::size_t k = 0; k < 4; ++k) input.global_level_workspaces[k] = workspaces[k].data();
  input.leveltemp_energy_workspace = leveltemp.data();
  input.leveltemp_energy_capacity = leveltemp.size();
  output.populations = populations.data();
  output.population_capacity = populations.size();

  char error[256] = {};
  ASSERT_EQ(ovira_final_recompute_run_v1(&input, &output, error, sizeof error), 0) << error;
  // The exact success text is pinned, so any change to the bridge's completion message breaks this
  // test.
  EXPECT_STREQ(output.message, "native final zero-thickness fixed-state bridge complete");
}

}  // namespace
}  // namespace example_test
