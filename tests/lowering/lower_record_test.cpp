// The frame of every lowering: the common checks, the payload demand of
// every active data type with its message, the native kind and the fixed
// fields of the program record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/layout.hpp"
#include "lowering/data_types.hpp"
#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::record;

// Which failure text a short payload of a data type produces.
enum class Demand { payload, integers, level_index, nmax };

// ints and reals are the counts a data type needs; one fewer of either must fail with the text for
// kind.
struct DemandRow {
  int data_type;
  std::size_t ints;
  std::size_t reals;
  Demand kind;
};

// Payload demand of every active data type that tests one (3, 16, 26, 27
// and 37 test none).
const DemandRow kDemands[] = {
    {1, 0, 2, Demand::payload},      {2, 0, 4, Demand::payload},   {4, 2, 5, Demand::payload},
    {5, 2, 6, Demand::payload},      {6, 2, 0, Demand::integers},  {7, 0, 4, Demand::payload},
    {8, 0, 8, Demand::payload},      {9, 0, 4, Demand::payload},   {10, 1, 4, Demand::payload},
    {11, 2, 4, Demand::payload},     {12, 2, 0, Demand::integers}, {15, 5, 14, Demand::payload},
    {17, 2, 2, Demand::payload},     {18, 1, 4, Demand::payload},  {19, 1, 5, Demand::payload},
    {20, 0, 5, Demand::payload},     {21, 0, 3, Demand::payload},  {22, 0, 5, Demand::payload},
    {23, 1, 0, Demand::level_index}, {25, 0, 5, Demand::payload},  {28, 2, 5, Demand::payload},
    {30, 1, 0, Demand::nmax},        {31, 2, 2, Demand::payload},  {32, 1, 0, Demand::level_index},
    {33, 2, 4, Demand::payload},     {34, 2, 5, Demand::payload},  {35, 3, 5, Demand::payload},
    {36, 2, 0, Demand::integers},    {38, 0, 4, Demand::payload},  {39, 0, 2, Demand::payload},
    {49, 4, 4, Demand::payload},     {50, 2, 3, Demand::payload},  {51, 3, 0, Demand::integers},
    {52, 4, 6, Demand::payload},     {53, 4, 4, Demand::payload},  {54, 4, 0, Demand::integers},
    {55, 2, 0, Demand::integers},    {56, 2, 0, Demand::integers}, {57, 2, 0, Demand::integers},
    {59, 4, 6, Demand::payload},     {60, 2, 3, Demand::payload},  {62, 2, 6, Demand::payload},
    {63, 4, 0, Demand::integers},    {64, 3, 0, Demand::integers}, {65, 2, 1, Demand::payload},
    {66, 2, 6, Demand::payload},     {67, 2, 3, Demand::payload},  {68, 3, 3, Demand::payload},
    {69, 2, 0, Demand::integers},    {70, 5, 0, Demand::integers}, {71, 4, 0, Demand::integers},
    {72, 4, 2, Demand::payload},     {73, 3, 7, Demand::payload},  {74, 2, 0, Demand::integers},
    {75, 4, 2, Demand::payload},     {76, 2, 1, Demand::payload},  {77, 4, 0, Demand::integers},
    {79, 2, 5, Demand::payload},     {81, 2, 1, Demand::payload},  {82, 2, 4, Demand::payload},
    {85, 3, 5, Demand::payload},     {86, 5, 2, Demand::payload},  {88, 2, 4, Demand::payload},
    {89, 2, 3, Demand::payload},     {91, 2, 3, Demand::payload},  {92, 3, 42, Demand::payload},
    {95, 2, 6, Demand::payload},     {96, 4, 3, Demand::payload},  {97, 0, 4, Demand::payload},
    {98, 2, 5, Demand::payload},     {99, 4, 8, Demand::payload},  {101, 2, 2, Demand::payload},
    {102, 4, 7, Demand::payload},
};

