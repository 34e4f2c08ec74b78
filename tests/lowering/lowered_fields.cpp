/*
 * Builds, on first use, a table from data type to the names of the integers and reals its lowerer
 * writes, and serves lookups from it. join concatenates name lists in order, and stage_block
 * expands one continuum stage block into 30 indexed names. Shared lists are reused by data types
 * whose lowerers write the same fields: 50 and 91, 52 and 59, and the reals of 49 and 53.
 * lowered_fields keeps the map and an empty entry as function-local statics, so every call returns
 * a reference, empty for an unlisted data type.
 */
#include "lowering/lowered_fields.hpp"

#include <initializer_list>
#include <map>

namespace lowering_test {

namespace {

using Names = std::vector<std::string>;

// Parts are appended in the order given, so positions follow the lowered layout.
Names join(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 30 values of a continuum stage block.
Names stage_block(const std::string& name) {
  // Example: stage_block("x") gives "x[0]" through "x[29]".
  Names names;
  for (int k = 0; k < 30; ++k) names.push_back(name + "[" + std::to_string(k) + "]");
  return names;
}

// 10 named values followed by one 30-value stage block: 40 reals.
const Names kMilneReals =
    join({{"threshold", "energy", "bound energy", "top energy", "bound weight", "partition weight",
           "destination weight", "destination energy", "next energy", "next weight"},
          stage_block("destination stage energy")});
// Shared by types 52 and 59: seven integers, then the two reals below.
const Names kDestinationContinuumInts{"real count", "x", "closed", "bound", "destination", "p", "q"};
const Names kDestinationContinuumReals{"first weight", "destination weight"};
const Names kLineInts{"first level", "second level"};
const Names kLineReals{"A-value", "oscillator strength", "line strength", "energy", "energy of i[0]", "energy of i[1]"};

// Type 99's reals come to 11 names plus six stage blocks plus the threshold: 11 + 180 + 1 = 192
// names.
std::map<int, LoweredFields> table() {
  return {
      // Radiative lines.
      {50, {kLineInts, kLineReals}},
      {91, {kLineInts, kLineReals}},
      // Level pairs.
      {51, {{"i[0]"}, {}}},
      {66, {{"first level", "second level"}, {}}},
      {68, {{"i[2]"}, {}}},
      {72, {{"first row", "top row", "i[n-4] level", "i[n-3] level"}, {}}},
      {73, {{"i[2]"}, {}}},
      {76, {{}, {"rate coefficient"}}},
      // Destinations.
      {9, {{"has destination"}, {}}},
      {10, {{"source level"}, {}}},
      {86, {{}, {"r[1]"}}},
      {95, {{"top row"}, {}}},
      // Quantum numbers.
      {54,
       {{"higher n", "lower n", "upper l", "lower l", "c", "i[0]", "i[1]", "i[n-4] level", "i[n-3] level", "marker"},
        {"r[0]"}}},
      {63, {{"n of i[n-4]", "l of i[n-4]", "n of i[n-3]", "l of i[n-3]", "c", "row of i[n-4]", "row of i[n-3]"}, {}}},
      {57, {{"i[0]", "n", "bound level"}, {"bound energy", "gap", "bound weight", "top weight"}}},
      // Inert records.
      {30, {{"i[0]"}, {}}},
      // Other types of every element.
      {70, {{"ion", "marker"}, {}}},
      // Continua.
      {49, {{"continuum", "999", "destination", "stage mask", "marker"}, kMilneReals}},
      {53, {{"continuum", "destination", "stage mask", "marker"}, kMilneReals}},
      {52, {kDestinationContinuumInts, kDestinationContinuumReals}},
      {59, {kDestinationContinuumInts, kDestinationContinuumReals}},
      {88, {{"real pairs", "stage", "bound", "last"}, {"threshold", "bound energy"}}},
      {99,
       {{"bound", "top", "destination", "bound mask", "top mask", "destination mask", "beyond", "marker"},
        join({{"destination energy", "energy", "destination weight", "bound snapshot energy", "bound snapshot weight",
               "top snapshot energy", "top snapshot weight", "destination snapshot energy",
               "destination snapshot weight", "next energy", "next weight"},
              stage_block("bound stage energy"),
              stage_block("bound stage weight"),
              stage_block("top stage energy"),
              stage_block("top stage weight"),
              stage_block("destination stage energy"),
              stage_block("destination stage weight"),
              {"threshold"}})}},
  };
}

}  // namespace

const LoweredFields& lowered_fields(int data_type) {
  // The map is built on the first call, and C++ makes that initialization happen once even when
  // threads race on it.
  static const std::map<int, LoweredFields> fields = table();
  static const LoweredFields none;
  const auto found = fields.find(data_type);
  // An unlisted data type gets the static empty entry rather than an inserted default.
  return found == fields.end() ? none : found->second;
}

}  // namespace lowering_test
