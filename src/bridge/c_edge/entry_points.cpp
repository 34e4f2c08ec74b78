// The unmangled entry points. None lets an exception escape.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "c_edge/run_checks.hpp"
#include "c_edge/status_report.hpp"
#include "ovira/final_recompute.h"
#include "ovira/program_image.h"
#include "run/final_recompute_run.hpp"
#include "run/prepared_lowering.hpp"
#include "run/program_cache.hpp"

namespace {

// Returned by pointer from ovira_final_recompute_bridge_backend_name; as a namespace-scope array
// it has static storage, so the pointer stays valid for the life of the library.
constexpr char kBackendName[] = "ovira_final_zero_thickness_fixed_state_bridge_v06481231";
constexpr char kUnknownFailureText[] = "unknown failure in final recompute run";

// Shared by every *_init_v1 entry. It returns 1 for a null record. Otherwise it zeroes all
// sizeof(Record) bytes and stamps the header, so the record passes the struct_size and abi_version
// checks that the other entries make.
template <class Record>
int32_t init_record(Record* record, std::uint32_t size) noexcept {
  if (record == nullptr) return 1;
  // Zeroing first clears every field, pointers included. A host that fills only some fields
  // therefore leaves the rest null or zero rather than indeterminate.
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->struct_size = size;
  record->abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  return 0;
}

// The run entry's status handling around a body that returns the results.
// The result fields are written only once the whole run, including the
// release of everything it created, has succeeded.
template <class Body>
int report_run(ovira_final_recompute_output_v1* output, char* error_text, uint64_t error_capacity,
               Body&& body) noexcept {
  using namespace ovira_atdb_runtime;
  try {
    // body must yield a RunResults. A throw from write_results is caught by the same handlers
    // below, so the call still returns 1 with that failure's text.
    const RunResults results = body();
    write_results(results, *output);
    // The success text goes to both output->message and error_text, just as a failure's text does
    // below.
    report_status(output, error_text, error_capacity, kRunSuccessText);
    return 0;
  } catch (const std::exception& e) {
    report_status(output, error_text, error_capacity, e.what());
  } catch (...) {
    report_status(output, error_text, error_capacity, kUnknownFailureText);
  }
  // Reached only from a catch clause, so every failure maps to 1 whatever was thrown.
  return 1;
}

// Repeats the first checks of check_run_records without an output record, since preparing needs
// only the input. The radiation and workspace checks wait for the run.
void check_prepare_input(const ovira_final_recompute_input_v1* input, ovira_final_recompute_program_v1** program) {
  if (input == nullptr || program == nullptr) throw std::runtime_error("null final-recompute input/program");
  if (input->struct_size < OVIRA_FINAL_RECOMPUTE_INPUT_SIZE)
    throw std::runtime_error("final-recompute struct size mismatch");
  if (input->abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) throw std::runtime_error("final-recompute ABI mismatch");
  if (input->atdb_path == nullptr || input->atdb_path[0] == '\0') throw std::runtime_error("missing atdb path");
}

// The prepare entry writes no output record; its text goes to error_text.
void report_text(char* error_text, uint64_t error_capacity, const char* text) noexcept {
  ovira_atdb_runtime::report_status(nullptr, error_text, error_capacity, text);
}

// The prepare entries' status handling around the cache directory's choice.
template <class Cache>
int prepare_entry(const ovira_final_recompute_input_v1* input, ovira_final_recompute_program_v1** program,
                  char* error_text, uint64_t error_capacity, Cache&& cache) noexcept {
  // Cleared before any check, so a caller's pointer never keeps a stale value after a failure.
  if (program != nullptr) *program = nullptr;
  try {
    check_prepare_input(input, program);
    // cache() is called inside the try, so a failure in choosing the cache directory is reported
    // like any other.
    ovira_atdb_runtime::Prepared prepared = ovira_atdb_runtime::prepare_program(*input, cache());
    *program = prepared.program.release();
    // The caller receives the prepare step's own text, not a fixed success message.
    report_text(error_text, error_capacity, prepared.text.c_str());
    return 0;
  } catch (const std::exception& e) {
    report_text(error_text, error_capacity, e.what());
  } catch (...) {
    report_text(error_text, error_capacity, kUnknownFailureText);
  }
  return 1;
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

OVIRA_API int ovira_final_recompute_run_v1(const ovira_final_recompute_input_v1* input,
                                           ovira_final_recompute_output_v1* output, char* error_text,
                                           uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  // The lambda captures by reference and returns RunResults by value, which report_run writes only
  // after the lambda has returned.
  return report_run(output, error_text, error_capacity, [&] {
    check_run_records(input, output);
    return run_final_recompute(*input, *output);
  });
}

OVIRA_API int ovira_final_recompute_prepare_v1(const ovira_final_recompute_input_v1* input,
                                               ovira_final_recompute_program_v1** program, char* error_text,
                                               uint64_t error_capacity) {
  // This variant takes its cache directory from the environment.
  return prepare_entry(input, program, error_text, error_capacity,
                       [] { return ovira_atdb_runtime::cache_directory_from_environment(); });
}

OVIRA_API int ovira_final_recompute_prepare_cached_v1(const ovira_final_recompute_input_v1* input,
                                                      const char* cache_directory,
                                                      ovira_final_recompute_program_v1** program, char* error_text,
                                                      uint64_t error_capacity) {
  return prepare_entry(input, program, error_text, error_capacity, [cache_directory]() -> std::optional<std::string> {
    // Null and empty both map to std::nullopt, so a caller may pass either to mean no explicit
    // directory.
    if (cache_directory == nullptr || cache_directory[0] == '\0') return std::nullopt;
    return cache_directory;
  });
}

// The checks of the plain run come first, so both entries refuse a bad
// record with the same text.
OVIRA_API int ovira_final_recompute_run_prepared_v1(const ovira_final_recompute_program_v1* program,
                                                    const ovira_final_recompute_input_v1* input,
                                                    ovira_final_recompute_output_v1* output, char* error_text,
                                                    uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  return report_run(output, error_text, error_capacity, [&] {
    check_run_records(input, output);
    // Checked after the records, so a null program together with a bad record reports the record
    // problem.
    if (program == nullptr) throw std::runtime_error("null prepared program");
    // Runs before any lowering, so a mismatch is reported through report_run and the result fields
    // stay untouched.
    program->prepared.check_matches(*input);
    return run_lowered_program(program->prepared.view(), *input, *output);
  });
}

OVIRA_API void ovira_final_recompute_release_v1(ovira_final_recompute_program_v1* program) {
  // The unique_ptr deletes the program at the closing brace. Deleting null does nothing, so
  // releasing a null pointer is allowed.
  const std::unique_ptr<ovira_final_recompute_program_v1> owned(program);
}

OVIRA_API int32_t ovira_final_recompute_program_sizes_init_v1(ovira_final_recompute_program_sizes_v1* sizes) {
  return init_record(sizes, OVIRA_FINAL_RECOMPUTE_PROGRAM_SIZES_SIZE);
}

OVIRA_API int32_t ovira_final_recompute_program_get_sizes_v1(const ovira_final_recompute_program_v1* program,
                                                             ovira_final_recompute_program_sizes_v1* sizes) {
  // The sizes record must already carry the header that
  // ovira_final_recompute_program_sizes_init_v1 writes. A record smaller than the layout or from
  // another ABI gets 1 and is left unwritten.
  if (program == nullptr || sizes == nullptr || sizes->struct_size < OVIRA_FINAL_RECOMPUTE_PROGRAM_SIZES_SIZE ||
      sizes->abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) {
    return 1;
  }
  *sizes = program->prepared.sizes();
  return 0;
}

OVIRA_API int32_t ovira_final_recompute_program_rows_v1(const ovira_final_recompute_program_v1* program,
                                                        ovira_final_recompute_row_label_v1* labels, uint64_t capacity,
                                                        uint64_t* row_count) {
  // labels may be null but row_count may not, since the count is the one result always written.
  if (program == nullptr || row_count == nullptr) return 1;
  const std::size_t rows = program->prepared.row_count();
  // Lets a caller query the count with null labels and then call again with a buffer. For example,
  // 5 rows with capacity 3 writes labels 0 to 2 and sets row_count to 5.
  const std::size_t written = labels == nullptr ? 0 : static_cast<std::size_t>(std::min<uint64_t>(capacity, rows));
  for (std::size_t r = 0; r < written; ++r) labels[r] = program->prepared.row_label(r);
  *row_count = rows;
  return 0;
}

}  // extern "C"
