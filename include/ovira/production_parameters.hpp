// The parameter record of one production run, its stock density helpers and
// the parameters-file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

// Field order and types are part of the exported interface.
struct OVIRA_API ProductionParameters {
  std::filesystem::path parameters_file;
  std::string parameters_text;
  std::map<std::int32_t, double> physical_abundances;  // Z -> abundance by number, all > 0
  double density = 1e4;
  double runtime_density_cm3 = 1e4;
  double pressure = 0.03;
  double temperature_k = 4e6;
  double column = 1e17;
  double rlogxi = 5.0;
  double radius_cm = 1e11;
  double cfrac = 0.0;
  double emult = 0.5;
  double taumax = 5.0;
  double vturbi = 1.0;
  double initial_electron_fraction = 1.0;
  double xeemin = 0.1;
  double rlrad38 = 1e-6;
  double trad = -1.0;
  double radexp = 0.0;
  std::int32_t lcpres = 0;
  std::int32_t spectun = 0;
  std::string spectrum_file = "spct.dat";
  std::string input_dir = ".";
  double critf = 1e-7;
  double standalone_charge_tolerance = 0.0;
  double standalone_thermal_tolerance = 0.0;
  std::int32_t ncn2 = 9999;
  std::int32_t nsteps = 3;
  std::int32_t npass = 1;
  std::int32_t niter = 0;
  std::int32_t niter_copy = 0;
  std::int32_t lwrite = 0;
  std::int32_t lprint = 0;
  std::int32_t lstep = 0;
  std::int32_t loopcontrol = 0;
  std::string modelname = "OVIRA Default";
  std::string abundtbl = "odef";
  std::string mode = "ql";
  std::string spectrum = "pow";

  // The destructor is defined in the library, so that it is exported with
  // the type; copies and moves are the member-wise defaults.
  ProductionParameters() = default;
  ProductionParameters(const ProductionParameters&) = default;
  ProductionParameters(ProductionParameters&&) noexcept = default;
  ProductionParameters& operator=(const ProductionParameters&) = default;
  ProductionParameters& operator=(ProductionParameters&&) noexcept = default;
  ~ProductionParameters();
};

// Stock density mode (lcdd) of an lcpres value: 1 - lcpres below 2, else lcpres.
OVIRA_API std::int32_t source_lcdd_from_lcpres(std::int32_t lcpres);

// Gas density in cm^-3 for the record's density mode.
OVIRA_API double source_runtime_density_cm3(const ProductionParameters& parameters, double temperature_1e4k,
                                            double lcdd2_denominator);

// Largest parameters file read (16 MiB): real files hold a few kilobytes.
inline constexpr std::size_t kParametersFileLimit = std::size_t{16} << 20;

// Reads a JSON-like parameters file, a regular file of at most
// kParametersFileLimit bytes. Throws std::runtime_error with the reader's
// fixed messages ("cannot open parameters file: " + path; the same followed
// by ": is a FIFO, not a regular file" for a FIFO, device or directory;
// or ": is larger than the limit of 16777216 bytes").
OVIRA_API ProductionParameters read_production_parameters(const std::filesystem::path& file);

// The text of a parameters file as read_production_parameters reads it, with
// the same refusals and messages; for a report on the text beside the reader.
OVIRA_API std::string read_parameters_file_text(const std::filesystem::path& file);

}  // namespace ovira_atdb_runtime
