// The records of each data type of the synthetic databases, shared by the
// example and the synth generators: which value goes into which real,
// integer and character slot of one record. Each recipe appends its records
// to a sink with add(data type, rate type, reals, ints, chars), as
// PackedAtdbBuilder has. Header-only, as the builder is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "packed_atdb_builder.hpp"

namespace ovira_tool::recipe {

inline constexpr double kRydberg = 13.605693;    // eV
inline constexpr double kHcAngstrom = 12398.42;  // eV Angstrom

template <class Sink>
void add(Sink& sink, int data_type, int rate_type, std::initializer_list<double> reals,
         std::initializer_list<std::int64_t> ints, std::string_view chars = {}) {
  sink.add(data_type, rate_type, std::span<const double>(reals.begin(), reals.size()),
           std::span<const std::int64_t>(ints.begin(), ints.size()), chars);
}

// Type 11: the element's atomic mass and Z.
template <class Sink>
void element(Sink& sink, int z, double atomic_mass) {
  add(sink, 11, kElement, {atomic_mass}, {z});
}

// Type 12: an ion's ionization energy [eV] and atomic mass, its stage (1 for
// the neutral atom) and its label ("" for the generated one).
template <class Sink>
void ion(Sink& sink, int stage, double ionization, double atomic_mass, std::string_view label = {}) {
  add(sink, 12, kIon, {ionization, atomic_mass}, {stage}, label);
}

struct Level {
  double energy = 0.0;  // eV
  double weight = 0.0;
  int n = 1;
  int multiplicity = 1;
  int l = 0;
  int local = 0;  // local level number
  int parity = 0;
};

// Type 13: ints n, spin multiplicity, l, local level, parity; reals energy,
// weight, quantum defect (0.01 l), ionization energy.
template <class Sink>
void level(Sink& sink, const Level& level, double ionization, std::string_view label) {
  add(sink, 13, kLevel, {level.energy, level.weight, 0.01 * level.l, ionization},
      {level.n, level.multiplicity, level.l, level.local, level.parity}, label);
}

// A photoionization continuum of data type 49, 52, 53, 88 or 99 from bound
// local level `level` to the top level: Milne cross sections (Mb) on four
// photon energies above the threshold, sigma ~ E^-3 (Kramers); type 52
// keeps the first three pairs. ints: stage, destination offset (1: the top
// level), unused, bound level, unused.
template <class Sink>
void photoionization(Sink& sink, int data_type, double threshold, double sigma0, int stage, int level) {
  std::array<double, 8> table{};
  const double xs[] = {1.0, 1.5, 2.5, 5.0};
  for (std::size_t k = 0; k < 4; ++k) {
    table[2 * k] = threshold * xs[k];
    table[2 * k + 1] = sigma0 / (xs[k] * xs[k] * xs[k]);
  }
  const std::size_t real_count = data_type == 52 ? 6 : table.size();
  const std::int64_t ints[] = {stage, 1, 0, level, 0};
  sink.add(data_type, kContinuum, std::span<const double>(table.data(), real_count), ints, "");
}

// Type 50: a line of energy `de` [eV]: reals wavelength (Angstrom),
// oscillator strength, A-value (s^-1); ints lower, upper level.
template <class Sink>
void line(Sink& sink, double de, double f, double a, int lower, int upper) {
  add(sink, 50, kLine, {kHcAngstrom / de, f, a}, {lower, upper});
}

// Type 57: collisional ionization from a bound level.
template <class Sink>
void collisional_ionization(Sink& sink, double rate, double threshold, int level) {
  add(sink, 57, kCollisionalIonization, {rate, 0.5, threshold, 1.2}, {level, 0});
}

// Types 74 and 9: radiative recombination onto the ground level and the total rate.
template <class Sink>
void recombination(Sink& sink, int stage) {
  add(sink, 74, kRecombination, {4.0e-13 * stage, 0.7, 1.0e4}, {1, 0});
  add(sink, 9, kRecombination, {2.0e-13 * stage, 0.75, 1.0e4, 0.0}, {1, 1});
}

// Type 51: effective collision strengths on a temperature grid, (T, omega) pairs.
template <class Sink>
void excitation_pairs(Sink& sink, int stage, int lower, int upper, double omega) {
  add(sink, 51, kCollisionalExcitation, {1.0e4, omega, 3.0e4, omega * 1.1, 1.0e5, omega * 1.2}, {stage, lower, upper});
}

// Type 62: the same as a table, the temperatures first.
template <class Sink>
void excitation_table(Sink& sink, int lower, int upper, double omega) {
  add(sink, 62, kCollisionalExcitation, {1.0e4, 3.0e4, 1.0e5, omega, omega * 1.05, omega * 1.1}, {lower, upper});
}

// Types 54, 63 and 72: n, l-resolved collision data.
template <class Sink>
void resolved_collisions(Sink& sink) {
  add(sink, 54, kTwoBody, {0.8}, {1, 3, 1, 0});
  add(sink, 63, kTwoBody, {}, {2, 3, 1, 0});
  add(sink, 72, kTwoBody, {1.0e-9, 0.3}, {1, 2, 0, 0});
}

// Types 95 and 3: a charge exchange rate and an empty two-body record.
template <class Sink>
void charge_exchange(Sink& sink) {
  add(sink, 95, kTwoBody, {1.0e-9, 0.5, 0.0, 1.0e4, 1.0e5, 1.0e6}, {1, 1, 0});
  add(sink, 3, kTwoBody, {}, {});
}

// Types 7 and 30: element-wide auxiliary data, inert, kept for the solver's
// tables; `level_count` counts the top level.
template <class Sink>
void auxiliary(Sink& sink, double ionization, int level_count) {
  add(sink, 7, kAuxiliary, {ionization, 0.0, 1.0, 2.0}, {});
  add(sink, 30, kAuxiliary, {}, {level_count + 10});
}

// Type 86: damping constant and branching emissivity of an upper level;
// ints destination offset, upper level, three unused; reals two unused,
// the damping constant, the branching emissivity.
template <class Sink>
void damping(Sink& sink, int upper, double constant, double branching) {
  add(sink, 86, kDamping, {0.0, 0.0, constant, branching}, {1, upper, 0, 0, 0});
}

}  // namespace ovira_tool::recipe
