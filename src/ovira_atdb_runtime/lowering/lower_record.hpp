// One database record of an active element's ion lowered into a fixed
// program record plus the reals and integers the solver reads for it.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovira/program_records.hpp"

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;
struct Layout;
struct Block;

struct LoweredRecord {
  ProgramRecord record{};
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
};

// ion_of_record maps every ion record number to its pointer-table ion number.
LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record);

// Energy of one endpoint given its level index and the compact row it maps to.
double source_endpoint_energy(const Layout& layout, const Block& block, int index, int row);

// (lower, upper) local levels under which the stock rate routine sees a record.
std::pair<int, int> source_ucalc_endpoints_v06822936(const Layout& layout, const Block& block, int data_type,
                                                     int rate_type, std::span<const std::int64_t> ints, int lower_row,
                                                     int upper_row);

}  // namespace ovira_atdb_runtime
