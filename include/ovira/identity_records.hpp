// Identity records of a lowered program: who every level, compact row, rate,
// line and recombination continuum is in database terms. Kept beside the
// program for callers of the lowering; never handed to the solver library.
// int16 fields hold the low 16 bits of a 32-bit value.
#pragma once

#include <cstdint>
#include <string>

namespace ovira_run_state {

struct LevelIdentityState {
  std::int32_t level_number = 0;  // global level number
  std::int16_t z = 0;
  double energy = 0.0;
  std::string ion_label;
  std::int16_t key_z = 0;
  std::string level_label;
  std::int16_t local_level = 0;
};

struct CompactRowMetadataState {
  std::int32_t element_index = 0;
  std::int32_t row = 0;
  std::int32_t group = 0;
  std::int32_t ion_ordinal = 0;
  std::int32_t charge = 0;
  double energy = 0.0;
  double weight = 0.0;
  std::int32_t qn_first = 0;
  std::int32_t qn_third = 0;
  std::int32_t level_number = 0;  // 0 when the level has no global number
  std::string ion_label;
  std::string level_label;
};

struct RateIdentityState {
  std::int64_t record = 0;
  std::int16_t z = 0;
  std::int16_t ion_number = 0;
  std::int16_t level_count = 0;
  std::int32_t data_type = 0;
  std::int32_t rate_type = 0;
  std::int32_t lower_endpoint = 0;
  std::int32_t upper_endpoint = 0;
};

struct LineIdentityState {
  std::int32_t line_number = 0;
  double wavelength = 0.0;  // Angstrom
  std::string ion_label;
  std::string lower_label;
  std::string upper_label;
  std::int32_t rate_type = 0;
  std::int32_t data_type = 0;
  double atomic_mass = 0.0;
  double primary_value = 0.0;
  double reserved_value = 0.0;
  double binemis_value = 0.0;
  std::int64_t record = 0;
  std::int32_t lower_level = 0;
  std::int32_t upper_level = 0;
  double lower_energy = 0.0;
  double upper_energy = 0.0;
  double lower_weight = 0.0;
  double upper_weight = 0.0;
  double lower_extra_real = 0.0;
  double upper_extra_real = 0.0;
  std::int32_t lower_qn_first = 0;
  std::int32_t upper_qn_first = 0;
  std::int32_t lower_qn_second = 0;
  std::int32_t upper_qn_second = 0;
  std::int32_t lower_qn_third = 0;
  std::int32_t upper_qn_third = 0;
};

struct RrcIdentityState {
  std::int32_t continuum_number = 0;
  std::int32_t level_number = 0;
  double threshold_energy = 0.0;
  std::string ion_label;
  std::string level_label;
  std::string continuum_kind;  // "continuum"
  std::int32_t local_level = 0;
  std::int32_t target_level = 0;
  std::int32_t rate_type = 0;
  std::int64_t record = 0;
};

}  // namespace ovira_run_state
