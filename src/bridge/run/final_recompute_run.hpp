// The body of one final recompute run, between the record checks and the
// status report.
#pragma once

#include <array>
#include <cstdint>

#include "ovira/final_recompute.h"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// The result fields of the output record, collected before any of them is
// written.
struct RunResults {
  std::array<double, 9> state_results{};
  std::array<double, 10> thermal_components{};
  std::uint64_t population_count = 0;
  std::array<std::uint64_t, OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS> source_counts{};
  std::uint64_t continuum_diagnostic_count = 0;
  std::array<double, 6> run_statistics{};
};

// Lowers the database, runs the solver with the host's buffers and returns
// the results. The output record itself is only read; the host arrays it
// points to are filled. Everything the run creates is released, in reverse
// order, before it returns or throws. Expects records that passed
// check_run_records.
RunResults run_final_recompute(const ovira_final_recompute_input_v1& input,
                               const ovira_final_recompute_output_v1& output);

// The program a run hands to the solver: an owned storage, or the solver's
// arrays where they already lie (a mapped program image). Borrowed: the
// program must outlive the view's use.
class ProgramView {
 public:
  // Implicit: every storage is a program to run.
  ProgramView(const ProgramStorage& storage) noexcept : storage_(&storage) {}  // NOLINT(google-explicit-constructor)
  // Pointers and counts of a bundle whose header word need not be written.
  explicit ProgramView(const ovira_fixed_program_bundle_v1& arrays) noexcept : arrays_(&arrays) {}

  // The bundle's initialiser is a call into the solver library: call this
  // under the solver lock.
  ovira_fixed_program_bundle_v1 bundle() const;

 private:
  const ProgramStorage* storage_ = nullptr;
  const ovira_fixed_program_bundle_v1* arrays_ = nullptr;
};

// The part of the run after the lowering: bundle, solver context, bindings,
// run and result fetches, with the same release rules.
RunResults run_lowered_program(const ProgramView& program, const ovira_final_recompute_input_v1& input,
                               const ovira_final_recompute_output_v1& output);

// Writes the result fields; cannot fail.
void write_results(const RunResults& results, ovira_final_recompute_output_v1& output) noexcept;

}  // namespace ovira_atdb_runtime
