/* The radiation field a zone run gets by default, as the tool and the Python
 * host build it: photon energies logarithmically spaced from 0.1 eV to
 * 20 keV, and the power law 1e10 / E on them. */
#ifndef OVIRA_RADIATION_GRID_H
#define OVIRA_RADIATION_GRID_H

#include <stdint.h>

#include "ovira/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVIRA_RADIATION_POINTS 200u
#define OVIRA_RADIATION_LOW_EV 0.1
#define OVIRA_RADIATION_HIGH_EV 2.0e4

/* Writes the three values above into each pointer that is not null (for
 * hosts that cannot read the header's macros). */
OVIRA_API void ovira_final_recompute_radiation_defaults_v1(uint64_t* points, double* low_ev, double* high_ev);

/* Writes `points` photon energies in eV into `energies`: entry k is
 * exp(log(low_ev) + (log(high_ev) - log(low_ev)) * k / (points - 1)).
 * Returns 0; returns 1 and writes nothing when `energies` is null, points is
 * below 2, or low_ev and high_ev are not finite with 0 < low_ev < high_ev. */
OVIRA_API int ovira_final_recompute_radiation_energies_v1(uint64_t points, double low_ev, double high_ev,
                                                          double* energies);

/* Writes the flux 1e10 * E^-1 of each of the `count` energies into `flux`
 * (0 where an energy is not positive). Returns 0; 1 with nothing written
 * when either pointer is null and count is not 0. */
OVIRA_API int ovira_final_recompute_radiation_flux_v1(const double* energies, uint64_t count, double* flux);

#ifdef __cplusplus
}
#endif

#endif
