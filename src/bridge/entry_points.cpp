// The five unmangled entry points. None lets an exception escape.
#include <cstring>
#include <exception>

#include "final_recompute_run.hpp"
#include "ovira/final_recompute.h"
#include "run_checks.hpp"
#include "status_report.hpp"

namespace {

// Returned by pointer from the backend-name entry; static storage keeps it valid for the library's
// lifetime.
constexpr char kBackendName[] = "ovira_final_zero_thickness_fixed_state_bridge_v06481231";
constexpr char kUnknownFailureText[] = "unknown failure in final recompute run";

// Returns 1 for a null record. Otherwise it zeroes the whole record and writes the header that the
// run's checks require.
template <class Record>
int32_t init_record(Record* record, std::uint32_t size) noexcept {
  if (record == nullptr) return 1;
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->struct_size = size;
  record->abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  return 0;
}

}  // namespace

extern "C" {

OVIRA_API uint32_t ovira_final_recompute_bridge_abi_version(void) {
  return OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
}

OVIRA_API const char* ovira_final_recompute_bridge_backend_name(void) {
  return kBackendName;
}

OVIRA_API int32_t ovira_final_recompute_input_init_v1(ovira_final_recompute_input_v1* record) {
  return init_record(record, OVIRA_FINAL_RECOMPUTE_INPUT_SIZE);
}

OVIRA_API int32_t ovira_final_recompute_output_init_v1(ovira_final_recompute_output_v1* record) {
  return init_record(record, OVIRA_FINAL_RECOMPUTE_OUTPUT_SIZE);
}

// The result fields are written only once the whole run, including the
// release of everything it created, has succeeded.
OVIRA_API int ovira_final_recompute_run_v1(const ovira_final_recompute_input_v1* input,
                                           ovira_final_recompute_output_v1* output, char* error_text,
                                           uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  // The checks run before the output record is used. A bad record's text goes to error_text, and
  // also to message if the output passes the size check.
  try {
    check_run_records(input, output);
    const RunResults results = run_final_recompute(*input, *output);
    // Reached only if the run returned. A throw from the run or from write_results skips the
    // success report.
    write_results(results, *output);
    report_status(output, error_text, error_capacity, kRunSuccessText);
    return 0;
  } catch (const std::exception& e) {
    report_status(output, error_text, error_capacity, e.what());
  } catch (...) {
    report_status(output, error_text, error_capacity, kUnknownFailureText);
  }
  // Any failure, std::exception or not, returns 1.
  return 1;
}

}  // extern "C"
