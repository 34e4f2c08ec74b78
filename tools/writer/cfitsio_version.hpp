// The cfitsio release the writer (and the library beside it) was built with.
#pragma once

#include <string>

namespace ovira_atdb_writer {

// "MAJOR.MINOR.MICRO" of the cfitsio headers at build time.
std::string cfitsio_version();

}  // namespace ovira_atdb_writer
