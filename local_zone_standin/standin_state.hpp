// Process-wide test controls of the stand-in: call counters, one injectable
// failure and diagnostic adjustments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local_zone_interface/local_zone_interface.h"

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  struct ExtraDiagnostic {
    std::int32_t index = 0;
    double value = 0.0;
  };

  struct StandinControls {
    std::vector<std::pair<std::string, std::uint64_t>> call_counts;
    std::string failing_call;
    std::uint64_t destroyed_contexts = 0;
    std::vector<ExtraDiagnostic> extra_diagnostics;
    bool suppress_diagnostics = false;
  };

  StandinControls& controls();

  // Counts one call of the named function.
  void count_call(std::string_view function_name);

  // True when the named call is set to fail; the failure text is then in error.
  bool injected_failure(std::string_view function_name, char* error, size_t error_capacity);

}  // namespace )
