// Payload integers beyond 32 bits. The lowerers read i[k] as 64-bit values:
// level numbers and destination indices reach the layout lookups as their
// low 32 bits, tests and comparisons see all 64 bits, and the values written
// to `ints` keep them. Base element as in lowering_harness.hpp; ion 1 has
// three levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::record;

// Adding or removing any multiple of this leaves the low 32 bits unchanged.
constexpr std::int64_t k2to32 = std::int64_t{1} << 32;

// v with 2^32 added (v > 0) or taken away (v <= 0): the same low 32 bits and
// the same sign.
constexpr std::int64_t W(std::int64_t v) {
  // Subtracting for v <= 0 keeps zero non-positive: W(0) = -4294967296, W(1) = 4294967297, W(-1) =
  // -4294967297.
  return v > 0 ? v + k2to32 : v - k2to32;
}

std::vector<std::int64_t> low_bits(std::vector<std::int64_t> ints) {
  // Reinterprets the low 32 bits as a signed value: W(1) gives 1, W(0) gives 0, W(-1) gives -1,
  // and 2^32 - 1 gives -1.
  for (std::int64_t& v : ints) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return ints;
}

// A record whose read integers are widened with W. It must lower exactly as
// the record of their low 32 bits does, except for `ints`, which must be
// `ints` (the record's own payload when absent).
struct WideCase {
  const char* name;
  FixtureRecord record;
  // Absent means the lowered ints must be the wide record's own payload, not the narrow twin's
  // lowered ints.
  std::optional<Ints> ints = std::nullopt;
  int ion_block = 1;
};

void check_like_low_bits(const WideCase& c) {
  SCOPED_TRACE(c.name);
  // The narrow twin differs from the case's record only in its integers, which are cut to their
  // low 32 bits.
  FixtureRecord narrow = c.record;
  narrow.ints = low_bits(narrow.ints);
  // A case with no wide integer would compare a record with itself and prove nothing, so it stops
  // here.
  ASSERT_NE(narrow.ints, c.record.ints) << "no integer beyond 32 bits";
  const int record = c.ion_block == 1 ? kIon1Record : kIon2Record;
  // Both databases are identical apart from the one extra record, so both lower at the same record
  // number.
  LoweringDatabase wide_db(oxygen_with({c.record}, c.ion_block));
  LoweringDatabase narrow_db(oxygen_with({narrow}, c.ion_block));
  const LoweredRecord wide = wide_db.lower(record);
  const LoweredRecord expected = narrow_db.lower(record);
  EXPECT_EQ(wide.record.lower_row, expected.record.lower_row);
  EXPECT_EQ(wide.record.upper_row, expected.record.upper_row);
  EXPECT_EQ(wide.record.energy, expected.record.energy);
  // Width is compared too, which check_case does not do.
  EXPECT_EQ(wide.record.width, expected.record.width);
  EXPECT_EQ(wide.record.active, expected.record.active);
  expect_reals(wide.reals, expected.reals, c.record.data_type);
  // Integers written to `ints` keep all 64 bits, so they are checked against the stated payload
  // rather than against the narrow lowering.
  expect_ints(wide.ints, c.ints.value_or(c.record.ints), c.record.data_type);
}

