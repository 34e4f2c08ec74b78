// Small oxygen databases written with the fixture writer, opened, laid out
// and lowered one record at a time.
//
// The base element (Z = 8) has two ions:
//   ion 1 (tag 1): levels 1..3, energies 0, 3, 10, weights 2, 4, 6,
//                  ionization energy 13, qn_first 1, 2, 3; rows 1..3;
//   ion 2 (tag 2): levels 1..4, energies 0, 5, 8, 20, weights 1, 3, 5, 7,
//                  ionization energy 0, qn_first 1..4; rows 3..6.
// Row 3 is shared and carries ion 2's level 1 (energy 0, weight 1); the
// fixture writes each level's local level as its third integer, so
// qn_third equals the local level.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/layout.hpp"
#include "lowering/binemis_damping.hpp"
#include "lowering/lower_record.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"
#include "support/opened_database.hpp"

namespace lowering_test {

using ovira_atdb_runtime::AtdbReader;
using ovira_atdb_runtime::BinemisDamping;
using ovira_atdb_runtime::Derived;
using ovira_atdb_runtime::Layout;
using ovira_atdb_runtime::LoweredRecord;
using ovira_test::FixtureRecord;

// Record numbers of the first extra record placed in ion 1 and in ion 2
// (with no extra records in the other ion).
inline constexpr int kIon1Record = 6;
inline constexpr int kIon2Record = 11;

// The base element with `extra` appended after the levels of ion 1 or 2.
std::vector<FixtureRecord> oxygen_with(std::vector<FixtureRecord> extra, int ion_block = 1);

class LoweringDatabase {
 public:
  explicit LoweringDatabase(const std::vector<FixtureRecord>& records);

  const AtdbReader& reader() const { return db_.reader; }
  const Derived& derived() const { return db_.derived; }
  Layout layout(int z = 8, int element_index = 0);

  // Lowers with the layout of Z = 8 (or the given one) and a fresh cache.
  LoweredRecord lower(int record);
  LoweredRecord lower(int record, const Layout& layout, const Derived& derived, BinemisDamping& cache);

 private:
  ovira_test::OpenedDatabase db_;
  std::unordered_map<std::int32_t, std::int32_t> ion_of_record_;
};

using ovira_test::failure_text;
using ovira_test::kNoFailure;

}  // namespace lowering_test

namespace lowering_test {

// r[k] = k + 0.5 for k = 0..n-1.
std::vector<double> reals_n(int n);

using Reals = std::vector<double>;
using Ints = std::vector<std::int64_t>;

// The 30 stage values of a continuum record with the first ones given.
inline Reals stages(Reals first) {
  first.resize(30, 0.0);
  return first;
}

inline Reals concat(std::initializer_list<Reals> parts) {
  Reals all;
  for (const Reals& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What a lowering must give; an absent vector means the record's own payload.
struct Expected {
  int lower_row = 0;
  int upper_row = 0;
  double energy = 0.0;
  int active = 1;
  std::optional<std::vector<double>> reals;
  std::optional<std::vector<std::int64_t>> ints;
};

struct LoweringCase {
  const char* name;
  FixtureRecord record;
  Expected expected;
  int ion_block = 1;
};

// Lowered integers and reals against the expected ones, value by value; a
// mismatch names the field that `data_type`'s lowerer writes there.
void expect_ints(const Ints& lowered, const Ints& expected, int data_type);
void expect_reals(const Reals& lowered, const Reals& expected, int data_type);

// Lowers the case's record in the base element and compares endpoints,
// energy (bit for bit), active flag, reals and ints.
void check_case(const LoweringCase& c);

struct FailureCase {
  const char* name;
  FixtureRecord record;
  std::string message;
  int ion_block = 1;
};

void check_failure(const FailureCase& c);

}  // namespace lowering_test