// Suffix of the failure message for each kind of demand.
std::string demand_text(Demand kind) {
  switch (kind) {
    case Demand::payload:
      return "short payload";
    case Demand::integers:
      return "short integer payload";
    case Demand::level_index:
      return "missing level index";
    case Demand::nmax:
      return "missing nmax";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

// Every record is appended as record 6 with rate type 20. Example: row {50, 2, 3} is lowered as
// ints {1} with three reals, then as two ints with two reals. Each must fail with "Type-50 record
// 6 short payload". A half is skipped when its count is zero.
TEST(LowerRecordDemand, EveryShortPayloadFailsWithItsText) {
  for (const DemandRow& row : kDemands) {
    const std::string message = "Type-" + std::to_string(row.data_type) + " record 6 " + demand_text(row.kind);
    const std::vector<double> reals = reals_n(static_cast<int>(row.reals));
    if (row.ints > 0) {
      const std::vector<std::int64_t> ints(row.ints - 1, 1);
      check_failure({"one integer short", record(row.data_type, 20, ints, reals), message});
    }
    if (row.reals > 0) {
      const std::vector<std::int64_t> ints(row.ints, 1);
      check_failure(
          {"one real short", record(row.data_type, 20, ints, reals_n(static_cast<int>(row.reals) - 1)), message});
    }
  }
}

// Each active type must appear in kDemands exactly when it is not one of the five types that test
// no payload.
TEST(LowerRecordDemand, TableCoversEveryActiveTypeThatTestsItsPayload) {
  std::vector<int> listed;
  for (const DemandRow& row : kDemands) listed.push_back(row.data_type);
  for (const int type : ovira_atdb_runtime::kActiveTypes) {
    const bool untested = type == 3 || type == 16 || type == 26 || type == 27 || type == 37;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), type) != listed.end(), !untested) << type;
  }
}

// Record 3 comes from the fixture with data type 13; records 6 and 7 are the two appended ones.
// The message names the data type, not the record.
TEST(LowerRecord, RejectsDataTypesOutsideTheActiveSet) {
  LoweringDatabase db(oxygen_with({record(14, 20), record(103, 20)}));
  EXPECT_EQ(failure_text([&] { db.lower(3); }), "unsupported active data type 13");
  EXPECT_EQ(failure_text([&] { db.lower(6); }), "unsupported active data type 14");
  EXPECT_EQ(failure_text([&] { db.lower(7); }), "unsupported active data type 103");
}

TEST(LowerRecord, RecordWithoutIonParentFails) {
  // The ion record has data type 12 (active) and its element as parent.
  LoweringDatabase db(oxygen_with({}));
  EXPECT_EQ(failure_text([&] { db.lower(2); }), "record has no active parent ion");
}

// A second element with its own ion and two levels is appended, and its type-17 record lands at
// 15. The layout holds no block for that ion.
TEST(LowerRecord, IonOfAnotherElementHasNoBlock) {
  std::vector<FixtureRecord> records = oxygen_with({});
  records.push_back(element(6));
  records.push_back(ion(1));
  records.push_back(level(1, 0.0, 1.0));
  records.push_back(level(2, 1.0, 1.0));
  records.push_back(record(17, 20, {1, 2}, {0.0, 0.0}));
  LoweringDatabase db(records);
  EXPECT_EQ(failure_text([&] { db.lower(15); }), "missing layout ion block");
}