TEST(WideIntegers, AllElementLowerersLowerTheLowBits) {
  // The second argument of record is the rate type, as the "rate type 5" and "rate type 7" cases
  // show. In "70 destination", the copied payload keeps W(1), while the two appended values 1 and
  // 227 match what the narrow record writes.
  const WideCase cases[] = {
      {"33 as given", record(33, 20, {W(1), W(2)}, reals_n(4))},
      {"5 swapped", record(5, 20, {W(1), W(2)}, reals_n(6))},
      {"17 ascending", record(17, 20, {W(2), W(1)}, reals_n(2))},
      {"4 descending", record(4, 20, {W(1), W(2)}, reals_n(5))},
      {"12 bound to the top", record(12, 20, {W(2), W(0)})},
      {"15 difference of two wide values", record(15, 20, {0, 0, W(3), W(2), W(1)}, reals_n(14))},
      {"15 difference of a wide and a narrow value", record(15, 20, {0, 0, W(3), W(2), 1}, reals_n(14))},
      {"19", record(19, 20, {W(2)}, reals_n(5))},
      {"23 with one integer", record(23, 20, {W(2)})},
      {"23", record(23, 20, {W(2), W(0)})},
      {"25 rate type 5", record(25, 5, {W(2), W(0)}, reals_n(5))},
      {"35 with seven integers", record(35, 20, {0, 0, 0, 0, W(3), W(2), W(1)}, reals_n(5))},
      {"35 with six integers", record(35, 20, {0, 0, 0, 0, W(3), W(2)}, reals_n(5))},
      {"35 with five integers", record(35, 20, {0, 0, 0, W(1), W(2)}, reals_n(5))},
      {"35 with three integers", record(35, 20, {0, W(2), 0}, reals_n(5))},
      {"70 destination", record(70, 20, {0, W(1), 0, 1, 0}), Ints{0, W(1), 0, 1, 0, 1, 227}},
      {"70 destination below the top", record(70, 20, {0, W(-1), 0, 1, 0}), Ints{0, W(-1), 0, 1, 0, 1, 227}},
      {"75", record(75, 20, {W(2), 0, W(1), 0}, reals_n(2))},
      {"75 non-positive values", record(75, 20, {W(0), 0, W(-5), 0}, reals_n(2))},
      {"96", record(96, 20, {W(2), 0, W(1), 0}, reals_n(3))},
      {"85 rate type 7", record(85, 7, {0, W(2), 0}, reals_n(5))},
      {"85 ascending", record(85, 20, {0, W(2), 0}, reals_n(5))},
      {"97 rate type 5", record(97, 5, {W(2), W(1), 0}, reals_n(4))},
      {"102", record(102, 20, {0, 0, W(1), W(2)}, reals_n(7))},
  };
  for (const WideCase& c : cases) check_like_low_bits(c);
}

TEST(WideIntegers, LineLevelPairAndDestinationLowerersLowerTheLowBits) {
  // In "72", the leading values 1 and 3 are computed ones, and the level numbers that follow are
  // copied wide. "54" likewise copies W(3), W(2) and W(1) after its computed values.
  const WideCase cases[] = {
      {"50", record(50, 20, {W(1), W(2)}, reals_n(3))},
      {"91", record(91, 20, {W(2), W(1)}, reals_n(3))},
      {"51", record(51, 20, {W(7), W(2), W(1)}), Ints{W(7)}},
      {"56", record(56, 20, {W(2), W(1)}), Ints{}},
      {"60", record(60, 20, {W(2), W(1)}, reals_n(3)), Ints{}},
      {"62", record(62, 20, {W(2), W(1)}, reals_n(6)), Ints{}},
      {"66", record(66, 20, {W(2), W(1), W(4)}, reals_n(6)), Ints{W(2), W(1)}},
      {"68", record(68, 20, {W(2), W(1), W(9)}, reals_n(5)), Ints{W(9)}},
      {"69", record(69, 20, {W(2), W(1)}), Ints{}},
      {"72", record(72, 20, {W(2), W(1), 0, 0}, reals_n(2)), Ints{1, 3, W(2), W(1)}},
      {"73", record(73, 20, {W(2), W(1), W(9)}, reals_n(8)), Ints{W(9)}},
      {"76", record(76, 20, {W(2), W(1)}, {2.5}), Ints{}},
      {"71", record(71, 20, {W(2), W(1), 0, 0})},
      {"77", record(77, 20, {9, W(2), W(1), 0, 0})},
      {"74", record(74, 20, {W(2), 0}), Ints{}},
      {"9", record(9, 20, {W(2), W(2)}, reals_n(5)), Ints{1}},
      {"10 from a level of the ion", record(10, 20, {W(2)}, reals_n(4)), Ints{W(2)}},
      {"10 from a destination index", record(10, 20, {W(5), 1}, reals_n(4)), Ints{W(5)}},
      {"86", record(86, 20, {W(2), W(1), 0, 0, 0}, reals_n(2)), Ints{}},
      {"95 rate type 5", record(95, 5, {W(2), W(2), 0}, reals_n(6)), Ints{W(2), W(2), 0, 3}},
      {"54", record(54, 20, {W(2), W(1), W(3), 0}, {0.25}), Ints{2, 1, 2, 1, W(3), W(2), W(1), W(2), W(1), 228}},
      {"54 with six integers", record(54, 20, {W(9), W(8), W(1), W(2), W(3), 0}),
       Ints{2, 1, 2, 1, W(3), W(9), W(8), W(1), W(2), 228}},
      {"63", record(63, 20, {W(2), W(1), W(3), 0}), Ints{2, 2, 1, 1, W(3), 2, 1}},
      {"57", record(57, 20, {W(7), W(2), 0}), Ints{W(7), 2, W(2)}},
      {"30", record(30, 20, {W(4), 5}, reals_n(2)), Ints{W(4)}},
  };
  for (const WideCase& c : cases) check_like_low_bits(c);
}

