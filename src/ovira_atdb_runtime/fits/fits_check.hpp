// cfitsio statuses turned into errors, for the reader and the writer alike.
#pragma once

#include <string>

namespace ovira_atdb_runtime {

// Throws std::runtime_error(context + ": " + cfitsio status text) when status
// is not 0, after clearing cfitsio's stack of detailed messages.
void fits_check(int status, const std::string& context);

}  // namespace ovira_atdb_runtime
