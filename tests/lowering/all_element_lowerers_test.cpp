// The simple lowerers of every element. In the base element ion 1's levels
// 1, 2, 3 sit on rows 1, 2, 3 with row energies 0, 3 and 0 (row 3 carries
// ion 2's level 1); rows 4, 5, 6 have energies 5, 8, 20.
#include <gtest/gtest.h>

#include "lowering/lowering_harness.hpp"

namespace lowering_test {
namespace {

using ovira_test::record;

// Builds the expectation for an active lowering: the lower and upper rows, the energy and active
// flag 1, with no payload expectations. The energies in the table follow from the row energies,
// e.g. rows(2, 4, 2.0) is |5 - 3| for rows 2 and 4.
Expected rows(int lower, int upper, double energy) {
  return Expected{lower, upper, energy, 1, {}, {}};
}
// Expectation for a record that lowers to no endpoints: both rows are 0 and the active flag is 0.
// The energy defaults to 0, but some types still carry a real there, as "19 inert keeps r[4]"
// passes 4.5.
Expected inert(double energy = 0.0) {
  return Expected{0, 0, energy, 0, {}, {}};
}

TEST(AllElementLowerers, EndpointsAndEnergies) {
  // Each case names the record (type, rate type, integers, reals) and its expected lowering, and a
  // trailing 2 puts the record in ion 2. reals_n(k) yields 0.5, 1.5, ..., so r[j] is j + 0.5: "19
  // energy from r[4]" expects 4.5 and "102" expects r[0] x 1000 = 500. A row past the element
  // reads the last row's energy: in ion 2, level 5 lands on row 7, so the energy is |20 - 0| = 20.
  const LoweringCase cases[] = {
      {"3 joins level 1 to itself", record(3, 20), rows(1, 1, 0.0)},
      {"4 descending puts the higher level first", record(4, 20, {1, 2}, reals_n(5)), rows(2, 1, 3.0)},
      {"5 reversed", record(5, 20, {1, 2}, reals_n(6)), rows(2, 1, 3.0)},
      {"5 with a non-positive level is inert", record(5, 20, {0, 2}, reals_n(6)), inert()},
      {"6 inert", record(6, 20, {1, 2}), inert()},
      {"8 inert", record(8, 20, {}, reals_n(8)), inert()},
      {"11 reversed", record(11, 20, {1, 2}, reals_n(4)), rows(2, 1, 3.0)},
      {"12 bound to top", record(12, 20, {2, 0}), rows(2, 3, 3.0)},
      {"15 level to difference", record(15, 20, {0, 0, 5, 2, 1}, reals_n(14)), rows(2, 4, 2.0)},
      {"15 with a zero difference is inert", record(15, 20, {0, 0, 1, 2, 1}, reals_n(14)), inert()},
      {"16 of rate type 5 spans the ion", record(16, 5), rows(1, 3, 0.0)},
      {"16 of another rate type", record(16, 20), rows(1, 1, 0.0)},
      {"17 ascending", record(17, 20, {2, 1}, reals_n(2)), rows(1, 2, 3.0)},
      {"17 equal energies keep i[0] first", record(17, 20, {3, 1}, reals_n(2)), rows(3, 1, 0.0)},
      {"18 inert", record(18, 20, {1}, reals_n(4)), inert()},
      {"19 energy from r[4]", record(19, 20, {2}, reals_n(5)), rows(2, 3, 4.5)},
      {"19 inert keeps r[4]", record(19, 20, {0}, reals_n(5)), inert(4.5)},
      {"20 spans the ion", record(20, 20, {}, reals_n(5)), rows(1, 3, 0.0)},
      {"21 inert", record(21, 20, {}, reals_n(3)), inert()},
      {"22 inert", record(22, 20, {}, reals_n(5)), inert()},
      {"23 single integer", record(23, 20, {2}), rows(2, 3, 3.0)},
      {"23 takes i[n-2]", record(23, 20, {2, 1, 0}), rows(1, 3, 0.0)},
      {"25 rate type 5", record(25, 5, {2, 0}, reals_n(5)), rows(2, 3, 0.5)},
      {"25 rate type 5 without integers", record(25, 5, {}, reals_n(5)), rows(1, 3, 0.5)},
      {"25 other rate type", record(25, 20, {2, 0}, reals_n(5)), rows(1, 1, 0.5)},
      {"26 no endpoints", record(26, 20), inert()},
      {"27 rate type 1 inert", record(27, 1, {1, 0}), inert()},
      {"27 other rate type", record(27, 20), rows(1, 3, 0.0)},
      {"28 ascending", record(28, 20, {2, 1}, reals_n(5)), rows(1, 2, 3.0)},
      {"31 reversed", record(31, 20, {1, 2}, reals_n(2)), rows(2, 1, 3.0)},
      {"32 inert", record(32, 20, {1}), inert()},
      {"33 in order", record(33, 20, {1, 2}, reals_n(4)), rows(1, 2, 3.0)},
      {"34 descending", record(34, 20, {1, 2}, reals_n(5)), rows(2, 1, 3.0)},
      {"35 seven integers", record(35, 20, {0, 0, 0, 0, 5, 1, 1}, reals_n(5)), rows(1, 4, 5.0)},
      {"35 six integers", record(35, 20, {0, 0, 0, 0, 2, 1}, reals_n(5)), rows(1, 2, 3.0)},
      {"35 five integers join i[3] and i[4]", record(35, 20, {0, 0, 0, 2, 4}, reals_n(5)), rows(2, 4, 2.0)},
      {"35 three integers", record(35, 20, {0, 2, 0}, reals_n(5)), rows(2, 3, 3.0)},
      {"36 as 12", record(36, 20, {2, 0}), rows(2, 3, 3.0)},
      {"37 as 26", record(37, 20), inert()},
      {"55 bound to top", record(55, 20, {2, 0}), rows(2, 3, 3.0)},
      {"64 bound to top", record(64, 20, {9, 2, 0}), rows(2, 3, 3.0)},
      {"65 bound to top", record(65, 20, {2, 0}, reals_n(1)), rows(2, 3, 3.0)},
      {"67 ascending", record(67, 20, {2, 1}, reals_n(3)), rows(1, 2, 3.0)},
      {"75 bound to destination", record(75, 20, {2, 0, 2, 0}, reals_n(2)), rows(2, 4, 2.0)},
      {"75 non-positive endpoints become 1", record(75, 20, {0, 0, -5, 0}, reals_n(2)), rows(1, 1, 0.0)},
      {"79 descending", record(79, 20, {1, 2}, reals_n(5)), rows(2, 1, 3.0)},
      {"81 ascending", record(81, 20, {2, 1}, reals_n(1)), rows(1, 2, 3.0)},
      {"82 ascending", record(82, 20, {2, 1}, reals_n(4)), rows(1, 2, 3.0)},
      {"85 ascending", record(85, 20, {0, 2, 0}, reals_n(5)), rows(1, 2, 3.0)},
      {"85 rate type 41 keeps the order", record(85, 41, {0, 2, 0}, reals_n(5)), rows(2, 1, 3.0)},
      {"85 rate type 7 keeps the order", record(85, 7, {0, 2, 0}, reals_n(5)), rows(2, 1, 3.0)},
      {"89 descending", record(89, 20, {1, 2}, reals_n(3)), rows(2, 1, 3.0)},
      {"92 in order", record(92, 20, {1, 2, 0}, reals_n(42)), rows(1, 2, 3.0)},
      {"96 energy from r[2]", record(96, 20, {2, 0, 2, 0}, reals_n(3)), rows(2, 4, 2.5)},
      {"97 rate type 5", record(97, 5, {2, 2, 0}, reals_n(4)), rows(2, 4, 2.0)},
      {"97 rate type 5 with two integers", record(97, 5, {2, 2}, reals_n(4)), rows(2, 3, 3.0)},
      {"97 rate type 5 without integers", record(97, 5, {}, reals_n(4)), rows(1, 3, 0.0)},
      {"97 other rate type", record(97, 20, {2, 2, 0}, reals_n(4)), rows(1, 1, 0.0)},
      {"98 ascending", record(98, 20, {2, 1}, reals_n(5)), rows(1, 2, 3.0)},
      {"101 ascending", record(101, 20, {2, 1}, reals_n(2)), rows(1, 2, 3.0)},
      {"102 ascending on i[2], i[3], energy r[0] x 1000", record(102, 20, {9, 9, 2, 1}, reals_n(7)), rows(1, 2, 500.0)},
      {"33 past the element takes the last row's energy", record(33, 20, {1, 5}, reals_n(4)), rows(3, 7, 20.0), 2},
  };
  for (const LoweringCase& c : cases) check_case(c);
}

// Type 70 keeps the record's five integers and appends two more: the ion number and the marker
// 227.
TEST(AllElementLowerers, Type70AppendsIonAndMarker) {
  // In ion 1 the endpoints are rows 2 and 4, so the energy is |5 - 3| = 2 and the appended ion
  // number is 1.
  check_case({"70", record(70, 20, {0, 2, 0, 2, 0}), Expected{2, 4, 2.0, 1, {}, {{0, 2, 0, 2, 0, 1, 227}}}});
  // In ion 2 the endpoints are rows 5 and 12. Row 12 lies past the element and reads the last
  // row's 20, so the energy is 20 - 8 = 12, and the appended ion number is 2.
  check_case({"70 of ion 2 clamps the bound level", record(70, 20, {0, 7, 0, 9, 0}),
              Expected{5, 12, 12.0, 1, {}, {{0, 7, 0, 9, 0, 2, 227}}}, 2});
}

// Errors raised by the level lookup reach the caller with their text unchanged, for types 17, 4
// and 33 alike.
TEST(AllElementLowerers, LookupFailuresPassThrough) {
  // A non-positive level fails before any ordering, whether the lowerer sorts ascending (17) or
  // descending (4). The third case, in ion 2, uses the largest 32-bit int as its level, and that
  // level cannot become a row index without overflow.
  const FailureCase cases[] = {
      {"ascending on a non-positive level", record(17, 20, {0, 1}, reals_n(2)),
       "ATDB destination endpoint is non-positive"},
      {"descending on a non-positive level", record(4, 20, {1, -2}, reals_n(5)),
       "ATDB destination endpoint is non-positive"},
      {"destination beyond the native index", record(33, 20, {1, 2147483647}, reals_n(4)),
       "ATDB destination endpoint overflows native compact index", 2},
  };
  for (const FailureCase& c : cases) check_failure(c);
}

}  // namespace
}  // namespace lowering_test