TEST(WideIntegers, ContinuumLowerersLowerTheLowBits) {
  // Reals shared by the type-49 and type-53 cases, both lowered with rate type 7.
  const Reals milne = {10.0, 0.5, 20.0, 0.25};
  // "49" and its W(0) variant differ only in the third written integer, 3 against 2. This shows
  // the low 32 bits of i[n-4] choosing the destination.
  const WideCase cases[] = {
      {"49", record(49, 7, {W(1), 0, W(1), 0}, milne), Ints{1, 999, 3, 3, 225}},
      {"49 with a negative i[n-4]", record(49, 7, {W(0), 0, W(1), 0}, milne), Ints{1, 999, 2, 3, 225}},
      {"53 into the next ion", record(53, 7, {W(2), 0, W(1), 0}, milne), Ints{1, 4, 2, 224}},
      {"52 open", record(52, 20, {W(2), W(0), 1, W(0)}, reals_n(6)), Ints{6, 1, 0, 1, 4, W(0), W(0)}},
      {"52 closed", record(52, 20, {W(2), W(5), 1, W(0)}, reals_n(6)), Ints{6, 1, 1, 1, 4, W(0), W(5)}},
      {"52 with a wide x", record(52, 20, {0, 0, W(7), 2, 0, 1, 0}, reals_n(6)), Ints{6, W(7), 0, 1, 4, 0, 0}},
      {"59 with a non-positive destination", record(59, 20, {W(-5), 0, 1, 0}, reals_n(7)), Ints{7, 1, 0, 1, 1, 0, 0}},
      {"88", record(88, 20, {W(9), 0, W(1), 0}, reals_n(4)), Ints{2, 1, W(1), W(9)}},
      {"88 with two integers", record(88, 20, {W(2), 0}, reals_n(4)), Ints{2, 1, W(2), 3}},
      {"99", record(99, 20, {W(2), 0, 1, 0}, reals_n(8)), Ints{W(2), 0, 1, 0, 1, 3, 4, 3, 3, 2, 1, 226}},
  };
  for (const WideCase& c : cases) check_like_low_bits(c);
}

