/*
 * Closes FitsFile's cfitsio handle once: the handle is nulled before closing, and the status is
 * discarded.
 */
#include "fits/fits_file.hpp"

#include <fitsio.h>

namespace ovira_atdb_runtime {

void FitsFile::close() noexcept {
  if (handle_ == nullptr) {
    return;
  }
  int status = 0;
  fits_close_file(static_cast<fitsfile*>(std::exchange(handle_, nullptr)), &status);
}

}  // namespace ovira_atdb_runtime
