/*
 * Checks how parameters_from_input turns a final-recompute input record into production
 * parameters. It covers which zone slots and scalars are copied, which fields keep their defaults,
 * and how the abundance array becomes a map keyed by one-based position.
 */
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ovira/final_recompute.h"
#include "run/run_parameters.hpp"

namespace {

using ovira_atdb_runtime::parameters_from_input;

TEST(RunParameters, ZoneValuesAndDefaults) {
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_input_init_v1(&input);
  // Slot 0 is expected back as temperature_k and slot 2 as runtime_density_cm3.
  input.zone_state[0] = 12345.0;
  input.zone_state[1] = 7.0;
  input.zone_state[2] = 250.0;
  input.cfrac_value = 0.3;
  input.vturbi_value = 4.5;
  const auto p = parameters_from_input(input);
  EXPECT_EQ(p.temperature_k, 12345.0);
  EXPECT_EQ(p.runtime_density_cm3, 250.0);
  EXPECT_EQ(p.cfrac, 0.3);
  EXPECT_EQ(p.emult, 0.3);
  EXPECT_EQ(p.vturbi, 4.5);
  // A default-built ProgramParameters supplies the expected values of the fields the input does
  // not set.
  const ovira_atdb_runtime::ProductionParameters defaults;
  EXPECT_EQ(p.density, defaults.density);
  EXPECT_EQ(p.rlogxi, defaults.rlogxi);
  EXPECT_TRUE(p.physical_abundances.empty());
}

TEST(RunParameters, AbundancesKeepTheirPositionsAndSkipUnusableValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, zero, negative and infinite entries sit between two usable values, so a skip must not
  // renumber later keys.
  const std::vector<double> values = {1.0, std::nan(""), 0.0, -2.0, inf, 1e-4, 3e-5};
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_input_init_v1(&input);
  input.abundances = values.data();
  input.abundance_count = 6;  // the last value is past the count
  const auto p = parameters_from_input(input);
  // Keys count from one: 1.0 at position 0 becomes key 1, and 1e-4 at position 5 becomes key 6.
  // Positions 1 to 4 leave gaps, and 3e-5 at position 6 is past abundance_count.
  EXPECT_EQ(p.physical_abundances, (std::map<std::int32_t, double>{{1, 1.0}, {6, 1e-4}}));
  // A null array gives no abundances even though abundance_count is still 6.
  input.abundances = nullptr;
  EXPECT_TRUE(parameters_from_input(input).physical_abundances.empty());
}

}  // namespace
