#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "layout/layout.hpp"
#include "lowering/source_endpoints.hpp"
#include "support/opened_database.hpp"

namespace {

using namespace ovira_atdb_runtime;
using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;
using ovira_test::OpenedDatabase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ion 1: five levels on rows 1..5 (levels 2 and 3 share an energy, level 4
// has none); ion 2: three levels on rows 5..7.
class SourceEndpoints : public testing::Test {
 protected:
  OpenedDatabase db{{element(10), ion(1), level(1, 1.5, 1.0), level(2, 5.0, 1.0), level(3, 5.0, 1.0),
                     level(4, kNaN, 1.0), level(5, 7.0, 1.0), ion(2), level(1, 100.0, 1.0), level(2, 110.0, 1.0),
                     level(3, 120.0, 1.0)}};
  Layout layout = build_layout(db.reader, db.derived, 10, 0);
};

TEST_F(SourceEndpoints, EndpointEnergy) {
  const struct {
    int ion, index, row;
    double energy;
  } cases[] = {
      {1, 2, 3, 5.0},                      // a row of the element reads that row, whatever the index
      {1, 0, 5, 100.0},                    // the shared row reads the upper ion's ground level
      {1, 0, 0, 1.5},                      // below the element: first row
      {1, 0, -4, 1.5},  {2, 0, 9, 120.0},  // past the element: last row
      {2, 5, 9, 7.0},                      // past the element: the index's snapshot (from ion 1)
      {2, 2, 9, 110.0}, {2, 9, 9, 120.0},  // no level with that index: last row
      {1, 9, 0, 1.5},   {1, -1, 8, 120.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_endpoint_energy(layout, block_for(layout, c.ion), c.index, c.row), c.energy)
        << "ion " << c.ion << " index " << c.index << " row " << c.row;
  }

  Layout edited = layout;
  edited.snapshots.at(2).at(2).energy = 42.0;
  EXPECT_EQ(source_endpoint_energy(edited, block_for(edited, 2), 2, 9), 42.0);
  edited.snapshots.at(2).erase(2);
  edited.level_tables.at(2).at(2).energy = 43.0;
  EXPECT_EQ(source_endpoint_energy(edited, block_for(edited, 2), 2, 9), 43.0);
}

TEST_F(SourceEndpoints, UcalcEndpointsByDataType) {
  constexpr std::int64_t kHigh = std::int64_t{1} << 32;
  const struct {
    int ion, data_type, rate_type;
    std::vector<std::int64_t> ints;
    int lower_row, upper_row;
    std::pair<int, int> expected;
  } cases[] = {
      // Descending order of the two named levels; equal energies swap, a NaN keeps.
      {1, 50, 4, {2, 1}, 4, 6, {2, 1}},
      {1, 50, 4, {1, 2}, 4, 6, {2, 1}},
      {1, 50, 4, {2, 3}, 4, 6, {3, 2}},
      {1, 50, 4, {4, 1}, 4, 6, {4, 1}},
      {1, 50, 4, {1, 4}, 4, 6, {1, 4}},
      {1, 50, 4, {9, 1}, 4, 6, {9, 1}},  // level missing: unchanged
      {1, 50, 4, {1, 9}, 4, 6, {1, 9}},
      {1, 50, 4, {2}, 4, 6, {4, 6}},  // too few integers: from the rows
      {1, 76, 4, {1, 2}, 4, 6, {2, 1}},
      {1, 91, 4, {1, 2}, 4, 6, {2, 1}},
      {1, 50, 4, {kHigh + 1, kHigh + 2}, 4, 6, {2, 1}},
      {1, 51, 4, {0, 1, 2}, 4, 6, {2, 1}},
      {1, 51, 4, {0, 2, 1}, 4, 6, {2, 1}},
      {1, 51, 4, {2, 1}, 4, 6, {4, 6}},
      // Ascending order; equal energies keep, a NaN swaps.
      {1, 56, 4, {2, 1}, 4, 6, {1, 2}},
      {1, 56, 4, {1, 2}, 4, 6, {1, 2}},
      {1, 56, 4, {2, 3}, 4, 6, {2, 3}},
      {1, 56, 4, {4, 1}, 4, 6, {1, 4}},
      {1, 56, 4, {1, 4}, 4, 6, {4, 1}},
      {1, 56, 4, {1, 9}, 4, 6, {1, 9}},
      {1, 56, 4, {1}, 4, 6, {4, 6}},
      {1, 60, 4, {2, 1}, 4, 6, {1, 2}},
      {1, 62, 4, {2, 1}, 4, 6, {1, 2}},
      {1, 69, 4, {2, 1}, 4, 6, {1, 2}},
      // To the top level.
      {1, 57, 6, {7, 3, 0}, 4, 6, {3, 5}},
      {1, 74, 6, {3, 0}, 4, 6, {3, 5}},
      {1, 57, 6, {kHigh + 3, 0}, 4, 6, {3, 5}},
      {1, 57, 6, {3}, 4, 6, {4, 6}},
      // Above the top level, by the offset i[n-4].
      {2, 52, 6, {-5, 0, 2, 0}, 4, 6, {2, 1}},
      {2, 59, 6, {-5, 0, 2, 0}, 4, 6, {2, 1}},
      {1, 52, 6, {2, 0, 4, 0}, 2, 3, {4, 6}},
      {1, 52, 6, {2, 4, 0}, 4, 6, {4, 6}},
      {2, 53, 6, {-5, 0, 2, 0}, 4, 6, {2, -3}},
      {1, 53, 6, {2, 0, 4, 0}, 2, 3, {4, 6}},
      {1, 53, 6, {2, 4, 0}, 4, 6, {4, 6}},
      // Two named levels from the end.
      {1, 63, 6, {10, 11, 12, 13, 14}, 4, 6, {11, 12}},
      {1, 72, 6, {11, 12, 13, 14}, 4, 6, {11, 12}},
      {1, 77, 6, {11, 12, 13, 14}, 4, 6, {11, 12}},
      {1, 63, 6, {12, 13, 14}, 4, 6, {4, 6}},
      {1, 75, 6, {0, 9, 3, 0}, 4, 6, {1, 7}},
      {1, 96, 6, {4, 9, -10, 0}, 4, 6, {4, 1}},
      {1, 96, 6, {9, 3, 0}, 4, 6, {4, 6}},
      {1, 99, 6, {2, 0, 9, 0}, 2, 3, {4, 6}},
      {1, 99, 6, {-3, 0, 1, 0}, 4, 6, {1, 5}},
      {2, 99, 6, {1, 0, 2, 0}, 4, 6, {2, 3}},
      {1, 99, 6, {0, 9, 0}, 4, 6, {4, 6}},
      // Type 95: rate type 5 reads an offset, other rate types sit on the ground level.
      {1, 95, 5, {0, 4, 0}, 4, 6, {1, 8}},
      {1, 95, 5, {0, 4}, 4, 6, {1, 5}},
      {1, 95, 5, {7}, 4, 6, {4, 6}},
      {1, 95, 7, {}, 4, 6, {1, 1}},
      {1, 95, 7, {0, 4, 0}, 4, 6, {1, 1}},
      // Unlisted types: the rows relative to the ion's first row.
      {2, 17, 6, {1, 2, 3, 4}, 7, 9, {3, 5}},
      {2, 17, 6, {}, 0, 9, {0, 5}},
      {2, 17, 6, {}, -2, 0, {0, 0}},
      {1, 13, 13, {2, 1}, 4, 6, {4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.data_type << " rate " << c.rate_type << " ion " << c.ion
                                    << " first int " << (c.ints.empty() ? 0 : c.ints[0]));
    const auto [lower, upper] = source_ucalc_endpoints_v06822936(layout, block_for(layout, c.ion), c.data_type,
                                                                 c.rate_type, c.ints, c.lower_row, c.upper_row);
    EXPECT_EQ(lower, c.expected.first) << "lower level";
    EXPECT_EQ(upper, c.expected.second) << "upper level";
  }
}

}  // namespace
