/*
 * Gives ResolvedAtomicData its defaulted destructor, defined out of line here.
 */
#include "ovira/atomic_data_resolution.hpp"

namespace ovira_atdb_runtime {

ResolvedAtomicData::~ResolvedAtomicData() = default;

}  // namespace ovira_atdb_runtime
