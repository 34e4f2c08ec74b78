/* Test-only controls of the stand-in local-zone solver library. They exist
 * only in the stand-in (not in the package's real solver library), so code
 * that uses them must be built without OVIRA_EXTERNAL_LOCAL_ZONE.
 *
 * The state they drive is process-wide and not thread-safe; tests reset it
 * before each case. */
#ifndef OVIRA_STANDIN_CONTROLS_H
#define OVIRA_STANDIN_CONTROLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the call counters, the injected failure and the diagnostic
 * adjustments. */
void ovira_standin_reset(void);

/* From now on the solver call with this exact function name (for example
 * "ovira_fixed_state_run_with_source_workspaces_v1") fails with the text
 * "stand-in failure injected: " followed by the name. Null or "" clears it.
 * Record initialisers and the destroy call cannot be made to fail. */
void ovira_standin_fail_call(const char* function_name);

/* Number of calls of the named solver function since the last reset. */
uint64_t ovira_standin_call_count(const char* function_name);

/* Number of contexts destroyed since the last reset (null contexts not
 * counted). */
uint64_t ovira_standin_context_destroy_count(void);

/* Appends one continuum product diagnostic with this index and value after
 * the ones a run computes itself (lets tests send index 0, an index above
 * the host's capacity, or a repeated index). */
void ovira_standin_add_diagnostic(int32_t index, double value);

/* Non-zero: runs report no continuum product diagnostics of their own. */
void ovira_standin_suppress_diagnostics(int suppress);

/* What this stand-in writes into slot `index` of the result field `field`
 * ("state_results", "thermal_components", "run_statistics" or
 * "source_outputs"), as one line of text in static storage. Null for an
 * unknown field, a null one, or an index past the field's last slot. Unlike
 * the controls above it changes nothing and may be called at any time. */
const char* ovira_standin_result_label(const char* field, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
