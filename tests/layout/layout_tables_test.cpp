/*
 * Checks the static element tables and two lookups built on them. normalized_ion_label trims a
 * block's label, or builds one from the lowercase symbol and the ion stage. symbol_for_z covers Z
 * 1 to 30 and kAtomicMass is indexed by Z. source_atomic_mass_for_ion takes the ion record's mass
 * from a real fixture database and otherwise falls back on the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "layout/element_symbols.hpp"
#include "layout/layout.hpp"
#include "support/opened_database.hpp"

namespace {

using namespace ovira_atdb_runtime;
using ovira_test::element;
using ovira_test::FixtureRecord;
using ovira_test::level;
using ovira_test::OpenedDatabase;
using ovira_test::record;

// Whitespace, including "\r\n", is trimmed from a label. An empty or blank label becomes
// "<symbol>_<stage>". Outside the symbol table (Z 0, 31, negative) the fallback is "z<Z>_<stage>",
// signs kept, as in "z-4_-1".
TEST(IonLabel, TrimmedLabelElseSymbolAndStage) {
  const struct {
    int z, ion_number;
    std::string label, expected;
  } cases[] = {
      {26, 2, "  Fe II \r\n", "Fe II"},
      {8, 3, "", "o_3"},
      {8, 3, " \t\n", "o_3"},
      {1, 1, "", "h_1"},
      {30, 31, "", "zn_31"},
      {31, 2, "", "z31_2"},
      {0, 1, "", "z0_1"},
      {-4, -1, "", "z-4_-1"},
  };
  for (const auto& c : cases) {
    Block block;
    block.z = c.z;
    block.ion_number = c.ion_number;
    block.label = c.label;
    EXPECT_EQ(normalized_ion_label(block), c.expected) << c.z << " " << c.ion_number;
  }
}

// Index 0 holds 0.0, so the table lines up with Z. Z 0 and 31 have no symbol and give an empty
// string, not a null pointer.
TEST(AtomicMass, TablesAndSymbols) {
  EXPECT_EQ(kAtomicMass[0], 0.0);
  EXPECT_EQ(kAtomicMass[1], 1.00794);
  EXPECT_EQ(kAtomicMass[8], 15.9994);
  EXPECT_EQ(kAtomicMass[11], 22.98976928);
  EXPECT_EQ(kAtomicMass[26], 55.845);
  EXPECT_EQ(kAtomicMass[30], 65.38);
  EXPECT_STREQ(symbol_for_z(1), "h");
  EXPECT_STREQ(symbol_for_z(17), "cl");
  EXPECT_STREQ(symbol_for_z(30), "zn");
  EXPECT_STREQ(symbol_for_z(0), "");
  EXPECT_STREQ(symbol_for_z(31), "");
}

// A data type 12 record whose single integer is `tag` and whose reals are the given list; the mass
// is read from its second real.
FixtureRecord ion_with_reals(int tag, std::vector<double> reals) {
  return record(12, 12, {tag}, std::move(reals));
}

TEST(AtomicMass, IonRecordMassElseElementTable) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Each ion is followed by one level. Ions 1 to 7 then fall under Z 8, and global ion 8 is the
  // first ion of Z 31.
  std::vector<FixtureRecord> records{element(8)};
  const std::vector<std::vector<double>> ion_reals{{1.0, 17.5}, {1.0, 0.0}, {1.0, -2.0}, {1.0, kInf},
                                                   {1.0, kNaN}, {17.5},     {}};
  for (std::size_t k = 0; k < ion_reals.size(); ++k) {
    records.push_back(ion_with_reals(static_cast<int>(k) + 1, ion_reals[k]));
    records.push_back(level(1, 0.0, 1.0));
  }
  records.push_back(element(31));
  records.push_back(ion_with_reals(1, {1.0, 0.0}));
  records.push_back(level(1, 0.0, 1.0));
  OpenedDatabase db(records);

  const struct {
    int ion, z;
    double mass;
  } cases[] = {
      {1, 8, 17.5},     {1, 26, 17.5},    {2, 8, 15.9994}, {3, 8, 15.9994}, {4, 8, 15.9994},
      {5, 8, 15.9994},  {6, 8, 15.9994},  {7, 8, 15.9994}, {8, 31, 62.0},   {0, 8, 15.9994},
      {99, 26, 55.845}, {-1, 1, 1.00794}, {0, 0, 1.0},     {0, -4, 1.0},    {0, 100, 200.0},
  };
  // Only ion 1's mass of 17.5 is used, even when another Z is passed. A zero, negative, infinite
  // or NaN mass, a one-real record, an empty record, or an ion number with no record (0, -1, 99)
  // falls back to the table. Past the table the fallback is 2·Z (31 gives 62.0, 100 gives 200.0),
  // and Z 0 or below gives 1.0.
  for (const auto& c : cases) {
    EXPECT_EQ(source_atomic_mass_for_ion(db.reader, db.derived, c.ion, c.z), c.mass) << "ion " << c.ion << " Z=" << c.z;
  }

  // An ion record whose parent is record 0 is not under an element, so the record mass of 17.5 is
  // ignored.
  Derived orphan = db.derived;
  orphan.record_parent[static_cast<std::size_t>(orphan.ion_record[1])] = 0;
  EXPECT_EQ(source_atomic_mass_for_ion(db.reader, orphan, 1, 8), 15.9994);
  Derived outside = db.derived;
  // An ion record index one past record_parent's end must not be read and also falls back.
  outside.ion_record[1] = static_cast<std::int32_t>(outside.record_parent.size());
  EXPECT_EQ(source_atomic_mass_for_ion(db.reader, outside, 1, 8), 15.9994);
}

}  // namespace
