// The whole-database lowering on small written databases: active elements,
// record collection, failures, element and row records, and the program
// record chain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assembly/assembly_fixture.hpp"
#include "ovira/lowering.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::lower_atdb_in_memory;
using ovira_atdb_runtime::ProgramStorage;
using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::record;

// Lowering finishes and returns an in-memory storage before dir leaves scope, so callers never
// read from the temporary file.
ProgramStorage lowered(const std::vector<FixtureRecord>& records, std::map<std::int32_t, double> values) {
  ovira_test::TempDir dir;
  return lower_atdb_in_memory(write_database(dir, records), abundances(std::move(values)));
}

std::string lowering_failure(const std::vector<FixtureRecord>& records, std::map<std::int32_t, double> values) {
  return failure_text([&] { lowered(records, std::move(values)); });
}

TEST(WholeLowering, WithoutActiveElementsHoldsOnlyNameAndCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty map, a zero, a negative and a NaN abundance each leave oxygen inactive, and none of
  // them is treated as an error.
  const std::map<std::int32_t, double> cases[] = {{}, {{8, 0.0}}, {{8, -1.0}}, {{8, nan}}};
  for (const auto& values : cases) {
    const ProgramStorage s = lowered(oxygen({line(1, 2)}), values);
    // Even with nothing active, the name and the database counts are filled in, while every
    // per-element vector stays empty.
    EXPECT_EQ(s.name, "v067_runtime_atdb_9");
    EXPECT_EQ(s.structure_record_count, 2 + 1 + 5);
    EXPECT_EQ(s.database_line_count, 1);
    EXPECT_EQ(s.database_continuum_count, 0);
    EXPECT_EQ(s.unsupported_type_count, 0);
    EXPECT_TRUE(s.element_records.empty() && s.compact_rows.empty() && s.program_records.empty());
    EXPECT_TRUE(s.terminal_levels.empty() && s.leveltemp_levels.empty() && s.reals.empty() && s.integers.empty());
    EXPECT_TRUE(s.row_level_identities.empty() && s.ion_level_identities.empty() && s.rate_identities.empty());
    EXPECT_TRUE(s.line_identities.empty() && s.record_continuum_identities.empty() && s.continuum_identities.empty());
    EXPECT_TRUE(s.element_summaries.empty() && s.row_metadata.empty() && s.row_level_sets.empty() &&
                s.row_level_terminal_flags.empty() && s.unsupported_types.empty());
  }
}

TEST(WholeLowering, Failures) {
  // One type-24 and two type-40 records sit on rate type 4 beside a normal line.
  auto with_unsupported_lines =
      oxygen({line(1, 2), record(40, 4, {1, 3}, {1.0, 0.5, 1.0}), record(24, 4, {2, 3}, {1.0, 0.5, 1.0}),
              record(40, 4, {1, 2}, {1.0, 0.5, 1.0})});
  // Unsupported types are reported ascending and once each, even though type 40 appears twice.
  EXPECT_EQ(lowering_failure(with_unsupported_lines, {{8, 1.0}}), "unsupported active ATDB data types: 24 40");
  // Oxygen without extra records has nothing to execute.
  EXPECT_EQ(lowering_failure(oxygen(), {{8, 1.0}}), "no executable records for active Z=8");
  auto with_empty_fluorine = oxygen({line(1, 2)});
  with_empty_fluorine.push_back(element(9));
  // Fluorine has an element record but no ion records.
  EXPECT_EQ(lowering_failure(with_empty_fluorine, {{8, 1.0}, {9, 1.0}}), "no ATDB ions for active element Z=9");
  // Iron, which is absent from the database entirely, gets the same message as an element with no
  // ions.
  EXPECT_EQ(lowering_failure(oxygen({line(1, 2)}), {{26, 1.0}}), "no ATDB ions for active element Z=26");
  ovira_test::TempDir dir;
  // rfind(prefix, 0) == 0 tests only the prefix of the failure text.
  EXPECT_EQ(failure_text([&] {
              lower_atdb_in_memory(dir.file("missing.fits"), abundances({{8, 1.0}}));
            }).rfind("open atdb.fits: ", 0),
            0u);
}

