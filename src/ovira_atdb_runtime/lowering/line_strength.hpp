// The oscillator strength a line's lowering hands the solver: computed from
// the line's A-value (third real of a data type 50 or 91 record) and its
// wavelength in Angstrom (first real, taken as its magnitude), with the
// statistical weights of its lower and upper level floored at 1e-300.
#pragma once

#include <algorithm>

namespace ovira_atdb_runtime {

inline double oscillator_strength_from_a(double g_lower, double g_upper, double a_value, double wavelength) {
  return std::max(1e-300, g_upper) * (a_value * 1e-16) * wavelength * wavelength /
         (std::max(1e-300, g_lower) * 0.667274);
}

}  // namespace ovira_atdb_runtime
