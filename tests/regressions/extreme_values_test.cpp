// Header and payload values at the ends of their ranges that well-formed
// databases never hold, but that must lower without undefined behaviour.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "ovira/lowering.hpp"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::record;

TEST(ExtremeValues, IonTagOfInt32MinGivesChargeZero) {
  // The charge is the tag minus one, clamped at zero: computed in 64 bits.
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), {element(1), ion(INT_MIN), level(1, 0.0, 2.0), level(2, 10.2, 8.0),
                                                 record(50, 4, {1, 2}, {1215.67, 0.5, 1.0e8})});
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances[1] = 1.0;
  const auto storage = ovira_atdb_runtime::lower_atdb_in_memory(dir.file("atdb.fits"), params);
  ASSERT_EQ(storage.compact_rows.size(), 2u);
  EXPECT_EQ(storage.compact_rows[0].charge, 0);
  ASSERT_FALSE(storage.row_metadata.empty());
  EXPECT_EQ(storage.row_metadata[0].charge, 0);
}

}  // namespace
