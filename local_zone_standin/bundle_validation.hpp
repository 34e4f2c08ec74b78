// Checks of a program bundle before a context may borrow it.
#pragma once

#include <string>

#include "local_zone_interface/local_zone_interface.h"

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  // Empty when the bundle is sound, else the reason. Checks the header, the
  // name, the counts against the element records and every record's payload
  // span; arrays behind non-null pointers are trusted to hold their counts.
  std::string validate_bundle(const ovira_fixed_program_bundle_v1* bundle);

}  // namespace )
