#include "example_database.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_output_file.hpp"
#include "packed_atdb_builder.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_writer::PackedAtdb;

constexpr double kRydberg = 13.605693;    // eV
constexpr double kHcAngstrom = 12398.42;  // eV Angstrom

struct Record {
  int data_type = 0;
  int rate_type = 0;
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
  std::string chars;
};

class DatabaseBuilder {
 public:
  void add(const Record& record) {
    packed_.add(record.data_type, record.rate_type, record.reals, record.ints, record.chars);
  }

  PackedAtdb take() { return packed_.take(); }

 private:
  PackedAtdbBuilder packed_;
};

// Bound levels n0 .. n0 + count - 1 of one ion plus its top level, the
// ground state of the next ion at the ionization energy.
struct IonModel {
  int z = 0;
  int stage = 0;         // 1 for the neutral atom
  int n0 = 1;            // principal quantum number of the ground level
  int bound_levels = 0;  // 0 for a bare nucleus
  double ionization = 0.0;
  double atomic_mass = 0.0;

  int level_count() const { return bound_levels == 0 ? 1 : bound_levels + 1; }
  int n_of(int level) const { return n0 + level - 1; }
  double energy(int level) const {
    if (bound_levels == 0 || level > bound_levels) return bound_levels == 0 ? 0.0 : ionization;
    const double ratio = static_cast<double>(n0) / n_of(level);
    return ionization * (1.0 - ratio * ratio);
  }
  double weight(int level, double next_ground_weight) const {
    if (bound_levels == 0) return 1.0;
    if (level > bound_levels) return next_ground_weight;
    return 2.0 * n_of(level) * n_of(level);
  }
};

const char* const kShellLetters = "spd";

// The orbital of each level's outer electron: s, p, then d for n >= 3.
int orbital_l(int n) {
  return std::min(n - 1, 2);
}

std::string level_label(const IonModel& ion, int level) {
  if (ion.bound_levels == 0) return "bare";
  if (level > ion.bound_levels) return "continuum";
  const int n = ion.n_of(level);
  return std::to_string(n) + kShellLetters[orbital_l(n)];
}

// Electrons of the ion and the shell its outermost electron sits in.
int electrons(const IonModel& ion) {
  return ion.z - ion.stage + 1;
}
int ground_shell(int electron_count) {
  return electron_count <= 2 ? 1 : electron_count <= 10 ? 2 : 3;
}

IonModel make_ion(int z, int stage, double atomic_mass) {
  IonModel ion;
  ion.z = z;
  ion.stage = stage;
  ion.atomic_mass = atomic_mass;
  if (stage > z) return ion;  // bare nucleus
  const int count = electrons(ion);
  ion.n0 = ground_shell(count);
  // Screened hydrogenic estimate: the core shields all but the ion charge,
  // electrons of the same shell shield a third each.
  const int same_shell = count - (ion.n0 == 1 ? 0 : ion.n0 == 2 ? 2 : 10);
  const double z_eff = stage + (same_shell - 1) * 0.35;
  ion.ionization = kRydberg * z_eff * z_eff / (ion.n0 * ion.n0);
  ion.bound_levels = ion.n0 == 1 ? 5 : 4;
  return ion;
}

void add_levels(DatabaseBuilder& db, const IonModel& ion, double next_ground_weight) {
  for (int level = 1; level <= ion.level_count(); ++level) {
    const int n = ion.bound_levels == 0 ? 0 : level > ion.bound_levels ? 0 : ion.n_of(level);
    const int l = n > 0 ? orbital_l(n) : 0;
    // ints: n, spin multiplicity, l, local level, parity; reals: energy,
    // weight, quantum defect, ionization energy.
    db.add({13,
            kLevel,
            {ion.energy(level), ion.weight(level, next_ground_weight), 0.01 * l, ion.ionization},
            {std::max(n, 1), 2, l, level, level % 2},
            level_label(ion, level)});
  }
}

// Photoionization cross sections in Mb on four photon energies above the
// threshold, sigma ~ E^-3 (Kramers).
std::vector<double> milne_table(double threshold, double sigma0) {
  std::vector<double> table;
  for (const double x : {1.0, 1.5, 2.5, 5.0}) {
    table.push_back(threshold * x);
    table.push_back(sigma0 / (x * x * x));
  }
  return table;
}

void add_continua(DatabaseBuilder& db, const IonModel& ion, int ion_index) {
  const int top = ion.level_count();
  for (int level = 1; level <= ion.bound_levels; ++level) {
    const double threshold = ion.ionization - ion.energy(level);
    const double sigma0 = 6.3 / (ion.stage * ion.stage) * ion.n_of(level);
    // ints: stage, destination offset (1: the top level), unused,
    // bound local level, unused.
    const std::vector<std::int64_t> ints{ion.stage, 1, 0, level, 0};
    int data_type = (ion_index % 2 == 0) ? 49 : 53;
    if (level == 2 && ion.bound_levels >= 4) data_type = 52;
    if (level == 3 && ion.bound_levels >= 4) data_type = 88;
    if (level == 4 && ion.bound_levels >= 4 && top > 2) data_type = 99;
    std::vector<double> reals = milne_table(threshold, sigma0);
    if (data_type == 52) reals.resize(6);
    db.add({data_type, kContinuum, reals, ints, ""});
  }
}

double einstein_a(const IonModel& ion, int lower, int upper) {
  const double de = ion.energy(upper) - ion.energy(lower);
  const double f = 0.4 / (upper - lower);
  return 4.3e7 * f * de * de * ion.weight(lower, 1.0) / ion.weight(upper, 1.0);
}

