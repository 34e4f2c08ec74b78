// Element symbols as the layout's ion labels write them.
#pragma once

namespace ovira_atdb_runtime {

// Lower-case element symbol of Z = 1..30 ("h", "cl"); empty otherwise.
const char* symbol_for_z(int z);

}  // namespace ovira_atdb_runtime
