/* Compile-time layout checks usable from C and C++ alike; the records shared
 * with hosts and with the solver library state their offsets with it. */
#ifndef OVIRA_STATIC_ASSERT_H
#define OVIRA_STATIC_ASSERT_H

#ifdef __cplusplus
#define OVIRA_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define OVIRA_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#endif
