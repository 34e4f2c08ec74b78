// The phase times of one lowering.
#pragma once

#include <chrono>

namespace ovira_atdb_runtime {

struct AssemblyCursor;
struct LoweringTimings;

// Seconds since the previous lap (or since construction).
class PhaseClock {
 public:
  double lap();

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The laps of the phases before the ordering pass.
struct PhaseLaps {
  double open_and_load = 0.0;
  double pointer_table = 0.0;
  double record_collection = 0.0;
  double elements = 0.0;  // layouts and record lowering of every element
};

// The timings of a completed lowering. The elements' time is split between
// layouts and record lowering by the cursor's record time: on one thread as
// measured (the rate-type-41 walks made before the first element count as
// layout work), on several in the share the tasks spent lowering records.
LoweringTimings lowering_timings(const PhaseLaps& laps, const AssemblyCursor& cursor, double identity_ordering);

}  // namespace ovira_atdb_runtime
