/*
 * Checks two density helpers against fixed values: lcdd as derived from lcpres, and the runtime
 * density a parameter set gives in each lcpres mode for two further arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "ovira/production_parameters.hpp"

namespace {

using ovira_atdb_runtime::ProductionParameters;
using ovira_atdb_runtime::source_lcdd_from_lcpres;
using ovira_atdb_runtime::source_runtime_density_cm3;

TEST(DensityHelpers, LcddFromLcpres) {
  // Pairs of {lcpres, lcdd}: 0 and 1 swap, 2, 3 and INT_MAX pass through, and negative values give
  // 1 - lcpres, as -5 gives 6.
  const int cases[][2] = {{0, 1}, {1, 0}, {2, 2}, {3, 3}, {-1, 2}, {-5, 6}, {INT_MAX, INT_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(source_lcdd_from_lcpres(c[0]), c[1]) << "lcpres " << c[0];
  }
  EXPECT_EQ(source_lcdd_from_lcpres(INT_MIN), INT_MIN + 1);  // 1 - lcpres wraps instead of overflowing
}

TEST(DensityHelpers, RuntimeDensityByMode) {
  ProductionParameters p;
  p.pressure = 0.03;
  p.density = 123.0;

  p.lcpres = 0;  // constant density: the density whatever the other arguments
  EXPECT_EQ(source_runtime_density_cm3(p, 1.0, 5.0), 123.0);
  EXPECT_EQ(source_runtime_density_cm3(p, -1.0, -1.0), 123.0);
  p.lcpres = 5;
  EXPECT_EQ(source_runtime_density_cm3(p, 1.0, 5.0), 123.0);

  p.lcpres = 1;  // constant pressure
  EXPECT_EQ(source_runtime_density_cm3(p, 1.0, 0.0), 0.03 / 1.379999955454514e-12);
  EXPECT_EQ(source_runtime_density_cm3(p, 2.0, 0.0), 0.03 / 1.379999955454514e-12 / 2.0);
  // A first argument of 0 or below is replaced by 1e-24, so both 0 and -3 divide by 1e-24.
  EXPECT_EQ(source_runtime_density_cm3(p, 0.0, 0.0), 0.03 / 1.379999955454514e-12 / 1e-24);
  EXPECT_EQ(source_runtime_density_cm3(p, -3.0, 0.0), 0.03 / 1.379999955454514e-12 / 1e-24);

  p.lcpres = -1;  // lcdd 2
  // A small constant is added to the second argument before dividing.
  EXPECT_EQ(source_runtime_density_cm3(p, 1.0, 4.0), 0.03 / (4.0 + 1.000000046701102e-34));
  EXPECT_EQ(source_runtime_density_cm3(p, 1.0, 0.0), 0.03 / 1.000000046701102e-34);
  // The second argument cancels the constant exactly, so the division is by zero and gives
  // infinity.
  EXPECT_TRUE(std::isinf(source_runtime_density_cm3(p, 1.0, -1.000000046701102e-34)));
}

}  // namespace
