// The bundle borrows the storage's vectors: pointers, counts and the name.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "assembly/assembly_fixture.hpp"
#include "ovira/lowering.hpp"
#include "ovira/program_storage.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::ProgramStorage;

TEST(ProgramStorageBundle, EmptyStorageGivesNullPointersAndItsCounts) {
  ProgramStorage s;
  // The name is set so that the bundle's name pointer can be checked against the storage's own
  // buffer.
  s.name = "v067_runtime_atdb_0";
  s.structure_record_count = 7;
  s.unsupported_type_count = 2;
  s.database_line_count = 5;
  s.database_continuum_count = 3;
  const auto b = s.bundle();
  // EXPECT_EQ on two const char* compares addresses, so the bundle lends the string's buffer
  // without copying it; that pointer is valid only while s lives and its name is unchanged.
  EXPECT_EQ(b.name, s.name.c_str());
  // program_mode is 1 even when the storage holds nothing.
  EXPECT_EQ(b.program_mode, 1);
  EXPECT_EQ(b.structure_record_count, 7);
  EXPECT_EQ(b.unsupported_type_count, 2);
  EXPECT_EQ(b.database_line_count, 5);
  EXPECT_EQ(b.database_continuum_count, 3);
  const std::pair<const char*, const void*> pointers[] = {{"element_records", b.element_records},
                                                          {"compact_rows", b.compact_rows},
                                                          {"program_records", b.program_records},
                                                          {"reals", b.reals},
                                                          {"integers", b.integers},
                                                          {"terminal_levels", b.terminal_levels},
                                                          {"leveltemp_levels", b.leveltemp_levels}};
  // Each empty vector must be lent as a null pointer, not as whatever data() gives for an empty
  // vector.
  for (const auto& [field, pointer] : pointers) EXPECT_EQ(pointer, nullptr) << field;
  const std::pair<const char*, std::int64_t> counts[] = {{"element_records_count", b.element_records_count},
                                                         {"compact_rows_count", b.compact_rows_count},
                                                         {"program_records_count", b.program_records_count},
                                                         {"reals_count", b.reals_count},
                                                         {"integers_count", b.integers_count},
                                                         {"terminal_levels_count", b.terminal_levels_count},
                                                         {"leveltemp_levels_count", b.leveltemp_levels_count}};
  // Every count is 0 when its vector is empty, while the database counts set above pass through
  // unchanged.
  for (const auto& [field, count] : counts) EXPECT_EQ(count, 0) << field;
}

TEST(ProgramStorageBundle, LoweredStorageLendsItsVectors) {
  ovira_test::TempDir dir;
  // An oxygen database with two lines in ion 1 and one in ion 2, with only oxygen active.
  const auto s = ovira_atdb_runtime::lower_atdb_in_memory(
      write_database(dir, oxygen({line(1, 2), line(1, 3)}, {line(1, 2)})), abundances({{8, 1.0}}));
  const auto b = s.bundle();
  EXPECT_EQ(b.element_records, s.element_records.data());
  // Only Z=8 is active, so there is exactly one element record.
  EXPECT_EQ(b.element_records_count, 1);
  EXPECT_EQ(b.compact_rows, s.compact_rows.data());
  // With one element, the bundle's total row and record counts equal that element's row_count and
  // record_count.
  EXPECT_EQ(b.compact_rows_count, s.element_records[0].row_count);
  EXPECT_EQ(b.program_records, s.program_records.data());
  EXPECT_EQ(b.program_records_count, s.element_records[0].record_count);
  EXPECT_EQ(b.reals, s.reals.data());
  EXPECT_EQ(b.reals_count, static_cast<std::int64_t>(s.reals.size()));
  EXPECT_EQ(b.integers, s.integers.data());
  EXPECT_EQ(b.integers_count, static_cast<std::int64_t>(s.integers.size()));
  EXPECT_EQ(b.terminal_levels, s.terminal_levels.data());
  EXPECT_EQ(b.terminal_levels_count, 2);
  EXPECT_EQ(b.leveltemp_levels, s.leveltemp_levels.data());
  EXPECT_EQ(b.leveltemp_levels_count, 5);
  // A second call yields a byte-identical bundle, so bundle() depends only on the storage and does
  // not alter it.
  const auto again = s.bundle();
  EXPECT_EQ(std::memcmp(&again, &b, sizeof b), 0);
}

}  // namespace
}  // namespace assembly_test
