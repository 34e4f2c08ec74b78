// Radiative lines (50, 91) and the damping search with its per-ion cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::record;

// Infinite damping width: a damping record carrying it never matches, so the walk passes over it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected second lowered real of a line, from the two weights, the A-value and r[0]; r0 is
// squared, so its sign drops out. Example: strength(4, 2, 1e8, 0.5) = 4 * 1e-8 * 0.25 / (2 *
// 0.667274) ≈ 7.493e-9.
double strength(double g_upper, double g_lower, double a_value, double r0) {
  return g_upper * (a_value * 1e-16) * r0 * r0 / (g_lower * 0.667274);
}

// The downward case gives ints {2, 1}. The energies of i[0] and i[1] then come out swapped (3.0,
// 0.0). A negative r[0] still yields the same strength and a line strength of 0.5.
TEST(LineLowerers, EndpointsStrengthAndWidth) {
  const double f = strength(4.0, 2.0, 1e8, 0.5);
  const LoweringCase cases[] = {
      {"50 upward", record(50, 4, {1, 2}, {0.5, 0.0, 1e8}),
       Expected{1, 2, 3.0, 1, Reals{1e8, f, 0.5, 3.0, 0.0, 3.0}, Ints{1, 2}}},
      {"50 downward", record(50, 4, {2, 1}, {-0.5, 0.0, 1e8}),
       Expected{1, 2, 3.0, 1, Reals{1e8, f, 0.5, 3.0, 3.0, 0.0}, Ints{2, 1}}},
      {"50 with r[0] = 0 has no strength", record(50, 4, {1, 2}, {0.0, 0.0, 1e8}),
       Expected{1, 2, 3.0, 1, Reals{1e8, 0.0, 0.0, 3.0, 0.0, 3.0}, Ints{1, 2}}},
      // Snapshot energies order the line (0 and 10); the weights come from
      // the rows of local_pair, and row 3 carries ion 2's level 1 (weight 1).
      {"91 to the shared row", record(91, 4, {1, 3, 7}, {0.5, 0.0, 1e8, 4.0}),
       Expected{1, 3, 10.0, 1, Reals{1e8, strength(1.0, 2.0, 1e8, 0.5), 0.5, 10.0, 0.0, 10.0}, Ints{1, 3}}},
  };
  // check_case lowers the one appended record of each case and compares every listed field.
  for (const LoweringCase& c : cases) check_case(c);

  // kIon1Record is the first record oxygen_with appends. With no damping records, the width is the
  // A-value times 4.136e-15: 1e8 gives 4.136e-7.
  LoweringDatabase db(oxygen_with({record(50, 4, {1, 2}, {0.0, 0.0, 1e8})}));
  EXPECT_EQ(db.lower(kIon1Record).record.width, 1e8 * 4.136e-15);
  EXPECT_EQ(db.lower(kIon1Record).record.native_kind, 50);
}

// Record 6 joins levels 3 and 2, and record 7 joins levels 1 and 2. The lower row is chosen by
// snapshot energy, not by the order of the integers.
TEST(LineLowerers, SnapshotEnergiesWithinRelativeTolerance) {
  LoweringDatabase db(oxygen_with({record(50, 4, {3, 2}, {0.5, 0.0, 1e8}), record(50, 4, {1, 2}, {0.5, 0.0, 1e8})}));
  // The overload that takes a layout needs an explicit damping cache, even for lines that find no
  // damping record.
  BinemisDamping cache;
  // The layout is copied so that its snapshot energies can be edited between lowerings.
  Layout layout = db.layout();
  EXPECT_EQ(db.lower(6, layout, db.derived(), cache).record.lower_row, 2);
  // Level 3 a relative 5e-9 above level 2 still counts as below it.
  layout.snapshots[1][2].energy = 10.0 * (1 - 5e-9);
  LoweredRecord lowered = db.lower(6, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.lower_row, 3);
  EXPECT_EQ(lowered.record.upper_row, 2);
  expect_ints(lowered.ints, Ints{3, 2}, 50);
  // A NaN energy on level 1 makes record 7 come out with level 2 as its lower row and level 1 as
  // its upper row.
  layout.snapshots[1][1].energy = std::nan("");
  lowered = db.lower(7, layout, db.derived(), cache);
  EXPECT_EQ(lowered.record.lower_row, 2);
  EXPECT_EQ(lowered.record.upper_row, 1);
}

