/*
 * Builds small oxygen databases from fixture records, lowers single records in them and compares
 * the results field by field. oxygen_with lays out element 8, ion 1 with three levels and ion 2
 * with four, and splices the extra records after one ion's levels. LoweringDatabase opens those
 * records and maps each ion header's record number to its ion index. Its lower method builds the Z
 * = 8 layout and a fresh damping cache for each call. check_case and check_failure use these steps
 * in order: build the database, lower the record at kIon1Record or kIon2Record, then compare the
 * fields or the failure text.
 */
#include "lowering/lowering_harness.hpp"

#include "lowering/lowered_fields.hpp"

#include <stdexcept>

namespace lowering_test {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

// Counting the element record as 1, the first extra record in ion 1 is record 6. With no extras in
// ion 1, the first extra in ion 2 is record 11. These match kIon1Record and kIon2Record. An
// ion_block other than 1 or 2 leaves `extra` out altogether.
std::vector<FixtureRecord> oxygen_with(std::vector<FixtureRecord> extra, int ion_block) {
  std::vector<FixtureRecord> records = {
      element(8),
      ion(1),
      level(1, 0.0, 2.0, "", 0.0, 13.0, 1),
      level(2, 3.0, 4.0, "", 0.0, 13.0, 2),
      level(3, 10.0, 6.0, "", 0.0, 13.0, 3),
  };
  // Inserting before ion 2's header puts the extra records inside ion 1's block rather than after
  // it.
  if (ion_block == 1) records.insert(records.end(), extra.begin(), extra.end());
  records.push_back(ion(2));
  records.push_back(level(1, 0.0, 1.0, "", 0.0, 0.0, 1));
  records.push_back(level(2, 5.0, 3.0, "", 0.0, 0.0, 2));
  records.push_back(level(3, 8.0, 5.0, "", 0.0, 0.0, 3));
  records.push_back(level(4, 20.0, 7.0, "", 0.0, 0.0, 4));
  if (ion_block == 2) records.insert(records.end(), extra.begin(), extra.end());
  return records;
}

LoweringDatabase::LoweringDatabase(const std::vector<FixtureRecord>& records) : db_(records) {
  // Inverts ion_record (ion index 1..ion_count to header record) into ion_of_record_, the map
  // lower_record receives.
  for (int i = 1; i <= db_.derived.ion_count; ++i) ion_of_record_[db_.derived.ion_record[i]] = i;
}

Layout LoweringDatabase::layout(int z, int element_index) {
  return ovira_atdb_runtime::build_layout(db_.reader, db_.derived, z, element_index);
}

LoweredRecord LoweringDatabase::lower(int record) {
  // The header's defaults give Z = 8 at element index 0. The layout is rebuilt on every call, and
  // the new cache keeps damping state from carrying over between lowerings.
  const Layout oxygen = layout();
  BinemisDamping cache;
  return lower(record, oxygen, db_.derived, cache);
}

// The element index comes from the given layout, while the reader and ion map always come from
// this database.
LoweredRecord LoweringDatabase::lower(int record, const Layout& layout, const Derived& derived, BinemisDamping& cache) {
  return ovira_atdb_runtime::lower_record(db_.reader, derived, layout, record, layout.element_index, ion_of_record_,
                                          cache);
}

}  // namespace lowering_test

#include <gtest/gtest.h>

namespace lowering_test {

// Distinct non-integer values make each position recognisable; for example, n = 3 gives 0.5, 1.5,
// 2.5.
std::vector<double> reals_n(int n) {
  std::vector<double> values;
  for (int k = 0; k < n; ++k) values.push_back(k + 0.5);
  return values;
}

namespace {

// Position by position, the last ones by the names given and the others by
// `label`[k]; vectors of different sizes are compared whole.
template <class T>
void expect_fields(const std::vector<T>& lowered, const std::vector<T>& expected, const std::vector<std::string>& names,
                   const std::string& label) {
  // Different sizes, or more names than values, fall back to one whole-vector comparison, so
  // first_named below never underflows.
  if (lowered.size() != expected.size() || names.size() > expected.size()) {
    EXPECT_EQ(lowered, expected) << label;
    return;
  }
  // For example, with 5 expected values and 2 names, first_named is 3. Positions 0..2 are reported
  // as label[0]..label[2], and positions 3 and 4 are reported as names[0] and names[1].
  const std::size_t first_named = expected.size() - names.size();
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const std::string field = k >= first_named ? names[k - first_named] : label + "[" + std::to_string(k) + "]";
    EXPECT_EQ(lowered[k], expected[k]) << field;
  }
}

}  // namespace

void expect_ints(const Ints& lowered, const Ints& expected, int data_type) {
  expect_fields(lowered, expected, lowered_fields(data_type).ints, "i");
}

void expect_reals(const Reals& lowered, const Reals& expected, int data_type) {
  expect_fields(lowered, expected, lowered_fields(data_type).reals, "r");
}

void check_case(const LoweringCase& c) {
  SCOPED_TRACE(c.name);
  LoweringDatabase db(oxygen_with({c.record}, c.ion_block));
  // The record number must follow the ion block the record was placed in by oxygen_with.
  const int record = c.ion_block == 1 ? kIon1Record : kIon2Record;
  const LoweredRecord lowered = db.lower(record);
  EXPECT_EQ(lowered.record.lower_row, c.expected.lower_row);
  EXPECT_EQ(lowered.record.upper_row, c.expected.upper_row);
  EXPECT_EQ(lowered.record.energy, c.expected.energy);
  EXPECT_EQ(lowered.record.active, c.expected.active);
  EXPECT_EQ(lowered.record.data_type, c.record.data_type);
  // When no reals are expected, the lowered reals must equal the record's own payload unchanged;
  // the same holds for ints below.
  expect_reals(lowered.reals, c.expected.reals.value_or(c.record.reals), c.record.data_type);
  expect_ints(lowered.ints, c.expected.ints.value_or(c.record.ints), c.record.data_type);
}

void check_failure(const FailureCase& c) {
  SCOPED_TRACE(c.name);
  LoweringDatabase db(oxygen_with({c.record}, c.ion_block));
  const int record = c.ion_block == 1 ? kIon1Record : kIon2Record;
  EXPECT_EQ(failure_text([&] { db.lower(record); }), c.message);
}

}  // namespace lowering_test
