/* The lint of a database (ovira/atdb_lint.hpp) through the C interface: the
 * findings as JSON text, by the text rule of ovira/program_contents.h.
 * Plain C; never throws. */
#ifndef OVIRA_ATDB_LINT_H
#define OVIRA_ATDB_LINT_H

#include <stddef.h>
#include <stdint.h>

#include "ovira/export.h"
#include "ovira/static_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What to check. Fill with ovira_final_recompute_lint_options_init_v1,
 * then change fields. Texts are NUL-terminated and borrowed for the call;
 * null or "" leaves them unset. */
typedef struct ovira_final_recompute_lint_options_v1 {
  uint32_t record_size;     /* sizeof(ovira_final_recompute_lint_options_v1) */
  int32_t minimum_severity; /* 0 info (default), 1 warning, 2 error */
  const char* parameters;   /* a parameters file: check only the elements it activates */
  const char* select;       /* comma-separated rule IDs or ID prefixes; every rule when unset */
  const char* ignore;       /* comma-separated rule IDs or ID prefixes */
  double line_strength_tolerance; /* relative; default 0.1 */
  double threshold_tolerance;     /* relative; default 0.01 */
  uint64_t max_findings;          /* findings listed; 0 (default) lists all */
} ovira_final_recompute_lint_options_v1;

OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_lint_options_v1) == 56, "lint options are 56 bytes");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, minimum_severity) == 4, "minimum_severity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, parameters) == 8, "parameters");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, select) == 16, "select");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, ignore) == 24, "ignore");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, line_strength_tolerance) == 32,
                    "line_strength_tolerance");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, threshold_tolerance) == 40, "threshold_tolerance");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_lint_options_v1, max_findings) == 48, "max_findings");

/* The defaults above; 1 for a null record. */
OVIRA_API int32_t ovira_final_recompute_lint_options_init_v1(ovira_final_recompute_lint_options_v1* options);

/* Lints the database at path (null options: the defaults) and hands back a
 * JSON object: "database" (the path), "record_count", "findings" (an array
 * of {"rule", "name", "severity", "z", "ion", "level", "record", "message"},
 * 0 for what a finding does not name, in the order found, at most
 * max_findings), "rules" (an array of {"rule", "name", "severity",
 * "summary", "findings"} for every rule checked, counting every finding)
 * and "truncated". Fails with the reader's message on a database it
 * refuses, with "unknown lint rule '<text>'" for a select or ignore text
 * that names no rule, and with the parameters reader's message. */
OVIRA_API int32_t ovira_final_recompute_lint_v1(const char* path, const ovira_final_recompute_lint_options_v1* options,
                                                char* text, uint64_t capacity, uint64_t* length, char* error_text,
                                                uint64_t error_capacity);

#ifdef __cplusplus
}
#endif

#endif
