// One walk per ion of its binemis chain (rate type 41), the records that carry damping
// constants and bound-bound emissivities. The line lowerer's damping search
// and the line identities' binemis values read the same walk.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;

// What the walk of one ion's chain found. Each map keeps, per upper level
// (the record's second integer), the values of the first record that
// qualifies; later records never replace them.
struct BinemisChain {
  enum class End { complete, reader_failure, self_cycle, cycle };

  // Third real of the first record with two integers and three reals whose
  // third real is finite.
  std::unordered_map<std::int32_t, double> first_finite_third;
  // Third and fourth reals of the first record with two integers and four reals.
  std::unordered_map<std::int32_t, std::pair<double, double>> first_third_and_fourth;
  // A reader failure ends the walk before the failing record counts; a
  // self-cycle or a cycle after the last record counted.
  End end = End::complete;
  std::string reader_failure;

  // Throws what cut the walk short, if anything: the reader's failure as it
  // was, or the caller's text for a self-cycle or a cycle.
  void throw_if_cut_short(const char* self_cycle_message, const char* cycle_message) const;
};

// The walks of one lowering, made on the first question about an ion. One
// index serves one reader and one pointer table; it must not outlive them or
// be shared with another database.
class BinemisChains {
 public:
  const BinemisChain& of_ion(const AtdbReader& reader, const Derived& derived, int ion);
  // Forgets every walk (references from of_ion die); later questions walk
  // again and get the same answers.
  void clear() { chains_.clear(); }

 private:
  std::unordered_map<int, BinemisChain> chains_;
};

}  // namespace ovira_atdb_runtime
