/* Symbol visibility for the library's exported interface.
 *
 * The library is built with hidden visibility; only declarations marked
 * OVIRA_API are part of the ABI of libovira_final_recompute.so. */
#ifndef OVIRA_EXPORT_H
#define OVIRA_EXPORT_H

/* Its layout check keeps a C unit that includes only this header non-empty. */
#include "ovira/static_assert.h"

#if defined(__GNUC__) || defined(__clang__)
#define OVIRA_API __attribute__((visibility("default")))
#else
#define OVIRA_API
#endif

#endif