void add_lines(DatabaseBuilder& db, const IonModel& ion) {
  for (int upper = 2; upper <= ion.bound_levels; ++upper) {
    for (int lower = 1; lower < upper; ++lower) {
      const double de = ion.energy(upper) - ion.energy(lower);
      // reals: wavelength (Angstrom), oscillator strength, A-value (s^-1).
      db.add({50, kLine, {kHcAngstrom / de, 0.4 / (upper - lower), einstein_a(ion, lower, upper)}, {lower, upper}, ""});
    }
  }
}

void add_grouped_rates(DatabaseBuilder& db, const IonModel& ion) {
  const int top = ion.level_count();
  // Collisional ionization from each bound level (ints: level, unused).
  for (int level = 1; level <= ion.bound_levels; ++level) {
    db.add({57,
            kCollisionalIonization,
            {1.0e-8 / ion.stage, 0.5, ion.ionization - ion.energy(level), 1.2},
            {level, 0},
            ""});
  }
  // Radiative recombination onto the ground level and the total rate.
  db.add({74, kRecombination, {4.0e-13 * ion.stage, 0.7, 1.0e4}, {1, 0}, ""});
  db.add({9, kRecombination, {2.0e-13 * ion.stage, 0.75, 1.0e4, 0.0}, {1, 1}, ""});
  // Collisional excitation: effective collision strengths on a temperature grid.
  for (int upper = 2; upper <= ion.bound_levels; ++upper) {
    const double omega = 0.3 / upper;
    db.add({51,
            kCollisionalExcitation,
            {1.0e4, omega, 3.0e4, omega * 1.1, 1.0e5, omega * 1.2},
            {ion.stage, 1, upper},
            ""});
    if (upper >= 3) {
      db.add({62,
              kCollisionalExcitation,
              {1.0e4, 3.0e4, 1.0e5, omega, omega * 1.05, omega * 1.1},
              {upper - 1, upper},
              ""});
    }
  }
  // n, l-resolved collision data and a charge exchange rate.
  if (ion.bound_levels >= 3) {
    db.add({54, kTwoBody, {0.8}, {1, 3, 1, 0}, ""});
    db.add({63, kTwoBody, {}, {2, 3, 1, 0}, ""});
    db.add({72, kTwoBody, {1.0e-9, 0.3}, {1, 2, 0, 0}, ""});
  }
  db.add({95, kTwoBody, {1.0e-9, 0.5, 0.0, 1.0e4, 1.0e5, 1.0e6}, {1, 1, 0}, ""});
  db.add({3, kTwoBody, {}, {}, ""});
  // Element-wide auxiliary data: inert, kept for the solver's tables.
  db.add({7, kAuxiliary, {ion.ionization, 0.0, 1.0, 2.0}, {}, ""});
  db.add({30, kAuxiliary, {}, {top + 10}, ""});
}

// Damping and branching records of the lines' upper levels: ints
// (destination offset, upper level, unused, unused, unused), reals (unused,
// unused, damping constant, branching emissivity).
void add_damping(DatabaseBuilder& db, const IonModel& ion) {
  for (int upper = 2; upper <= ion.bound_levels; ++upper) {
    db.add({86, kDamping, {0.0, 0.0, 1.0e8 * upper, 0.5 / upper}, {1, upper, 0, 0, 0}, ""});
  }
}

struct ElementModel {
  int z;
  int first_stage;
  double atomic_mass;
};

void add_element(DatabaseBuilder& db, const ElementModel& element) {
  db.add({11, kElement, {element.atomic_mass}, {element.z}, ""});
  std::vector<IonModel> ions;
  for (int stage = element.first_stage; stage <= element.z + 1; ++stage) {
    ions.push_back(make_ion(element.z, stage, element.atomic_mass));
  }
  for (std::size_t k = 0; k < ions.size(); ++k) {
    const IonModel& ion = ions[k];
    const double next_ground = k + 1 < ions.size() ? ions[k + 1].weight(1, 1.0) : 1.0;
    db.add({12, kIon, {ion.ionization, ion.atomic_mass}, {ion.stage}, ""});
    add_levels(db, ion, next_ground);
    if (ion.bound_levels == 0) continue;
    add_continua(db, ion, static_cast<int>(k));
    add_lines(db, ion);
    add_grouped_rates(db, ion);
    add_damping(db, ion);
  }
}

}  // namespace

ovira_atdb_writer::PackedAtdb example_database() {
  DatabaseBuilder db;
  for (const ElementModel& element :
       {ElementModel{1, 1, 1.00794}, ElementModel{2, 1, 4.002602}, ElementModel{6, 3, 12.0107},
        ElementModel{7, 5, 14.0067}, ElementModel{8, 5, 15.9994}, ElementModel{26, 23, 55.845}}) {
    add_element(db, element);
  }
  return db.take();
}

std::string example_parameters_json() {
  // Nitrogen is in the database but left inactive (abundance 0).
  return R"({
  "modelname": "ovira example",
  "temperature": 2.0,
  "density": 1e4,
  "vturbi": 1.0,
  "physical_abundances": [1.0, 0.1, 0, 0, 0, 3.7e-4, 0, 6.8e-4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.5e-5]
}
)";
}

void write_example(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ovira_atdb_writer::AtdbWriterOptions options;
  options.pointers.repeat = 10;
  options.reals.form = ovira_atdb_writer::ColumnForm::variable_length;
  options.reals.repeat = 64;
  options.integers.form = ovira_atdb_writer::ColumnForm::variable_length;
  options.integers.repeat = 64;
  options.chars.repeat = 16;
  AtomicOutputFile database(dir / "atdb.fits");
  ovira_atdb_writer::write_atdb_fits(database.temporary_path(), example_database(), options);
  AtomicOutputFile params(dir / "params.json");
  params.stream() << example_parameters_json();
  database.commit();
  params.commit();
}

}  // namespace ovira_tool
