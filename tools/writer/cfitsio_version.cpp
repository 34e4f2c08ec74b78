/*
 * Builds "MAJOR.MINOR.MICRO" from the cfitsio header's compile-time version macros.
 */
#include "cfitsio_version.hpp"

#include <fitsio.h>

namespace ovira_atdb_writer {

std::string cfitsio_version() {
  return std::to_string(CFITSIO_MAJOR) + "." + std::to_string(CFITSIO_MINOR) + "." + std::to_string(CFITSIO_MICRO);
}

}  // namespace ovira_atdb_writer
