// A small database for comparing runs: helium and oxygen with a line each,
// so that every result field carries values.
#pragma once

#include <vector>

#include "support/atdb_fixture.hpp"

namespace ovira_test {

inline std::vector<FixtureRecord> two_element_records() {
  return {element(2),
          ion(1),
          level(1, 0.0, 1.0, "1s2", 0.0, 24.6, 1, 0),
          level(2, 19.8, 3.0, "1s2s", 0.0, 24.6, 2, 0),
          record(50, 4, {1, 2}, {600.0, 0.2, 1.0e7}),
          element(8),
          ion(1),
          level(1, 0.0, 2.0, "2s2", 0.0, 13.0, 1, 0),
          level(2, 3.0, 4.0, "2p", 0.0, 13.0, 2, 0),
          level(3, 10.0, 6.0, "3d", 0.0, 13.0, 3, 0),
          record(50, 4, {1, 2}, {1000.0, 0.5, 1.0e8})};
}

}  // namespace ovira_test