// Ion 1: lines 6 (upper level 2) and 7 (upper level 3); damping records 8
// (level 3, infinite width), 9 (level 2, two reals), 10 (level 2), 11
// (level 2). Ion 2: line 17 (upper level 3) and damping record 18 (level 3).
std::vector<FixtureRecord> damped_oxygen(FixtureRecord last_damping = record(26, 41, {0, 2}, {0.0, 0.0, 9e9})) {
  // These extras become records 6 to 11 of ion 1. The two records appended after oxygen_with's
  // block land under ion 2.
  std::vector<FixtureRecord> records = oxygen_with({
      record(50, 4, {1, 2}, {0.5, 0.0, 1e8}),
      record(50, 4, {2, 3}, {0.5, 0.0, 1e8}),
      record(26, 41, {0, 3}, {0.0, 0.0, kInf}),
      record(26, 41, {0, 2}, {0.0, 0.0}),
      record(26, 41, {0, 2}, {0.0, 0.0, 5e7}),
      last_damping,
  });
  records.push_back(record(50, 4, {1, 3}, {0.5, 0.0, 1e8}));
  records.push_back(record(26, 41, {0, 3}, {0.0, 0.0, 1e3}));
  return records;
}

TEST(LineLowerers, DampingRecordReplacesTheWidth) {
  LoweringDatabase db(damped_oxygen());
  EXPECT_EQ(db.lower(6).record.width, 5e7 * 4.136e-15);
  // Level 3's record in ion 1 is infinite and skipped; ion 2's is not seen.
  EXPECT_EQ(db.lower(7).record.width, 1e8 * 4.136e-15);
  EXPECT_EQ(db.lower(17).record.width, 1e3 * 4.136e-15);
}

// A damping record for level 3 leaves a line with upper level 2 untouched, just as an ion with no
// damping records does.
TEST(LineLowerers, IonWithoutDampingRecordsKeepsTheWidth) {
  LoweringDatabase db(oxygen_with({record(50, 4, {1, 2}, {0.5, 0.0, 1e8}), record(26, 41, {0, 3}, {0.0, 0.0, 1.0})}));
  EXPECT_EQ(db.lower(6).record.width, 1e8 * 4.136e-15);
  LoweringDatabase none(oxygen_with({record(50, 4, {1, 2}, {0.5, 0.0, 1e8})}));
  EXPECT_EQ(none.lower(6).record.width, 1e8 * 4.136e-15);
}

// The width and the failure text are compared together, so a wrong width and a wrong message both
// show up in one EXPECT_EQ.
struct Outcome {
  double width = 0.0;
  std::string failure;
  bool operator==(const Outcome&) const = default;
};

// googletest calls this to print an Outcome when an expectation fails.
void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "width " << outcome.width << ", failure \"" << outcome.failure << '"';
}

// failure_text runs the lambda and returns the failure's text, or kNoFailure when it completes. On
// a failure the assignment never runs, so the width stays 0.0.
Outcome outcome(const std::function<double()>& lower) {
  Outcome result;
  result.failure = failure_text([&] { result.width = lower(); });
  return result;
}

// Lowers lines 6 and 7 with one shared cache, in both orders, and checks
// each against a fresh walk and against the expected outcome.
void check_damping(LoweringDatabase& db, const Derived& derived, const Outcome& line6, const Outcome& line7) {
  // One layout is shared by every lowering, so only the cache differs between the shared and the
  // fresh runs.
  const Layout layout = db.layout();
  for (const bool six_first : {true, false}) {
    SCOPED_TRACE(six_first ? "line 6 first" : "line 7 first");
    // A new shared cache for each order, so that the second lowering sees exactly what the first
    // left behind.
    BinemisDamping shared;
    auto lower = [&](int record, BinemisDamping& cache) {
      return outcome([&] { return db.lower(record, layout, derived, cache).record.width; });
    };
    const int first = six_first ? 6 : 7;
    const int second = six_first ? 7 : 6;
    const Outcome first_shared = lower(first, shared);
    const Outcome second_shared = lower(second, shared);
    BinemisDamping fresh_first;
    BinemisDamping fresh_second;
    // Each line is also lowered with a cache of its own. A shared cache must give the same outcome
    // as a cold one, in either order.
    EXPECT_EQ(first_shared, lower(first, fresh_first));
    EXPECT_EQ(second_shared, lower(second, fresh_second));
    EXPECT_EQ(six_first ? first_shared : second_shared, line6);
    EXPECT_EQ(six_first ? second_shared : first_shared, line7);
  }
}