TEST(WholeLowering, UnsupportedTypesCountOnlyOnRateChainsOfActiveIons) {
  // Data types 24 and 40 on the level chain of oxygen and on a line chain
  // of inactive iron.
  auto records = oxygen({line(1, 2)});
  // records[3] and records[4] are oxygen's level-chain records, as the comment above says.
  records[3].data_type = 24;
  records[4].data_type = 40;
  for (const auto& r : {element(26), ion(1), level(1, 0.0, 1.0, "1s"), level(2, 8.0, 3.0, "2p"),
                        record(24, 4, {1, 2}, {1.0, 0.5, 1.0})}) {
    records.push_back(r);
  }
  // Lowering succeeds: types on the level chain and on inactive iron's line chain are not counted.
  const ProgramStorage s = lowered(records, {{8, 1.0}});
  EXPECT_TRUE(s.unsupported_types.empty());
  ASSERT_EQ(s.program_records.size(), 1u);
  // The single program record is the one line, the first extra record of oxygen.
  EXPECT_EQ(s.program_records[0].record, kIon1Extra);
}

TEST(WholeLowering, RecordsFollowRecordNumbersNotChains) {
  // Chains are walked by rate type (3, 4, 7), the records lie 7, 4, 3.
  const ProgramStorage s =
      lowered(oxygen({record(7, 7, {2, 0}, {1.0, 2.0, 3.0, 4.0}), line(1, 2), record(3, 5)}), {{8, 1.0}});
  // Program records come out in ascending record number, kIon1Extra, +1, +2, whatever the order in
  // which their chains were walked.
  ASSERT_EQ(s.program_records.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.program_records[k].record, kIon1Extra + k);
  ASSERT_EQ(s.rate_identities.size(), 3u);
  // Rate identities are also in record order, so the continuum at kIon1Extra is first.
  EXPECT_EQ(s.rate_identities[0].record, kIon1Extra);
  ASSERT_EQ(s.line_identities.size(), 1u);
  EXPECT_EQ(s.line_identities[0].record, kIon1Extra + 1);
  ASSERT_EQ(s.record_continuum_identities.size(), 1u);
  ASSERT_EQ(s.continuum_identities.size(), 1u);
  EXPECT_EQ(s.continuum_identities[0].record, kIon1Extra);
  EXPECT_EQ(s.continuum_identities[0].threshold_energy, 10.0);  // 13 - 3 of level 2
  EXPECT_EQ(s.continuum_identities[0].level_number, 2);
}

TEST(WholeLowering, TwoElementsChainTheirRecordsAndTileThePayloads) {
  // Hydrogen has ion 1 with three levels, two lines and three other records, and ion 2 with one
  // level; oxygen's records are appended after it.
  std::vector<FixtureRecord> records{
      element(1),
      ion(1),
      level(1, 0.0, 2.0, "1s", 0.0, 13.6),
      level(2, 10.2, 8.0, "2p", 0.0, 13.6),
      level(3, 12.1, 18.0, "3d", 0.0, 13.6),
      line(1, 2),
      line(1, 3),
      record(3, 5),
      record(16, 5),
      record(7, 40, {}, {1.0, 2.0, 3.0, 4.0}),
      ion(2),
      level(1, 0.0, 1.0, "bare"),
  };
  for (const auto& r : oxygen({line(1, 2), line(1, 3)}, {line(1, 2)})) records.push_back(r);
  // Helium's zero abundance leaves it inactive; element records follow Z order, hydrogen then
  // oxygen.
  const ProgramStorage s = lowered(records, {{8, 2.0}, {1, 1.0}, {2, 0.0}});

  ASSERT_EQ(s.element_records.size(), 2u);
  const auto& h = s.element_records[0];
  const auto& o = s.element_records[1];
  EXPECT_EQ(h.z, 1);
  EXPECT_EQ(h.first_record, 0);
  EXPECT_EQ(h.record_count, 5);
  EXPECT_EQ(h.row_count, 3);
  EXPECT_EQ(o.element_index, 1);
  EXPECT_EQ(o.z, 8);
  EXPECT_EQ(o.abundance, 2.0);
  // Oxygen's records start where hydrogen's end: first_record 5 = 0 + 5.
  EXPECT_EQ(o.first_record, 5);
  EXPECT_EQ(o.record_count, 3);
  EXPECT_EQ(o.row_count, 4);
  ASSERT_EQ(s.element_summaries.size(), 2u);
  // Oxygen's row_offset 3 equals hydrogen's row_count, so rows are numbered globally across
  // elements.
  EXPECT_EQ(s.element_summaries[1].row_offset, 3);

  ASSERT_EQ(s.program_records.size(), 8u);
  // next_in_element links each record to the next one of its element, and -1 ends a chain:
  // 0→1→2→3→4 for hydrogen and 5→6→7 for oxygen.
  const int next[] = {1, 2, 3, 4, -1, 6, 7, -1};
  std::int64_t reals = 0;
  std::int64_t integers = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const auto& p = s.program_records[k];
    // program_key steps by 4: 4, 8, …, 32 for records 0 to 7.
    EXPECT_EQ(p.program_key, 4 * static_cast<std::int64_t>(k + 1));
    EXPECT_EQ(p.next_in_element, next[k]);
    EXPECT_EQ(p.element_index, k < 5 ? 0 : 1);
    // Offsets are running sums of earlier lengths, so payloads tile reals and integers with no gap
    // or overlap; the totals after the loop confirm they cover both arrays.
    EXPECT_EQ(p.reals_offset, reals);
    EXPECT_EQ(p.integers_offset, integers);
    reals += p.reals_length;
    integers += p.integers_length;
  }
  EXPECT_EQ(reals, static_cast<std::int64_t>(s.reals.size()));
  EXPECT_EQ(integers, static_cast<std::int64_t>(s.integers.size()));
  EXPECT_EQ(s.compact_rows.size(), 7u);
  // compact_rows[3] is oxygen's first row: its global index follows hydrogen's three rows, while
  // row restarts at 1 and first_row_flag marks it.
  EXPECT_EQ(s.compact_rows[3].element_index, 1);
  EXPECT_EQ(s.compact_rows[3].row, 1);
  EXPECT_EQ(s.compact_rows[3].first_row_flag, 1.0);
  EXPECT_EQ(s.terminal_levels.size(), 4u);
  EXPECT_EQ(s.leveltemp_levels.size(), 3u + 1u + 3u + 2u);
}

