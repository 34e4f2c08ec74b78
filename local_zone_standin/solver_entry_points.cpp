// The fourteen unmangled functions of the stand-in solver library. Every
// call that takes an error buffer returns 0 and leaves an empty text, or
// returns 1 and leaves the reason; nothing is thrown across the boundary.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "bundle_validation.hpp"
#include "error_buffer.hpp"
#include "fixed_state_context.hpp"
#include "record_headers.hpp"
#include "standin_state.hpp"
#include "zone_computation.hpp"

namespace sa = ovira_local_zone_standin;

namespace {

// Writes the reason and returns 1, so bodies and handlers can return it directly.
int fail(char* error, size_t capacity, const std::string& text) {
  sa::write_error(error, capacity, text);
  return 1;
}

// Counts the call, honours an injected failure, runs body (which returns an
// error text or "") and turns any exception into a failure.
template <class Body>
int guarded(const char* name, char* error, size_t capacity, Body&& body) noexcept {
  // The call is counted before the injected-failure check, so a call made to fail still counts.
  try {
    sa::count_call(name);
    if (sa::injected_failure(name, error, capacity)) return 1;
    const std::string text = body();
    if (!text.empty()) return fail(error, capacity, text);
    // Success overwrites the buffer with empty text, so no earlier reason is left behind.
    sa::clear_error(error, capacity);
    return 0;
  } catch (const std::exception& e) {
    // An exception becomes the function name followed by its what() text, for example a
    // std::bad_alloc from make_unique.
    return fail(error, capacity, std::string(name) + ": " + e.what());
  } catch (...) {
    return fail(error, capacity, std::string(name) + ": unknown failure");
  }
}

// Record initialisers take no error buffer and skip injected failures; a throw while counting is
// swallowed, so the record is still initialised.
template <class Record>
int init_record(const char* name, Record* record, std::uint32_t version = sa::kRecordVersion) noexcept {
  try {
    sa::count_call(name);
  } catch (...) {
  }
  if (record == nullptr) return 1;
  // Zeroes the whole record, padding included, before the header is written; header_ok later
  // demands exactly this struct_size and version.
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  sa::write_header(record, version);
  return 0;
}

std::string need_context(const ovira_fixed_state_context* context) {
  return context == nullptr ? "null context" : "";
}

// Getters of last results refuse a context whose has_run is false.
std::string need_run(const ovira_fixed_state_context* context) {
  if (context == nullptr) return "null context";
  return context->has_run ? "" : "no completed run on this context";
}

}  // namespace

extern "C" {

// Value-initialises every field to zero, then sets the exact header word validate_bundle requires;
// a bundle filled without this call fails validation.
int ovira_fixed_program_bundle_init_v1(ovira_fixed_program_bundle_v1* bundle) {
  try {
    sa::count_call(__func__);
  } catch (...) {
  }
  if (bundle == nullptr) return 1;
  *bundle = ovira_fixed_program_bundle_v1{};
  bundle->header = sa::kBundleHeader;
  return 0;
}

// *context is nulled before validation, so every failure after the out-pointer check leaves it
// null. On success the caller owns the context and frees it with
// ovira_fixed_state_context_destroy.
int ovira_fixed_state_context_create_from_bundle_v1(const ovira_fixed_program_bundle_v1* bundle,
                                                    ovira_fixed_state_context** context, char* error,
                                                    size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (context == nullptr) return "null context out pointer";
    *context = nullptr;
    if (auto text = sa::validate_bundle(bundle); !text.empty()) return text;
    auto created = std::make_unique<ovira_fixed_state_context>();
    // Copies only the bundle struct; the arrays it points to stay borrowed.
    created->bundle = *bundle;
    *context = created.release();
    return {};
  });
}

int ovira_fixed_state_context_set_runtime_line_tau_v1(ovira_fixed_state_context* context, uint64_t word0,
                                                      uint64_t word1, uint64_t word2, char* error,
                                                      size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_context(context); !text.empty()) return text;
    // A rejected call leaves any earlier binding unchanged, because nothing is stored before this
    // check.
    if (word0 == 0 || word1 == 0 || word2 == 0) return "line tau words must all be non-zero";
    context->line_tau = {word0, word1, word2};
    context->line_tau_bound = true;
    return {};
  });
}

int ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(ovira_fixed_state_context* context, void* workspace,
                                                                    size_t capacity, char* error,
                                                                    size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_context(context); !text.empty()) return text;
    if (workspace == nullptr || capacity == 0) return "null or empty source leveltemp energy workspace";
    if (auto text = sa::check_leveltemp_capacity(context->bundle, capacity); !text.empty()) return text;
    // The context keeps this pointer, so the caller must keep the workspace alive and in place
    // while the context uses it.
    context->leveltemp_energies = static_cast<double*>(workspace);
    context->leveltemp_capacity = capacity;
    context->leveltemp_bound = true;
    return {};
  });
}

// These four initialisers share init_record, and so the same zero-then-header layout.
int ovira_fixed_state_input_init_v1(ovira_fixed_state_input_v1* input) {
  return init_record(__func__, input);
}

int ovira_fixed_state_output_init_v1(ovira_fixed_state_output_v1* output) {
  return init_record(__func__, output);
}

int ovira_fixed_source_workspace_output_init_v1(ovira_fixed_source_workspace_output_v1* output) {
  return init_record(__func__, output);
}

int ovira_fixed_state_stats_init_v1(ovira_fixed_state_stats_v1* stats) {
  return init_record(__func__, stats);
}

// Headers are checked in argument order and the first unset one is reported; run_zone's text
// becomes the call's result.
int ovira_fixed_state_run_with_source_workspaces_v1(ovira_fixed_state_context* context,
                                                    const ovira_fixed_state_input_v1* input,
                                                    ovira_fixed_state_output_v1* output,
                                                    ovira_fixed_source_workspace_output_v1* source_output,
                                                    ovira_fixed_state_stats_v1* stats, char* error,
                                                    size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_context(context); !text.empty()) return text;
    if (!sa::header_ok(input)) return "input record header not initialised";
    if (!sa::header_ok(output)) return "output record header not initialised";
    if (!sa::header_ok(source_output)) return "source workspace output record header not initialised";
    if (!sa::header_ok(stats)) return "statistics record header not initialised";
    return sa::run_zone(*context, *input, *output, *source_output, *stats);
  });
}

int ovira_fixed_state_get_last_thermal_components_v1(ovira_fixed_state_context* context,
                                                     ovira_fixed_state_thermal_components_v1* thermal, char* error,
                                                     size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_run(context); !text.empty()) return text;
    // This record uses OVIRA_FIXED_THERMAL_VERSION instead of kRecordVersion; all 22 stored values
    // are copied into values.
    if (!sa::header_ok(thermal, OVIRA_FIXED_THERMAL_VERSION)) return "thermal components record header not set";
    std::copy(context->thermal.begin(), context->thermal.end(), thermal->values);
    return {};
  });
}

int ovira_fixed_state_product_diagnostic_counts_init_v1(ovira_fixed_state_product_diagnostic_counts_v1* counts) {
  return init_record(__func__, counts);
}

int ovira_fixed_state_get_last_product_diagnostic_counts_v1(ovira_fixed_state_context* context,
                                                            ovira_fixed_state_product_diagnostic_counts_v1* counts,
                                                            char* error, size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_run(context); !text.empty()) return text;
    if (!sa::header_ok(counts)) return "product diagnostic counts record header not initialised";
    // The count lets a host size its array before fetching the diagnostics.
    counts->continuum_product_count = context->diagnostics.size();
    return {};
  });
}

// Copies at most capacity records and reports the number in *written; a small capacity truncates
// without failing. With 5 stored and capacity 3, three are written and *written is 3.
int ovira_fixed_state_get_last_continuum_product_diagnostics_v1(ovira_fixed_state_context* context,
                                                                ovira_fixed_continuum_product_diagnostic_v1* records,
                                                                size_t capacity, size_t* written, char* error,
                                                                size_t error_capacity) {
  return guarded(__func__, error, error_capacity, [&]() -> std::string {
    if (auto text = need_run(context); !text.empty()) return text;
    if (written == nullptr) return "null written-count pointer";
    if (records == nullptr && capacity > 0) return "null diagnostic records with positive capacity";
    const std::size_t n = std::min(capacity, context->diagnostics.size());
    std::copy_n(context->diagnostics.begin(), n, records);
    *written = n;
    return {};
  });
}

// There is no error buffer. A null context is counted as a call but not as a destroyed context,
// and unique_ptr deletes the context with the delete that matches make_unique in create.
void ovira_fixed_state_context_destroy(ovira_fixed_state_context* context) {
  try {
    sa::count_call(__func__);
  } catch (...) {
  }
  if (context == nullptr) return;
  ++sa::controls().destroyed_contexts;
  const std::unique_ptr<ovira_fixed_state_context> owner(context);
}

}  // extern "C"
