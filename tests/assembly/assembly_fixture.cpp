/*
 * Builds the records, databases and parameters the assembly tests share. oxygen places each ion's
 * caller records directly after that ion's levels, so ion 1's extras begin at record 6 and ion 2's
 * extras follow its two levels. write_database writes the records to atdb.fits in the given
 * directory. OpenedDatabase::layout passes its reader and pointer table to build_layout for one
 * element.
 */
#include "assembly/assembly_fixture.hpp"

#include <stdexcept>
#include <utility>

namespace assembly_test {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

std::vector<FixtureRecord> oxygen(std::vector<FixtureRecord> ion1_extra, std::vector<FixtureRecord> ion2_extra) {
  std::vector<FixtureRecord> records{
      element(8),
      ion(1),
      level(1, 0.0, 2.0, "2s2", 0.0, 13.0, 1, 0),
      level(2, 3.0, 4.0, "2p", 0.0, 13.0, 2, 0),
      level(3, 10.0, 6.0, "3d", 0.0, 13.0, 3, 0),
  };
  // Ion 1's extras go before ion 2's record, so adding them shifts every later record number.
  for (auto& r : ion1_extra) records.push_back(std::move(r));
  records.push_back(ion(2));
  records.push_back(level(1, 0.0, 1.0, "1s", 0.0, 20.0, 1, 0));
  records.push_back(level(2, 5.0, 3.0, "2s", 0.0, 20.0, 2, 0));
  for (auto& r : ion2_extra) records.push_back(std::move(r));
  return records;
}

FixtureRecord line(int lower, int upper, double wavelength) {
  // The integers are the lower and upper local levels. The reals are wavelength, 0.5 and 1.0e8,
  // and the third is what line identities report as the primary value.
  return ovira_test::record(50, 4, {lower, upper}, {wavelength, 0.5, 1.0e8});
}

ovira_atdb_runtime::ProductionParameters abundances(std::map<std::int32_t, double> values) {
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances = std::move(values);
  return params;
}

std::filesystem::path write_database(const ovira_test::TempDir& dir, const std::vector<FixtureRecord>& records) {
  const auto path = dir.file("atdb.fits");
  ovira_test::write_atdb(path, records);
  return path;
}

ovira_atdb_runtime::Layout OpenedDatabase::layout(int z, int element_index) {
  return ovira_atdb_runtime::build_layout(reader, derived, z, element_index);
}

}  // namespace assembly_test