// Each block edits record_next in a copy of the derived tables to bend ion 1's damping chain
// (records 8 to 11). Then it checks both lines in both orders.
TEST(LineLowerers, DampingWalkFailures) {
  LoweringDatabase db(damped_oxygen());
  const Outcome matched{5e7 * 4.136e-15, kNoFailure};
  {
    SCOPED_TRACE("self-cycle before any match");
    Derived derived = db.derived();
    // The walk starts at record 8, which matches neither line. Both lines therefore meet the
    // self-cycle before any match.
    derived.record_next[8] = 8;
    check_damping(db, derived, {0.0, "Type-41 damping record self-cycle"}, {0.0, "Type-41 damping record self-cycle"});
  }
  {
    SCOPED_TRACE("self-cycle after line 6's match");
    Derived derived = db.derived();
    derived.record_next[10] = 10;
    check_damping(db, derived, matched, {0.0, "Type-41 damping record self-cycle"});
  }
  {
    SCOPED_TRACE("a matching record that is its own successor");
    Derived derived = db.derived();
    derived.record_next[10] = 10;
    derived.record_next[8] = 10;
    check_damping(db, derived, matched, {0.0, "Type-41 damping record self-cycle"});
  }
  {
    SCOPED_TRACE("cycle back to an earlier record");
    Derived derived = db.derived();
    derived.record_next[11] = 8;
    check_damping(db, derived, matched, {0.0, "Type-41 damping record cycle"});
  }
  {
    SCOPED_TRACE("cycle before line 6's match");
    Derived derived = db.derived();
    // Records 8 and 9 point to each other, so record 10 is never reached. Both lines report a
    // cycle.
    derived.record_next[9] = 8;
    check_damping(db, derived, {0.0, "Type-41 damping record cycle"}, {0.0, "Type-41 damping record cycle"});
  }
}

TEST(LineLowerers, DampingRecordReaderFailureAfterAMatch) {
  FixtureRecord broken = record(26, 41, {0, 2}, {0.0, 0.0, 1.0});
  broken.real_pointer = 100000;
  LoweringDatabase db(damped_oxygen(broken));
  check_damping(db, db.derived(), {5e7 * 4.136e-15, kNoFailure},
                {0.0, "read ATDB REALS record 11: cached packed-vector span exceeds payload"});
}

// The damping walk of one line as the rule states it, record by record,
// without a cache: the expected width (or failure) of every line.
Outcome reference_walk(const AtdbReader& reader, const Derived& derived, int ion, int upper, double a_value) {
  // The width starts as the A-value width and survives only if no record matches.
  Outcome result{a_value * 4.136e-15, kNoFailure};
  const int first = derived.type_ion_first_record[41][ion];
  // A first-record entry of zero or below means the ion has no type-41 records.
  if (first <= 0) return result;
  const int parent = derived.record_parent[first];
  int passed = 0;
  // The walk ends when the next record is not positive, falls outside the tables, or belongs to
  // another parent. Ending this way keeps the A-value width.
  for (int r = first; r > 0 && r < static_cast<int>(derived.record_parent.size()) && derived.record_parent[r] == parent;
       r = derived.record_next[r]) {
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    result.failure = failure_text([&] {
      ints = reader.ints(r);
      reals = reader.reals(r);
    });
    // A read failure ends the walk with width 0.0 and the reader's text.
    if (result.failure != kNoFailure) return {0.0, result.failure};
    // A match needs the upper level in ints[1] and a finite third real. A record with only two
    // reals, or with an infinite width, is passed over.
    if (ints.size() >= 2 && ints[1] == upper && reals.size() >= 3 && std::isfinite(reals[2])) {
      return {reals[2] * 4.136e-15, kNoFailure};
    }
    // The self-cycle check comes after the match check, so a matching record that points to itself
    // still succeeds.
    if (derived.record_next[r] == r) return {0.0, "Type-41 damping record self-cycle"};
    // A walk with no repeats cannot pass more records than the file holds. Reaching record_count
    // passed records therefore means a cycle.
    if (++passed == reader.record_count()) return {0.0, "Type-41 damping record cycle"};
  }
  return result;
}

