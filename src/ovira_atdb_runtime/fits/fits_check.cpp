#include "fits/fits_check.hpp"

#include <fitsio.h>

#include <stdexcept>

namespace ovira_atdb_runtime {

void fits_check(int status, const std::string& context) {
  if (status == 0) {
    return;
  }
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  // The detailed messages cfitsio stacked for this failure are not reported;
  // drop them so that the stack does not grow over a long run.
  fits_clear_errmsg();
  throw std::runtime_error(context + ": " + text);
}

}  // namespace ovira_atdb_runtime
