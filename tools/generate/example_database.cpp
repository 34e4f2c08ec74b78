/*
 * Builds a small synthetic atomic database for H, He, C, N, O and Fe from a screened hydrogenic
 * model, and writes it together with a parameter file. add_element makes one IonModel per stage up
 * to the bare nucleus and passes each through the add_* helpers, which append records through the
 * recipe functions to one builder. write_example writes both files through AtomicOutputFile.
 */
#include "example_database.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_output_file.hpp"
#include "database_recipes.hpp"
#include "packed_atdb_builder.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_writer::PackedAtdb;
using DatabaseBuilder = PackedAtdbBuilder;
using recipe::kRydberg;

// Bound levels n0 .. n0 + count - 1 of one ion plus its top level, the
// ground state of the next ion at the ionization energy.
struct IonModel {
  int z = 0;
  int stage = 0;         // 1 for the neutral atom
  int n0 = 1;            // principal quantum number of the ground level
  int bound_levels = 0;  // 0 for a bare nucleus
  double ionization = 0.0;
  double atomic_mass = 0.0;

  // A bound ion has its bound levels plus the top level, and a bare nucleus has its single level;
  // hydrogen stage 1, with 5 bound levels, has 6.
  int level_count() const { return bound_levels == 0 ? 1 : bound_levels + 1; }
  int n_of(int level) const { return n0 + level - 1; }
  // Bound levels follow E = I (1 - (n0/n)^2), so with n0 = 1, level 2 (n = 2) lies at 0.75 I. The
  // top level sits at I, and a bare nucleus at 0.
  double energy(int level) const {
    if (bound_levels == 0 || level > bound_levels) return bound_levels == 0 ? 0.0 : ionization;
    const double ratio = static_cast<double>(n0) / n_of(level);
    return ionization * (1.0 - ratio * ratio);
  }
  // Bound levels get 2n^2, and the top level takes the ground weight of the next ion, which the
  // caller passes in.
  double weight(int level, double next_ground_weight) const {
    if (bound_levels == 0) return 1.0;
    if (level > bound_levels) return next_ground_weight;
    return 2.0 * n_of(level) * n_of(level);
  }
};

const char* const kShellLetters = "spd";

// The orbital of each level's outer electron: s, p, then d for n >= 3.
int orbital_l(int n) {
  // n = 1 gives s, n = 2 gives p and n >= 3 gives d; the result indexes kShellLetters.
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
  // Shells close after 2 and 10 electrons, so 3 electrons give shell 2 and 11 give shell 3.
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
  // Carbon stage 3 has 4 electrons, so n0 is 2, same_shell is 2 and z_eff is 3.35; the ionization
  // energy is 13.605693 * 3.35^2 / 4, about 38.2 eV.
  const double z_eff = stage + (same_shell - 1) * 0.35;
  ion.ionization = kRydberg * z_eff * z_eff / (ion.n0 * ion.n0);
  ion.bound_levels = ion.n0 == 1 ? 5 : 4;
  return ion;
}

void add_levels(DatabaseBuilder& db, const IonModel& ion, double next_ground_weight) {
  for (int level = 1; level <= ion.level_count(); ++level) {
    const int n = ion.bound_levels == 0 ? 0 : level > ion.bound_levels ? 0 : ion.n_of(level);
    const int l = n > 0 ? orbital_l(n) : 0;
    recipe::level(db,
                  {ion.energy(level), ion.weight(level, next_ground_weight), std::max(n, 1), 2, l, level, level % 2},
                  ion.ionization, level_label(ion, level));
  }
}

void add_continua(DatabaseBuilder& db, const IonModel& ion, int ion_index) {
  const int top = ion.level_count();
  for (int level = 1; level <= ion.bound_levels; ++level) {
    const double threshold = ion.ionization - ion.energy(level);
    const double sigma0 = 6.3 / (ion.stage * ion.stage) * ion.n_of(level);
    // Even-indexed ions default to type 49 and odd ones to 53. With four or more bound levels,
    // levels 2, 3 and 4 become 52, 88 and 99. Every ion reaching here has four or five bound
    // levels, so only levels 1 and 5 keep the default.
    int data_type = (ion_index % 2 == 0) ? 49 : 53;
    if (level == 2 && ion.bound_levels >= 4) data_type = 52;
    if (level == 3 && ion.bound_levels >= 4) data_type = 88;
    if (level == 4 && ion.bound_levels >= 4 && top > 2) data_type = 99;
    recipe::photoionization(db, data_type, threshold, sigma0, ion.stage, level);
  }
}

