// The stock rate routine's view of a record's endpoints: the energy of an
// endpoint, and the (lower, upper) local levels it assigns by data type.
// The destination lowerers and the level-pair rules read the energies; the
// line and continuum identities read the endpoints.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace ovira_atdb_runtime {

struct Layout;
struct Block;

// Energy of one endpoint given its level index and the compact row it maps to.
double source_endpoint_energy(const Layout& layout, const Block& block, int index, int row);

// (lower, upper) local levels under which the stock rate routine sees a record.
std::pair<int, int> source_ucalc_endpoints_v06822936(const Layout& layout, const Block& block, int data_type,
                                                     int rate_type, std::span<const std::int64_t> ints, int lower_row,
                                                     int upper_row);

}  // namespace ovira_atdb_runtime