TEST(LowerRecord, FillsTheFixedFields) {
  // records[5] is ion 2 here. Its tag becomes ion_number (5), while ion_ordinal is its position
  // (2).
  std::vector<FixtureRecord> records = oxygen_with({record(17, 20, {1, 2}, {0.0, 0.0})}, 2);
  records[5].ints = {5};  // ion 2 carries tag 5
  LoweringDatabase db(records);
  // With this layout, ion 2's levels 1 and 2 land on rows 3 and 4, and element_index is 3.
  const Layout layout = db.layout(8, 3);
  BinemisDamping cache;
  const LoweredRecord lowered = db.lower(kIon2Record, layout, db.derived(), cache);
  const auto& out = lowered.record;
  // A type-17 record keeps no payload: offsets and lengths are zero, the factor is 1, the width is
  // 0 and the record is active.
  EXPECT_EQ(out.program_key, 0);
  EXPECT_EQ(out.record, kIon2Record);
  EXPECT_EQ(out.next_in_element, -1);
  EXPECT_EQ(out.element_index, 3);
  EXPECT_EQ(out.native_kind, 200);
  EXPECT_EQ(out.data_type, 17);
  EXPECT_EQ(out.rate_type, 20);
  EXPECT_EQ(out.ion_ordinal, 2);
  EXPECT_EQ(out.ion_number, 5);
  EXPECT_EQ(out.lower_row, 3);
  EXPECT_EQ(out.upper_row, 4);
  EXPECT_EQ(out.reserved_0, 0);
  EXPECT_EQ(out.reals_offset, 0);
  EXPECT_EQ(out.reals_length, 0);
  EXPECT_EQ(out.integers_offset, 0);
  EXPECT_EQ(out.integers_length, 0);
  EXPECT_EQ(out.factor, 1.0);
  EXPECT_EQ(out.energy, 5.0);
  EXPECT_EQ(out.atomic_mass, 15.9994);
  EXPECT_EQ(out.width, 0.0);
  EXPECT_EQ(out.line_index, 0);
  EXPECT_EQ(out.continuum_index, 0);
  EXPECT_EQ(out.active, 1);
  EXPECT_EQ(out.reserved_1, 0);
}

// Continua (type 27) and lines (type 50) are numbered separately from 1, in record order. A line
// carries continuum_index 0.
TEST(LowerRecord, CarriesLineAndContinuumNumbers) {
  LoweringDatabase db(oxygen_with({record(27, 7, {1, 0}), record(27, 1, {2, 0}), record(50, 4, {1, 2}, {0.5, 0.0, 1e8}),
                                   record(50, 4, {2, 3}, {0.5, 0.0, 1e8})}));
  EXPECT_EQ(db.lower(6).record.continuum_index, 1);
  EXPECT_EQ(db.lower(7).record.continuum_index, 2);
  EXPECT_EQ(db.lower(8).record.line_index, 1);
  EXPECT_EQ(db.lower(9).record.line_index, 2);
  EXPECT_EQ(db.lower(9).record.continuum_index, 0);
}

// Types 91 and 52 lower as 50 and 59, types 17 and 3 as 200, and the rest keep their own data
// type.
TEST(LowerRecord, NativeKindFollowsTheDataType) {
  const struct {
    FixtureRecord record;
    int native_kind;
  } cases[] = {
      {record(91, 4, {1, 2}, {0.5, 0.0, 1e8}), 50},
      {record(52, 20, {2, 0, 1, 0}, reals_n(6)), 59},
      {record(59, 20, {2, 0, 1, 0}, reals_n(6)), 59},
      {record(99, 20, {1, 0, 1, 0}, reals_n(8)), 99},
      {record(50, 4, {1, 2}, {0.5, 0.0, 1e8}), 50},
      {record(2, 20, {}, reals_n(4)), 2},
      {record(17, 20, {1, 2}, reals_n(2)), 200},
      {record(56, 20, {1, 2}), 56},
      {record(3, 20), 200},
  };
  for (const auto& c : cases) {
    LoweringDatabase db(oxygen_with({c.record}));
    EXPECT_EQ(db.lower(kIon1Record).record.native_kind, c.native_kind) << c.record.data_type;
  }
}

TEST(LowerRecord, EveryActiveTypeLowers) {
  // One record per active type with a payload every lowerer accepts.
  for (const int type : ovira_atdb_runtime::kActiveTypes) {
    // Five integers and 42 reals cover the largest demand in kDemands (type 92 needs 42 reals).
    std::vector<std::int64_t> ints = {1, 2, 2, 1, 1};
    // Types 49 and 53 take rate type 7 and the integers {1, 0, 1, 0}.
    const int rate_type = type == 49 || type == 53 ? 7 : 20;
    if (type == 49 || type == 53) ints = {1, 0, 1, 0};
    LoweringDatabase db(oxygen_with({record(type, rate_type, ints, reals_n(42))}));
    EXPECT_EQ(failure_text([&] { db.lower(kIon1Record); }), kNoFailure) << type;
  }
}

}  // namespace
}  // namespace lowering_test
