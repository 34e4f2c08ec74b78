// The whole-database lowering: atdb.fits and an abundance map in, an owned
// program out.
#pragma once

#include <filesystem>

#include "ovira/export.h"
#include "ovira/production_parameters.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// Lowers the records of every element whose abundance in
// params.physical_abundances is positive. Throws std::runtime_error with the
// failing step's message; nothing of a failed call survives.
OVIRA_API ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params);

// Wall-clock seconds spent in each phase of one lowering.
struct OVIRA_API LoweringTimings {
  double open_and_load = 0.0;      // open, HDU search, headers, payload caches
  double pointer_table = 0.0;      // build_pointers
  double record_collection = 0.0;  // ion index, active elements, chain walks, storage reservation
  double layouts = 0.0;            // element layouts, level tables, compact rows, level and continuum identities
  double record_lowering = 0.0;    // lower_record with the rate, line and record-continuum identities
  double identity_ordering = 0.0;  // the ordering pass
};

// The same lowering, with the same result and failures; when timings is not
// null it receives the phase times of a lowering that completes.
OVIRA_API ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params,
                                              LoweringTimings* timings);

// Largest thread count OVIRA_THREADS and the tool's --threads take. More
// than 30 never helps: a task is one element.
inline constexpr int kMaxLoweringThreads = 256;

// How one lowering runs; nothing here changes its result or its failures.
struct OVIRA_API LoweringOptions {
  // Threads for the per-element work (layouts, record lowering, identities),
  // one element per task. 0 takes the environment variable OVIRA_THREADS
  // when it is a whole number from 1 to kMaxLoweringThreads, else 1: the
  // work then runs on the caller's thread alone.
  int threads = 0;
  // When not null, receives the phase times of a lowering that completes;
  // with several threads the layout and record phases share the elements'
  // wall time in proportion to the tasks' time spent in each.
  LoweringTimings* timings = nullptr;
};

OVIRA_API ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params,
                                              const LoweringOptions& options);

// The thread count a lowering with `requested` threads uses (see
// LoweringOptions::threads).
OVIRA_API int lowering_threads(int requested);

}  // namespace ovira_atdb_runtime