TEST(WholeLowering, RowsSharedByTwoIonsCarryBothLevels) {
  const ProgramStorage s = lowered(oxygen({line(1, 2)}), {{8, 1.0}});
  using Set = std::vector<std::int32_t>;
  using Flags = std::vector<std::uint8_t>;
  // Row 3 holds two global levels, 3 and 4, which are ion 1's last level and ion 2's first. The
  // terminal flags run parallel to the sets and mark level 3 and level 5.
  EXPECT_EQ(s.row_level_sets, (std::vector<Set>{{1}, {2}, {3, 4}, {5}}));
  EXPECT_EQ(s.row_level_terminal_flags, (std::vector<Flags>{{0}, {0}, {1, 0}, {1}}));

  ASSERT_EQ(s.compact_rows.size(), 4u);
  const auto& shared = s.compact_rows[2];
  EXPECT_EQ(shared.level_number, 4);  // ion 2's level 1
  EXPECT_EQ(shared.charge, 1);
  EXPECT_EQ(shared.weight, 1.0);
  // The shared row's metadata names the second ion and its level label.
  EXPECT_EQ(s.row_metadata[2].ion_label, "o_2");
  EXPECT_EQ(s.row_metadata[2].level_label, "1s");

  ASSERT_EQ(s.terminal_levels.size(), 2u);
  EXPECT_EQ(s.terminal_levels[0].energy, 10.0);
  EXPECT_EQ(s.terminal_levels[0].weight, 6.0);
  EXPECT_EQ(s.terminal_levels[1].first_row, 3);
  EXPECT_EQ(s.leveltemp_levels[4].level_record, 9);

  std::vector<std::int32_t> row_numbers;
  for (const auto& identity : s.row_level_identities) row_numbers.push_back(identity.level_number);
  // Row identities hold one level per row, so the shared row shows only level 4, while ion
  // identities keep all five levels.
  EXPECT_EQ(row_numbers, (std::vector<std::int32_t>{1, 2, 4, 5}));
  std::vector<std::int32_t> ion_numbers;
  for (const auto& identity : s.ion_level_identities) ion_numbers.push_back(identity.level_number);
  EXPECT_EQ(ion_numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

TEST(WholeLowering, MissingLevelsFailTheLevelTableCheck) {
  // Ion 1 names local levels 1 and 3 only: level 2 is absent.
  auto gap = oxygen({line(1, 3)});
  // Erasing element 3 removes that level record, which leaves the gap the comment describes.
  gap.erase(gap.begin() + 3);
  EXPECT_EQ(lowering_failure(gap, {{8, 1.0}}), "complete source LTE Type-13 leveltemp metadata missing");
  auto infinite = oxygen({line(1, 2)});
  // An infinite first real in a level record fails the same completeness check as a missing level.
  infinite[3].reals[0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(lowering_failure(infinite, {{8, 1.0}}), "complete source LTE Type-13 leveltemp metadata missing");
}

}  // namespace
}  // namespace assembly_test
