/* Compile-time layout checks usable from C and C++ alike; the records shared
 * with hosts and with the solver library state their offsets with it. */
#ifndef OVIRA_STATIC_ASSERT_H
#define OVIRA_STATIC_ASSERT_H

#ifdef __cplusplus
#define OVIRA_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OVIRA_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* Before C11, GCC and Clang take _Static_assert as an extension. */
#define OVIRA_STATIC_ASSERT(condition, message) __extension__ _Static_assert(condition, message)
#endif

/* The width every record layout of the interface assumes; also a declaration
 * of its own, so that a C unit including only this header is not empty. */
OVIRA_STATIC_ASSERT(sizeof(void*) == 8, "the records' layouts assume 64-bit pointers");

#endif
