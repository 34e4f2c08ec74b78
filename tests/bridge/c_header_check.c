/* The public header compiled as C and the entry points called from C, the
 * way a C host links the library. Exit status 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"

/* Counts failed checks; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* Reports a failed condition on stderr and keeps going, so one run lists every failing check
   instead of stopping at the first. */
static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_output_v1 output;
  char error[64];

  check(ovira_final_recompute_bridge_abi_version() == 60481231u, "ABI version");
  check(strcmp(ovira_final_recompute_bridge_backend_name(),
               "ovira_final_zero_thickness_fixed_state_bridge_v06481231") == 0,
        "backend name");
  check(ovira_final_recompute_input_init_v1(&input) == 0 && input.struct_size == 232, "input init");
  check(ovira_final_recompute_output_init_v1(&output) == 0 && output.struct_size == 1032, "output init");
  /* The record from init has no atdb path, so the run must refuse it with status 1 and write the
     same text to both the error buffer and output.message. */
  check(ovira_final_recompute_run_v1(&input, &output, error, sizeof(error)) == 1, "run status");
  check(strcmp(error, "missing atdb path") == 0, "error text");
  check(strcmp(output.message, "missing atdb path") == 0, "message");
  {
    ovira_final_recompute_zone_table_v1 table;
    ovira_final_recompute_batch_results_v1 results;
    check(ovira_final_recompute_zone_table_init_v1(&table) == 0 && table.struct_size == 56, "zone table init");
    check(ovira_final_recompute_batch_results_init_v1(&results) == 0 && results.struct_size == 104, "results init");
    /* A null first argument must be refused with its own message, so freshly initialised records
       are enough for the other arguments. */
    check(ovira_final_recompute_run_batch_v1(NULL, &input, &table, &results, error, sizeof(error)) == 1, "batch status");
    check(strcmp(error, "null final-recompute batch argument") == 0, "batch error text");
  }
  return failures == 0 ? 0 : 1;
}
