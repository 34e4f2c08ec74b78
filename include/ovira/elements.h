/* The elements a database can hold, H (Z = 1) to Zn (Z = 30), by symbol. */
#ifndef OVIRA_ELEMENTS_H
#define OVIRA_ELEMENTS_H

#include <stdint.h>

#include "ovira/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVIRA_MAX_ATOMIC_NUMBER 30

/* The chemical symbol of element z ("H" for 1, "Zn" for 30) in static
 * storage; null for z outside 1 to OVIRA_MAX_ATOMIC_NUMBER. */
OVIRA_API const char* ovira_final_recompute_element_symbol_v1(int32_t z);

#ifdef __cplusplus
}
#endif

#endif
