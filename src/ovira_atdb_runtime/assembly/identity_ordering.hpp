// The final ordering pass over the identity vectors of a lowered program.
#pragma once

namespace ovira_atdb_runtime {

struct ProgramStorage;

// Sorts the six identity vectors by their keys and removes the duplicate
// level identities; every other vector keeps its order.
void order_identities(ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
