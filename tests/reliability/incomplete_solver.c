/* A solver library that lacks ovira_fixed_state_run_with_source_workspaces_v1
 * and has the thirteen other functions; each of them fails. Loaded in place
 * of libovira_local_zone.so.1 through LD_LIBRARY_PATH. */
#include <string.h>

#include "local_zone_interface/local_zone_interface.h"

/* Copies the fixed text into at most capacity - 1 bytes when a buffer is given, and returns 1, the
   failure status these entries report. A null buffer or zero capacity skips the copy, and only the
   status comes back. */
static int fail(char* error, size_t capacity) {
  if (error != NULL && capacity > 0) strncpy(error, "incomplete solver library", capacity - 1);
  return 1;
}

/* The init functions leave their record untouched and return 1 without text, since they have no
   error buffer to write. */
int ovira_fixed_program_bundle_init_v1(ovira_fixed_program_bundle_v1* bundle) {
  (void)bundle;
  return 1;
}

int ovira_fixed_state_context_create_from_bundle_v1(const ovira_fixed_program_bundle_v1* bundle,
                                                    ovira_fixed_state_context** context, char* error,
                                                    size_t error_capacity) {
  (void)bundle;
  (void)context;
  /* Never stores through context, so the caller's handle keeps whatever value it held before the
     call. */
  return fail(error, error_capacity);
}

/* Each parameter is cast to void so the stub compiles without unused-parameter warnings while
   keeping the interface's signature. */
int ovira_fixed_state_context_set_runtime_line_tau_v1(ovira_fixed_state_context* context, uint64_t word0,
                                                      uint64_t word1, uint64_t word2, char* error,
                                                      size_t error_capacity) {
  (void)context;
  (void)word0;
  (void)word1;
  (void)word2;
  return fail(error, error_capacity);
}

/* Fails like the others: the workspace is neither read nor kept. */
int ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(ovira_fixed_state_context* context, void* workspace,
                                                                    size_t capacity, char* error,
                                                                    size_t error_capacity) {
  (void)context;
  (void)workspace;
  (void)capacity;
  return fail(error, error_capacity);
}

int ovira_fixed_state_input_init_v1(ovira_fixed_state_input_v1* input) {
  (void)input;
  return 1;
}

int ovira_fixed_state_output_init_v1(ovira_fixed_state_output_v1* output) {
  (void)output;
  return 1;
}

int ovira_fixed_source_workspace_output_init_v1(ovira_fixed_source_workspace_output_v1* output) {
  (void)output;
  return 1;
}

int ovira_fixed_state_stats_init_v1(ovira_fixed_state_stats_v1* stats) {
  (void)stats;
  return 1;
}

/* Fails before touching thermal, so the caller's record keeps its prior contents. */
int ovira_fixed_state_get_last_thermal_components_v1(ovira_fixed_state_context* context,
                                                     ovira_fixed_state_thermal_components_v1* thermal, char* error,
                                                     size_t error_capacity) {
  (void)context;
  (void)thermal;
  return fail(error, error_capacity);
}

int ovira_fixed_state_product_diagnostic_counts_init_v1(ovira_fixed_state_product_diagnostic_counts_v1* counts) {
  (void)counts;
  return 1;
}

/* Leaves counts unfilled; only the error text and status 1 come back. */
int ovira_fixed_state_get_last_product_diagnostic_counts_v1(ovira_fixed_state_context* context,
                                                            ovira_fixed_state_product_diagnostic_counts_v1* counts,
                                                            char* error, size_t error_capacity) {
  (void)context;
  (void)counts;
  return fail(error, error_capacity);
}

/* written is not set, so the caller's count stays as it was before the call. */
int ovira_fixed_state_get_last_continuum_product_diagnostics_v1(ovira_fixed_state_context* context,
                                                                ovira_fixed_continuum_product_diagnostic_v1* records,
                                                                size_t capacity, size_t* written, char* error,
                                                                size_t error_capacity) {
  (void)context;
  (void)records;
  (void)capacity;
  (void)written;
  return fail(error, error_capacity);
}

/* Does nothing, matching create, which never hands out a context. */
void ovira_fixed_state_context_destroy(ovira_fixed_state_context* context) {
  (void)context;
}
