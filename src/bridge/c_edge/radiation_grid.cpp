/*
 * Supplies the default radiation grid, fills a host array with log-spaced photon energies and
 * computes a flux on given energies. Each out pointer is checked before it is written.
 */
#include "ovira/radiation_grid.h"

#include <cmath>

extern "C" void ovira_final_recompute_radiation_defaults_v1(uint64_t* points, double* low_ev, double* high_ev) {
  // Each out pointer is optional; a null one is skipped.
  if (points != nullptr) *points = OVIRA_RADIATION_POINTS;
  if (low_ev != nullptr) *low_ev = OVIRA_RADIATION_LOW_EV;
  if (high_ev != nullptr) *high_ev = OVIRA_RADIATION_HIGH_EV;
}

extern "C" int ovira_final_recompute_radiation_energies_v1(uint64_t points, double low_ev, double high_ev,
                                                           double* energies) {
  // Rejects fewer than two points, non-finite bounds, a non-positive low bound and bounds that are
  // not strictly increasing. The !(a > b) form also rejects NaN.
  if (energies == nullptr || points < 2 || !std::isfinite(low_ev) || !std::isfinite(high_ev) || !(low_ev > 0.0) ||
      !(low_ev < high_ev)) {
    return 1;
  }
  const double low = std::log(low_ev);
  const double high = std::log(high_ev);
  for (uint64_t k = 0; k < points; ++k) {
    // Equal steps in log energy: 3 points from 1 to 100 give 1, 10 and 100.
    energies[k] = std::exp(low + (high - low) * static_cast<double>(k) / static_cast<double>(points - 1));
  }
  return 0;
}

extern "C" int ovira_final_recompute_radiation_flux_v1(const double* energies, uint64_t count, double* flux) {
  if (count != 0 && (energies == nullptr || flux == nullptr)) return 1;
  for (uint64_t k = 0; k < count; ++k) {
    // Flux is 1e10 / E, so E = 100 gives 1e8. Non-positive energies get 0.
    flux[k] = energies[k] > 0.0 ? 1.0e10 * std::pow(energies[k], -1.0) : 0.0;
  }
  return 0;
}
