// Small databases for the assembly tests, written with the fixture writer.
//
// The base element is oxygen (Z = 8) with two ions:
//   ion 1 (tag 1): levels 1..3, energies 0, 3, 10, weights 2, 4, 6,
//                  ionization energy 13; rows 1..3; global levels 1..3;
//   ion 2 (tag 2): levels 1..2, energies 0, 5, weights 1, 3; rows 3..4;
//                  global levels 4..5.
// Row 3 is shared: ion 1's top level and ion 2's level 1, which it carries.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layout/layout.hpp"
#include "ovira/production_parameters.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"
#include "support/opened_database.hpp"

namespace assembly_test {

using ovira_test::FixtureRecord;

// Record number of the first record placed after ion 1's levels.
inline constexpr int kIon1Extra = 6;

// The element record, ion 1 with its levels, `ion1_extra`, ion 2 with its
// levels, `ion2_extra`.
std::vector<FixtureRecord> oxygen(std::vector<FixtureRecord> ion1_extra = {},
                                  std::vector<FixtureRecord> ion2_extra = {});

// A line record (data type 50, rate type 4) between two local levels.
FixtureRecord line(int lower, int upper, double wavelength = 1000.0);

ovira_atdb_runtime::ProductionParameters abundances(std::map<std::int32_t, double> values);

// The written database opened with its pointer table, and its layout.
struct OpenedDatabase : ovira_test::OpenedDatabase {
  using ovira_test::OpenedDatabase::OpenedDatabase;

  ovira_atdb_runtime::Layout layout(int z = 8, int element_index = 0);
};

// Writes the records and lowers them for the abundances.
std::filesystem::path write_database(const ovira_test::TempDir& dir, const std::vector<FixtureRecord>& records);

using ovira_test::failure_text;
using ovira_test::kNoFailure;

}  // namespace assembly_test
