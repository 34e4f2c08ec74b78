/*
 * Closes the owned cfitsio handle at most once, ignoring its status.
 */
#include "reader/fits_file.hpp"

namespace ovira_atdb_runtime {

void FitsFile::close() noexcept {
  if (handle_ == nullptr) {
    return;
  }
  int status = 0;
  fits_close_file(handle_, &status);
  handle_ = nullptr;
}

}  // namespace ovira_atdb_runtime
