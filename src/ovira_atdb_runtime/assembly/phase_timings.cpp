/*
 * Times the phases of one lowering with a steady clock, then splits the elements lap between
 * layouts and record lowering using the record and task seconds summed on the assembly cursor.
 */
#include "assembly/phase_timings.hpp"

#include <algorithm>

#include "assembly/element_assembly.hpp"
#include "ovira/lowering.hpp"

namespace ovira_atdb_runtime {

double PhaseClock::lap() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  return seconds;
}

LoweringTimings lowering_timings(const PhaseLaps& laps, const AssemblyCursor& cursor, double identity_ordering) {
  LoweringTimings t;
  t.open_and_load = laps.open_and_load;
  t.pointer_table = laps.pointer_table;
  t.record_collection = laps.record_collection;
  if (cursor.task_seconds > 0.0) {
    // With task time the record share of task time scales the lap: 3 record seconds of 12 task
    // seconds on an 8 s lap give 2 s of record lowering and 6 s of layouts.
    t.record_lowering = laps.elements * std::min(cursor.record_seconds / cursor.task_seconds, 1.0);
  } else {
    t.record_lowering = cursor.record_seconds;
  }
  t.layouts = laps.elements - t.record_lowering;
  t.identity_ordering = identity_ordering;
  return t;
}

}  // namespace ovira_atdb_runtime
