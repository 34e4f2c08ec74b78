// The per-ion binemis index and the damping search, which share one walk of
// the rate-type-41 chain, against plain walks of the chain for each line:
// same values and same failures, on chains bent into loops.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

#include "assembly/assembly_fixture.hpp"
#include "assembly/identity_builders.hpp"
#include "lowering/binemis_chains.hpp"
#include "lowering/binemis_damping.hpp"

namespace assembly_test {
namespace {

using ovira_atdb_runtime::BinemisChains;
using ovira_atdb_runtime::BinemisDamping;
using ovira_atdb_runtime::BinemisIndex;
using ovira_atdb_runtime::Derived;

// The two values of the record a line's upper level finds, by name in a failure.
struct BinemisMatch {
  double binemis_value = 0.0;
  double primary_value = 0.0;
  bool operator==(const BinemisMatch&) const = default;
};

void PrintTo(const BinemisMatch& match, std::ostream* os) {
  *os << "binemis_value " << match.binemis_value << ", primary_value " << match.primary_value;
}

// The width the damping search finds.
struct DampedWidth {
  double width = 0.0;
  bool operator==(const DampedWidth&) const = default;
};

void PrintTo(const DampedWidth& damped, std::ostream* os) {
  *os << "width " << damped.width;
}

using Outcome = std::variant<std::monostate, BinemisMatch, DampedWidth, std::string>;

// The walk a single line makes, without any cache.
Outcome plain_walk(const ovira_atdb_runtime::AtdbReader& reader, const Derived& derived, int ion, int upper) {
  const auto& parent = derived.record_parent;
  int r = derived.type_ion_first_record[41][ion];
  if (r <= 0 || r >= static_cast<int>(parent.size())) return {};
  const int p = parent[r];
  long steps = 0;
  while (r < static_cast<int>(parent.size()) && parent[r] == p) {
    const auto ints = reader.ints(r);
    const auto reals = reader.reals(r);
    if (ints.size() >= 2 && static_cast<std::int32_t>(ints[1]) == upper && reals.size() >= 4) {
      return BinemisMatch{reals[2], reals[3]};
    }
    const int n = derived.record_next[r];
    if (n == r) return std::string("Type-86 binemis record self-cycle");
    if (++steps > static_cast<long>(reader.header_count()) - 1) return std::string("Type-86 binemis record cycle");
    if (n <= 0) return {};
    r = n;
  }
  return {};
}

// The damping search of a single line, without any cache: the first record
// with a finite third real gives the width.
Outcome plain_damping_walk(const ovira_atdb_runtime::AtdbReader& reader, const Derived& derived, int ion, int upper) {
  const auto& parent = derived.record_parent;
  int r = derived.type_ion_first_record[41][ion];
  if (r <= 0 || r >= static_cast<int>(parent.size())) return {};
  const int p = parent[r];
  long passed = 0;
  while (r > 0 && r < static_cast<int>(parent.size()) && parent[r] == p) {
    const auto ints = reader.ints(r);
    const auto reals = reader.reals(r);
    if (ints.size() >= 2 && static_cast<std::int32_t>(ints[1]) == upper && reals.size() >= 3 &&
        std::isfinite(reals[2])) {
      return DampedWidth{reals[2] * 4.136e-15};
    }
    const int n = derived.record_next[r];
    if (n == r) return std::string("Type-41 damping record self-cycle");
    if (++passed == reader.record_count()) return std::string("Type-41 damping record cycle");
    r = n;
  }
  return {};
}

Outcome damped(BinemisDamping& damping, const OpenedDatabase& db, int ion, int upper) {
  Outcome result;
  const std::string failure = failure_text([&] {
    if (const auto width = damping.width_for(db.reader, db.derived, ion, upper)) result = DampedWidth{*width};
  });
  if (failure != kNoFailure) return failure;
  return result;
}

Outcome indexed(BinemisIndex& index, int ion, int upper) {
  Outcome result;
  const std::string failure = failure_text([&] {
    if (const auto match = index.find(ion, upper)) result = BinemisMatch{match->binemis_value, match->primary_value};
  });
  if (failure != kNoFailure) return failure;
  return result;
}

TEST(BinemisIndex, AnswersAsAPlainWalkOnBentChains) {
  std::vector<FixtureRecord> chain{line(1, 2)};
  const int uppers[] = {3, 2, 9, 2, 3, 1, 2, 3};
  for (std::size_t k = 0; k < std::size(uppers); ++k) {
    std::vector<double> reals{0.0, 0.0, 1.0 + static_cast<double>(k), 10.0 + static_cast<double>(k)};
    if (k == 4) reals.resize(3);
    chain.push_back(ovira_test::record(86, 41, {1, uppers[k]}, reals));
  }
  const int first = kIon1Extra + 1;
  const int last = first + static_cast<int>(std::size(uppers)) - 1;
  std::mt19937 random(20260501);
  int failures = 0;
  int matches = 0;
  for (int trial = 0; trial < 40; ++trial) {
    OpenedDatabase db(oxygen(chain));
    // Bend one or two links: to an earlier record, to itself, or to the end.
    for (int bend = 0; bend < 1 + trial % 2; ++bend) {
      const int from = std::uniform_int_distribution<int>(first, last)(random);
      const int to = std::uniform_int_distribution<int>(first - 1, last)(random);
      db.derived.record_next[from] = to < first ? 0 : to;
    }
    BinemisIndex shared(db.reader, db.derived);
    for (int upper = 0; upper <= 10; ++upper) {
      BinemisIndex fresh(db.reader, db.derived);
      const Outcome expected = plain_walk(db.reader, db.derived, 1, upper);
      failures += std::holds_alternative<std::string>(expected);
      matches += std::holds_alternative<BinemisMatch>(expected);
      EXPECT_EQ(indexed(fresh, 1, upper), expected) << "trial " << trial << " upper " << upper;
      EXPECT_EQ(indexed(shared, 1, upper), expected) << "trial " << trial << " upper " << upper;
    }
    EXPECT_EQ(indexed(shared, 2, 2), Outcome{});  // ion 2 has no binemis records
    // One walk for both: the damping search walks first, the index reads its walk.
    BinemisChains chains;
    BinemisDamping damping(chains);
    BinemisIndex after_damping(db.reader, db.derived, chains);
    for (int upper = 0; upper <= 10; ++upper) {
      EXPECT_EQ(damped(damping, db, 1, upper), plain_damping_walk(db.reader, db.derived, 1, upper))
          << "trial " << trial << " upper " << upper;
    }
    for (int upper = 0; upper <= 10; ++upper) {
      EXPECT_EQ(indexed(after_damping, 1, upper), plain_walk(db.reader, db.derived, 1, upper))
          << "trial " << trial << " upper " << upper;
    }
  }
  // The bends must have produced both kinds of outcome.
  EXPECT_GT(failures, 0);
  EXPECT_GT(matches, 0);
}

}  // namespace
}  // namespace assembly_test