double einstein_a(const IonModel& ion, int lower, int upper) {
  const double de = ion.energy(upper) - ion.energy(lower);
  const double f = 0.4 / (upper - lower);
  // The rate scales with f, the squared energy gap and the lower-to-upper weight ratio; the 1.0
  // passed as the next-ground weight is never used, because both levels are bound.
  return 4.3e7 * f * de * de * ion.weight(lower, 1.0) / ion.weight(upper, 1.0);
}

void add_lines(DatabaseBuilder& db, const IonModel& ion) {
  for (int upper = 2; upper <= ion.bound_levels; ++upper) {
    for (int lower = 1; lower < upper; ++lower) {
      const double de = ion.energy(upper) - ion.energy(lower);
      recipe::line(db, de, 0.4 / (upper - lower), einstein_a(ion, lower, upper), lower, upper);
    }
  }
}

void add_grouped_rates(DatabaseBuilder& db, const IonModel& ion) {
  for (int level = 1; level <= ion.bound_levels; ++level) {
    recipe::collisional_ionization(db, 1.0e-8 / ion.stage, ion.ionization - ion.energy(level), level);
  }
  recipe::recombination(db, ion.stage);
  for (int upper = 2; upper <= ion.bound_levels; ++upper) {
    const double omega = 0.3 / upper;
    recipe::excitation_pairs(db, ion.stage, 1, upper, omega);
    // Type 62 adds the neighbour transition from upper - 1 to upper only from upper 3 on, since at
    // upper 2 that pair is the ground transition that type 51 already holds.
    if (upper >= 3) recipe::excitation_table(db, upper - 1, upper, omega);
  }
  if (ion.bound_levels >= 3) recipe::resolved_collisions(db);
  recipe::charge_exchange(db);
  recipe::auxiliary(db, ion.ionization, ion.level_count());
}

// Damping and branching records of the lines' upper levels.
void add_damping(DatabaseBuilder& db, const IonModel& ion) {
  for (int upper = 2; upper <= ion.bound_levels; ++upper) recipe::damping(db, upper, 1.0e8 * upper, 0.5 / upper);
}

struct ElementModel {
  int z;
  int first_stage;
  double atomic_mass;
};

void add_element(DatabaseBuilder& db, const ElementModel& element) {
  recipe::element(db, element.z, element.atomic_mass);
  std::vector<IonModel> ions;
  for (int stage = element.first_stage; stage <= element.z + 1; ++stage) {
    ions.push_back(make_ion(element.z, stage, element.atomic_mass));
  }
  for (std::size_t k = 0; k < ions.size(); ++k) {
    const IonModel& ion = ions[k];
    // The next stage's ground weight becomes this ion's top-level weight; the bare nucleus, last
    // in the list, gets 1.0.
    const double next_ground = k + 1 < ions.size() ? ions[k + 1].weight(1, 1.0) : 1.0;
    recipe::ion(db, ion.stage, ion.ionization, ion.atomic_mass);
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
  // Each entry gives Z, the first stage and the atomic mass; carbon starts at stage 3, so its ions
  // run from C III to the bare nucleus.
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
  // The FITS writer opens its file by name, so it is given the temporary path, and what it writes
  // there is what commit() installs.
  ovira_atdb_writer::write_atdb_fits(database.temporary_path(), example_database(), options);
  AtomicOutputFile params(dir / "params.json");
  params.stream() << example_parameters_json();
  // Both files are fully written before either is renamed, so a failure while writing the
  // parameters leaves the old database in place.
  database.commit();
  params.commit();
}

}  // namespace ovira_tool
