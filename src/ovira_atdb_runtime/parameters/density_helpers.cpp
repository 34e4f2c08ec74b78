// Stock density-mode rules.
#include "ovira/production_parameters.hpp"

namespace ovira_atdb_runtime {
namespace {

constexpr double kBoltzmannSingle = 1.379999955454514e-12;  // 1.38e-12 in single precision
constexpr double kTemperatureFloor = 1e-24;
constexpr double kLcdd2Addend = 1.000000046701102e-34;  // 1e-34 in single precision

}  // namespace

std::int32_t source_lcdd_from_lcpres(std::int32_t lcpres) {
  if (lcpres >= 2) {
    return lcpres;
  }
  // 1 - lcpres in wrapping arithmetic: only INT32_MIN would overflow.
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(lcpres));
}

double source_runtime_density_cm3(const ProductionParameters& parameters, double temperature_1e4k,
                                  double lcdd2_denominator) {
  switch (source_lcdd_from_lcpres(parameters.lcpres)) {
    case 0: {
      const double t = temperature_1e4k < kTemperatureFloor ? kTemperatureFloor : temperature_1e4k;
      return parameters.pressure / kBoltzmannSingle / t;
    }
    case 2:
      return parameters.pressure / (lcdd2_denominator + kLcdd2Addend);
    default:
      return parameters.density;
  }
}

}  // namespace ovira_atdb_runtime
