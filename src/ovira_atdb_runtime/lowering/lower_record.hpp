// One database record of an active element's ion lowered into a fixed
// program record plus the reals and integers the solver reads for it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ovira/program_records.hpp"

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;
struct Layout;

struct LoweredRecord {
  ProgramRecord record{};
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
};

// ion_of_record maps every ion record number to its pointer-table ion number.
LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record);

}  // namespace ovira_atdb_runtime
