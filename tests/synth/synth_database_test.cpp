// The synthetic benchmark databases: exact record counts, determinism, every
// element and ion present, both table layouts read alike, and a run with all
// 30 elements active lowers the whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "support/atdb_fixture.hpp"
#include "generate/synth_database.hpp"

namespace synth_test {
namespace {

using ovira_tool::SynthLayout;
using ovira_tool::SynthOptions;

// Gives each of Z = 1..30 the same abundance, so all 30 elements the synth database holds are
// active in the lowering below.
ovira_atdb_runtime::ProductionParameters all_elements_active() {
  ovira_atdb_runtime::ProductionParameters params;
  for (int z = 1; z <= 30; ++z) params.physical_abundances[z] = 1.0e-4;
  return params;
}

// Records of each rate type in the packed headers.
std::multiset<std::int64_t> rate_types(const ovira_atdb_writer::PackedAtdb& packed) {
  std::multiset<std::int64_t> types;
  // The rate type is the third of the ten pointer words of each record, so the scan starts at
  // index 2 and steps by 10.
  for (std::size_t k = 2; k < packed.pointers.size(); k += 10) types.insert(packed.pointers[k]);
  return types;
}

TEST(SynthDatabase, HoldsExactlyTheRecordsAskedFor) {
  const std::int64_t minimum = ovira_tool::synth_minimum_records();
  // The counts test the boundary itself, one above it, an odd count and a round count, so no
  // record count is rounded to a block size.
  for (const std::int64_t records : {minimum, minimum + 1, minimum + 12345, std::int64_t{60000}}) {
    const auto packed = ovira_tool::synth_database({records, 1, SynthLayout::fixed});
    // Each record takes exactly ten pointer words: 60000 records give 600000 entries.
    EXPECT_EQ(static_cast<std::int64_t>(packed.pointers.size()), 10 * records) << records;
    const auto types = rate_types(packed);
    // These counts stay the same for every record count, so records above the minimum never add
    // element or ion records.
    EXPECT_EQ(types.count(11), 30u);
    EXPECT_EQ(types.count(12), 495u);  // Z + 1 ions for Z = 1..30
  }
  // One record below the minimum cannot hold the required structure, and the generator throws
  // instead of writing fewer records.
  EXPECT_THROW(ovira_tool::synth_database({minimum - 1, 1, SynthLayout::fixed}), std::invalid_argument);
}

// Same seed twice gives identical tables in all four arrays; a different seed is checked
// separately below.
TEST(SynthDatabase, IsDeterministicForASeed) {
  const std::int64_t records = ovira_tool::synth_minimum_records() + 500;
  const auto a = ovira_tool::synth_database({records, 7, SynthLayout::fixed});
  const auto b = ovira_tool::synth_database({records, 7, SynthLayout::fixed});
  const auto c = ovira_tool::synth_database({records, 8, SynthLayout::fixed});
  EXPECT_EQ(a.pointers, b.pointers);
  EXPECT_EQ(a.reals, b.reals);
  EXPECT_EQ(a.integers, b.integers);
  EXPECT_EQ(a.chars, b.chars);
  // Another seed changes values, not structure.
  EXPECT_EQ(a.pointers, c.pointers);
  EXPECT_EQ(a.integers, c.integers);
  // Seeds 7 and 8 share pointers and integers, so the seed only draws the real values.
  EXPECT_NE(a.reals, c.reals);
}

// Writes the same record count and seed in both table layouts and lowers each in memory with every
// element active.
TEST(SynthDatabase, LowersWithEveryElementActiveInBothLayouts) {
  ovira_test::TempDir dir;
  const std::int64_t records = 40000;
  ovira_tool::write_synth_database(dir.file("fixed.fits"), {records, 3, SynthLayout::fixed});
  ovira_tool::write_synth_database(dir.file("varlen.fits"), {records, 3, SynthLayout::varlen});
  const auto params = all_elements_active();
  const auto fixed = ovira_atdb_runtime::lower_atdb_in_memory(dir.file("fixed.fits"), params);
  const auto varlen = ovira_atdb_runtime::lower_atdb_in_memory(dir.file("varlen.fits"), params);

  // The program name carries the record count: 40000 records give "v067_runtime_atdb_40000".
  EXPECT_EQ(fixed.name, "v067_runtime_atdb_40000");
  ASSERT_EQ(fixed.element_records.size(), 30u);
  std::size_t lowered = 0;
  for (const auto& element : fixed.element_records) {
    // Each element has Z + 1 ions, from neutral to bare, so H has 2 and Zn has 31.
    EXPECT_EQ(element.ion_count, element.z + 1) << element.z;
    lowered += static_cast<std::size_t>(element.record_count);
  }
  // Everything but element, ion and level records is lowered.
  EXPECT_EQ(lowered, fixed.program_records.size());
  // Lowered records plus structure records add up to all 40000 written, so each record is counted
  // on exactly one side.
  EXPECT_EQ(lowered + static_cast<std::size_t>(fixed.structure_record_count), std::size_t{40000});
  std::set<int> data_types;
  std::set<int> rate_types;
  for (const auto& record : fixed.program_records) {
    data_types.insert(record.data_type);
    rate_types.insert(record.rate_type);
  }
  // These are the exact sets of data and rate types the synth generator writes into lowered
  // records; any new or missing type fails here.
  EXPECT_EQ(data_types,
            (std::set<int>{3, 7, 9, 17, 30, 49, 50, 51, 52, 53, 54, 57, 62, 63, 72, 74, 81, 82, 86, 88, 95, 99}));
  EXPECT_EQ(rate_types, (std::set<int>{3, 4, 5, 6, 7, 8, 40, 41}));
  // One line identity per line the database holds.
  EXPECT_EQ(fixed.line_identities.size(), static_cast<std::size_t>(fixed.database_line_count));
  EXPECT_FALSE(fixed.continuum_identities.empty());

  // The table layout is invisible to the lowering.
  EXPECT_EQ(varlen.reals, fixed.reals);
  EXPECT_EQ(varlen.integers, fixed.integers);
  ASSERT_EQ(varlen.program_records.size(), fixed.program_records.size());
  // The ASSERT above makes both arrays the same length, so memcmp compares them byte by byte over
  // the whole array.
  EXPECT_EQ(std::memcmp(varlen.program_records.data(), fixed.program_records.data(),
                        fixed.program_records.size() * sizeof(fixed.program_records[0])),
            0);
}

}  // namespace
}  // namespace synth_test