// The letter's outcomes where the 64-bit value decides a test or a
// comparison, so that the record lowers differently from its low 32 bits.
TEST(WideIntegers, TestsSeeAllSixtyFourBits) {
  // Any lookup made through the low 32 bits sees level 1, but a comparison sees the full value
  // 2^32 + 1.
  const std::int64_t over = k2to32 + 1;  // low 32 bits: 1
  // These records lower differently from their low 32 bits, so they are checked against fixed
  // outcomes. For example, 1 - 2^32 has low bits 1, which is positive, but its full value is
  // negative, so type 33 gives an inactive record with zero endpoints and empty vectors.
  const LoweringCase cases[] = {
      {"50 writes the whole level number", record(50, 20, {over, 3}, reals_n(3)),
       Expected{1, 3, 10.0, 1, Reals{2.5, 1.0 * (2.5 * 1e-16) * 0.5 * 0.5 / (2.0 * 0.667274), 0.5, 10.0, 0.0, 10.0},
                Ints{over, 3}}},
      {"54 with c = 2^32 lowers", record(54, 20, {2, 1, k2to32, 0}),
       Expected{1, 2, 3.0, 1, Reals{0.0}, Ints{2, 1, 2, 1, k2to32, 2, 1, 2, 1, 228}}},
      {"63 with c = 2^32 lowers", record(63, 20, {2, 1, k2to32, 0}),
       Expected{1, 2, 3.0, 1, Reals{}, Ints{2, 2, 1, 1, k2to32, 2, 1}}},
      {"52 with p = 2^32 is open", record(52, 20, {2, 5, 1, k2to32}, reals_n(6)),
       Expected{1, 4, 0.5, 1, concat({reals_n(6), {2.0, 3.0}}), Ints{6, 1, 0, 1, 4, k2to32, 5}}},
      {"52 with p = 2^32 + 5 writes the whole p", record(52, 20, {2, 0, 1, k2to32 + 5}, reals_n(6)),
       Expected{1, 4, 0.5, 1, concat({reals_n(6), {2.0, 3.0}}), Ints{6, 1, 0, 1, 4, k2to32 + 5, 0}}},
      {"49 with i[n-4] = 2^32 - 1 reaches destination 1", record(49, 7, {k2to32 - 1, 0, 1, 0}, {10.0, 0.5, 20.0, 0.25}),
       Expected{
           1, 1, 13.0, 1,
           concat({{10.0, 0.5e-18, 20.0, 0.25e-18}, {13.0, 13.0, 0.0, 10.0, 2.0, 6.0, 2.0, 0.0, 0.0, 6.0}, stages({})}),
           Ints{1, 999, 1, 3, 225}}},
      {"70 caps a wide bound level at nlev - 1", record(70, 20, {0, 1, 0, over, 0}),
       Expected{2, 3, 3.0, 1, {}, Ints{0, 1, 0, over, 0, 1, 227}}},
      {"99 caps a wide bound level at nlev - 1", record(99, 20, {1, 0, over, 0}, reals_n(8)),
       Expected{2, 3, 7.0, 1,
                concat({reals_n(8),
                        {10.0, 7.0, 6.0, 3.0, 4.0, 10.0, 6.0, 10.0, 6.0, 0.0, 0.0},
                        stages({3.0, 5.0}),
                        stages({4.0, 3.0}),
                        stages({10.0, 8.0}),
                        stages({6.0, 5.0}),
                        stages({10.0, 8.0}),
                        stages({6.0, 5.0}),
                        {13.0}}),
                Ints{1, 0, over, 0, 2, 3, 3, 3, 3, 3, 0, 226}}},
      {"33 with i[0] = -2^32 + 1 is inert", record(33, 20, {1 - k2to32, 2}, reals_n(4)),
       Expected{0, 0, 0.0, 0, {}, {}}},
      {"15 with i[n-3] - i[n-1] = -2^32 + 1 is inert", record(15, 20, {0, 0, 2, 2, k2to32 + 1}, reals_n(14)),
       Expected{0, 0, 0.0, 0, {}, {}}},
  };
  // The 15 case works the same way: 2 - (2^32 + 1) = -2^32 + 1 is negative in full but has low
  // bits 1.
  for (const LoweringCase& c : cases) check_case(c);
}

TEST(WideIntegers, FailuresOnTheSixtyFourBitValue) {
  // 2^32 is positive, so it passes the sign test, but its low 32 bits are 0, so the destination
  // lookup gets 0 and fails. For type 15, (2^32 + 2) - 2 gives the same 2^32.
  const FailureCase cases[] = {
      {"52 with b = 2^32 + 1", record(52, 20, {2, 0, k2to32 + 1, 0}, reals_n(6)), "Type-52 record 6 invalid idest1"},
      {"59 with b = 2^32 + 1", record(59, 20, {2, 0, k2to32 + 1, 0}, reals_n(6)), "Type-59 record 6 invalid idest1"},
      {"33 with i[0] = 2^32, positive, reaches destination 0", record(33, 20, {k2to32, 2}, reals_n(4)),
       "ATDB destination endpoint is non-positive"},
      {"15 with i[n-3] - i[n-1] = 2^32", record(15, 20, {0, 0, k2to32 + 2, 2, 2}, reals_n(14)),
       "ATDB destination endpoint is non-positive"},
      {"10 with i[0] = 2^32 names no level", record(10, 20, {k2to32}, reals_n(4)),
       "ATDB destination endpoint is non-positive"},
  };
  for (const FailureCase& c : cases) check_failure(c);
}

}  // namespace
}  // namespace lowering_test
