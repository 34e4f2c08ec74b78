// A fixture database written to a scratch directory, opened, with its
// pointer table built: the starting point of the layout, lowering and
// assembly tests.
#pragma once

#include <filesystem>
#include <vector>

#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"

namespace ovira_test {

struct OpenedDatabase {
  explicit OpenedDatabase(const std::vector<FixtureRecord>& records);

  TempDir dir;
  std::filesystem::path path;  // dir / "atdb.fits"
  ovira_atdb_runtime::AtdbReader reader;
  // Tests may change it to model broken chains; the reader stays as written.
  ovira_atdb_runtime::Derived derived;
};

}  // namespace ovira_test
