// read_production_parameters: a JSON-like parameters file into a
// ProductionParameters record. The text is never parsed as a document; each
// key is searched for in the whole text (see key_matchers.hpp).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovira/input_file.hpp"
#include "ovira/production_parameters.hpp"
#include "parameters/abundance_tables.hpp"
#include "parameters/key_matchers.hpp"
#include "parameters/parameter_lookups.hpp"

namespace ovira_atdb_runtime {
namespace {

constexpr double kPressureBoltzmann = 1.38e-12;
constexpr double kFloor = 1e-49;
constexpr double kFourPiSingle = 12.5600004196167;           // 12.56 in single precision
constexpr double kSpeedOfLight = 2.99792458e10;              // cm/s
constexpr double kRadiusScaleSingle = 9.999999980506448e18;  // 1e19 in single precision

double single(double value) {
  return static_cast<double>(static_cast<float>(value));
}

double at_least_floor(double value) {
  return value > kFloor ? value : kFloor;
}

// Validated integral value into a 32-bit field. Rules without limits (niter,
// lstep) admit values beyond the 32-bit range; those saturate.
std::int32_t truncated(double value) {
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
}

// Step 4 of the stock reader: the scalar parameters, in its reading order
// (the first failing key is the one reported).
void read_scalars(ProductionParameters& p) {
  const std::string_view text = p.parameters_text;
  p.density = checked_number(text, "density", p.density);
  p.runtime_density_cm3 = p.density;
  p.pressure = checked_number(text, "pressure", p.pressure);
  double t_1e4k = checked_number(text, "temperature", 400.0);
  p.temperature_k = json_number(text, "temperature_k", 1e4 * t_1e4k);
  p.column = single(checked_number(text, "column", p.column));
  p.rlogxi = checked_number(text, "rlogxi", p.rlogxi);
  p.cfrac = checked_number(text, "cfrac", p.cfrac);
  p.emult = checked_number(text, "emult", p.emult);
  p.taumax = checked_number(text, "taumax", p.taumax);
  p.vturbi = checked_number(text, "vturbi", p.vturbi);
  p.xeemin = checked_number(text, "xeemin", p.xeemin);
  const double xee = json_number(text, "xee", 1.0);
  p.initial_electron_fraction = json_number(text, "initial_electron_fraction", xee);
  p.rlrad38 = checked_number(text, "rlrad38", p.rlrad38);
  p.trad = checked_number(text, "trad", p.trad);
  p.radexp = checked_number(text, "radexp", p.radexp);
  p.lcpres = truncated(checked_number(text, "lcpres", p.lcpres));

  if (source_lcdd_from_lcpres(p.lcpres) == 0) {
    // Constant pressure: the stock program keeps pressure and temperature
    // in single precision and derives the density from them.
    p.pressure = single(json_number(text, "pressure", p.pressure));
    t_1e4k = single(json_number(text, "temperature", t_1e4k));
    p.temperature_k = 1e4 * t_1e4k;
    p.runtime_density_cm3 = p.pressure / kPressureBoltzmann / at_least_floor(t_1e4k);
  }

  p.spectun = truncated(checked_number(text, "spectun", p.spectun));
  p.spectrum_file = checked_string(text, "spectrum_file", p.spectrum_file);
  p.input_dir = json_string(text, "input_dir", p.input_dir);
  p.critf = checked_number(text, "critf", p.critf);
  p.standalone_charge_tolerance = json_number(text, "standalone_charge_tolerance", 0.0);
  p.standalone_thermal_tolerance = json_number(text, "standalone_thermal_tolerance", 0.0);
  p.ncn2 = truncated(checked_number(text, "ncn2", p.ncn2));
  p.nsteps = truncated(checked_number(text, "nsteps", p.nsteps));
  p.npass = truncated(checked_number(text, "npass", p.npass));
  p.niter = truncated(checked_number(text, "niter", p.niter));
  p.niter_copy = p.niter;
  p.lwrite = truncated(checked_number(text, "lwrite", 0.0));
  p.lprint = truncated(checked_number(text, "lprint", 0.0));
  p.lstep = truncated(checked_number(text, "lstep", 0.0));
  p.loopcontrol = truncated(checked_number(text, "loopcontrol", 0.0));
  p.modelname = checked_string(text, "modelname", p.modelname);
  p.abundtbl = checked_string(text, "abundtbl", p.abundtbl);
  p.mode = checked_string(text, "mode", p.mode);
  p.spectrum = checked_string(text, "spectrum", p.spectrum);
}

// Distance from the source from the ionization parameter, in the stock
// program's single-precision inputs.
double source_radius_cm(const ProductionParameters& p) {
  const double pressure = single(p.pressure);
  const double density = single(p.density);
  const double luminosity = single(p.rlrad38);
  const double xi = std::pow(10.0, single(p.rlogxi));
  double w = 0.0;
  if (source_lcdd_from_lcpres(p.lcpres) == 1) {
    w = luminosity / at_least_floor(density * xi);
  } else {
    w = luminosity / kFourPiSingle / kSpeedOfLight / at_least_floor(pressure * xi);
  }
  return std::sqrt(w) * kRadiusScaleSingle;
}

// Splits like std::getline on ',': a piece before each comma and a last
// piece only when it is not empty.
std::vector<std::string> split_array(std::string_view items) {
  std::vector<std::string> pieces;
  std::istringstream stream{std::string(items)};
  std::string piece;
  while (std::getline(stream, piece, ',')) {
    pieces.push_back(piece);
  }
  return pieces;
}

// The explicit physical_abundances array: position i is Z = i; pieces that do
// not convert count as zero and non-positive values are left out.
void read_explicit_abundances(ProductionParameters& p) {
  const auto items = match_array_value(p.parameters_text, "physical_abundances");
  if (!items) {
    return;
  }
  const std::vector<std::string> pieces = split_array(*items);
  const std::size_t count = std::min(pieces.size(), kAbundanceElementCount);
  for (std::size_t i = 0; i < count; ++i) {
    const double value = convert_double(pieces[i]).value_or(0.0);
    if (value > 0.0) {
      p.physical_abundances[static_cast<std::int32_t>(i + 1)] = value;
    }
  }
}

const AbundanceTable& select_table(const std::string& abundtbl) {
  std::string name = abundtbl.substr(0, 4);
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (const AbundanceTable* table = find_abundance_table(name)) {
    return *table;
  }
  if (!name.empty()) {
    std::cerr << "Invalid abundance table - using default (odef): " << name << '\n';
  }
  return kAbundOdef;
}

void read_table_abundances(ProductionParameters& p) {
  const AbundanceTable& table = select_table(p.abundtbl);
  for (std::size_t i = 0; i < kAbundanceElementCount; ++i) {
    const double fallback = (i >= 2 && i <= 4) ? 0.0 : 1.0;  // Li, Be, B off by default
    const double factor = checked_number(p.parameters_text, kAbundanceKeys[i], fallback);
    const double abundance = factor * table[i];
    if (abundance > 0.0) {
      p.physical_abundances[static_cast<std::int32_t>(i + 1)] = abundance;
    }
  }
  if (p.physical_abundances.empty()) {
    throw std::runtime_error("parameters contain no positive physical abundances");
  }
}

}  // namespace

ProductionParameters read_production_parameters(const std::filesystem::path& file) {
  ProductionParameters p;
  p.parameters_file = file;
  p.parameters_text = read_parameters_file_text(file);
  read_scalars(p);
  p.radius_cm = source_radius_cm(p);
  read_explicit_abundances(p);
  if (p.physical_abundances.empty()) {
    read_table_abundances(p);
  }
  return p;
}

// Only a regular file is read, and only up to kParametersFileLimit bytes: a
// FIFO or a device as parameters file would block or never end. A path that
// cannot be opened keeps the plain "cannot open parameters file: <path>".
std::string read_parameters_file_text(const std::filesystem::path& file) {
  const std::string failure = "cannot open parameters file: " + file.string();
  const std::string too_large =
      failure + ": is larger than the limit of " + std::to_string(kParametersFileLimit) + " bytes";
  try {
    const InputFile in(file);
    // The size may change between the check and the read: the read is bounded too.
    if (in.size() > static_cast<std::int64_t>(kParametersFileLimit)) throw std::runtime_error(too_large);
    std::string text = in.read_prefix(kParametersFileLimit + 1);
    if (text.size() > kParametersFileLimit) throw std::runtime_error(too_large);
    return text;
  } catch (const InputFileError& e) {
    throw std::runtime_error(e.opened() ? failure + ": " + e.what() : failure);
  }
}

}  // namespace ovira_atdb_runtime