// Many lines and damping records of one ion, with chains bent into
// self-cycles and cycles at random places, lowered in a random order with
// one shared cache: every line gets what its own walk gives.
TEST(LineLowerers, SharedCacheMatchesTheWalkOfEveryLine) {
  // A fixed seed keeps every round the same from run to run.
  std::uint32_t state = 12345;
  auto next = [&](std::uint32_t bound) {
    // Linear congruential step; unsigned arithmetic wraps modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // The low eight bits are dropped. bound must be positive.
    return (state >> 8) % bound;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<FixtureRecord> extra;
    const int line_count = 12;
    for (int k = 0; k < line_count; ++k) {
      // Endpoints are drawn from levels 1 to 3 and may coincide. The A-values differ by line, so a
      // width shows which line produced it.
      extra.push_back(record(50, 4, {1 + next(3), 1 + next(3)}, {0.5, 0.0, 1e6 * (k + 1)}));
    }
    const int damping_count = 1 + static_cast<int>(next(10));
    for (int k = 0; k < damping_count; ++k) {
      // About one damping record in five is infinite, and about one in six lacks its third real.
      const double width = next(5) == 0 ? kInf : 1e3 * (k + 1);
      Reals reals = next(6) == 0 ? Reals{0.0, 0.0} : Reals{0.0, 0.0, width};
      // Upper levels 0 to 4 include levels that no line uses.
      extra.push_back(record(26, 41, {0, next(5)}, reals));
    }
    LoweringDatabase db(oxygen_with(extra));
    Derived derived = db.derived();
    // Damping records follow the line_count lines directly.
    const int first_damping = kIon1Record + line_count;
    for (int bend = static_cast<int>(next(3)); bend > 0; --bend) {
      const int from = first_damping + static_cast<int>(next(damping_count));
      // to lies between the first damping record and from, so every bend points back or to itself,
      // making a cycle or a self-cycle.
      const int to = first_damping + static_cast<int>(next(static_cast<std::uint32_t>(from - first_damping + 1)));
      derived.record_next[from] = to;
    }
    const Layout layout = db.layout();
    std::vector<int> order;
    for (int k = 0; k < line_count; ++k) order.push_back(kIon1Record + k);
    // Fisher-Yates shuffle of the line numbers, so the cache is warmed in a random order.
    for (int k = line_count - 1; k > 0; --k) std::swap(order[k], order[next(k + 1)]);
    BinemisDamping cache;
    for (const int line : order) {
      SCOPED_TRACE(line);
      Outcome got;
      got.failure = failure_text([&] {
        const LoweredRecord lowered = db.lower(line, layout, derived, cache);
        got.width = lowered.record.width;
      });
      const auto ints = db.reader().ints(line);
      const double ea = layout.snapshots.at(1).at(static_cast<int>(ints[0])).energy;
      const double eb = layout.snapshots.at(1).at(static_cast<int>(ints[1])).energy;
      // The upper level is the endpoint with the higher snapshot energy. A tie goes to ints[0].
      const int upper = static_cast<int>(eb > ea ? ints[1] : ints[0]);
      EXPECT_EQ(got, reference_walk(db.reader(), derived, 1, upper, db.reader().reals(line)[2]));
    }
  }
}

// Level 2's table energy is NaN, so the two energies are unordered. Records 6 and 7 ({1, 2}) come
// out with lower row 2 and upper row 1. Record 8 ({2, 1}) comes out the other way, and the
// transition energy is NaN.
TEST(AssignEndpoints, UnorderedEnergiesSwapBothWays) {
  LoweringDatabase db(oxygen_with(
      {record(17, 20, {1, 2}, reals_n(2)), record(4, 20, {1, 2}, reals_n(5)), record(4, 20, {2, 1}, reals_n(5))}));
  BinemisDamping cache;
  Layout layout = db.layout();
  layout.level_tables[1][2].energy = std::nan("");
  for (const int record_number : {6, 7}) {
    const LoweredRecord lowered = db.lower(record_number, layout, db.derived(), cache);
    EXPECT_EQ(lowered.record.lower_row, 2) << record_number;
    EXPECT_EQ(lowered.record.upper_row, 1) << record_number;
    EXPECT_TRUE(std::isnan(lowered.record.energy)) << record_number;
  }
  const LoweredRecord reversed = db.lower(8, layout, db.derived(), cache);
  EXPECT_EQ(reversed.record.lower_row, 1);
  EXPECT_EQ(reversed.record.upper_row, 2);
}

}  // namespace
}  // namespace lowering_test
