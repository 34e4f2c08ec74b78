// A small database that lints clean, kept as blocks so that a test can
// plant one fault: H with a three-level ion (ground, 2p, series limit) and
// its bare nucleus, He with a four-level ion. Every bound level above the
// ground has a line down whose oscillator strength matches its A-value,
// every ion with bound levels a Milne continuum from its ground level at
// the level's threshold, and each has one collision-strength record.
#pragma once

#include <vector>

#include "lowering/line_strength.hpp"
#include "support/atdb_fixture.hpp"

namespace ovira_test {

struct IonBlock {
  FixtureRecord ion;
  std::vector<FixtureRecord> levels, continua, lines, rates, others;
};

struct ElementBlock {
  FixtureRecord element;
  std::vector<IonBlock> ions;
};

struct LintFixture {
  std::vector<FixtureRecord> before;  // records ahead of the first element
  std::vector<ElementBlock> elements;

  IonBlock& hydrogen() { return elements[0].ions[0]; }
  IonBlock& helium() { return elements[1].ions[0]; }

  // In the order the pointer table wants: per ion its levels, continua,
  // lines, then the grouped and other records.
  std::vector<FixtureRecord> records() const {
    std::vector<FixtureRecord> all = before;
    for (const ElementBlock& e : elements) {
      all.push_back(e.element);
      for (const IonBlock& i : e.ions) {
        all.push_back(i.ion);
        for (const auto* part : {&i.levels, &i.continua, &i.lines, &i.rates, &i.others}) {
          all.insert(all.end(), part->begin(), part->end());
        }
      }
    }
    return all;
  }
};

// A data type 50 line from level a to level b with oscillator strength f
// and the A-value that gives exactly f.
inline FixtureRecord lint_line(int a, int b, double ea, double eb, double ga, double gb, double f) {
  const double wavelength = 12398.42 / (eb - ea);
  const double a_value = f / ovira_atdb_runtime::oscillator_strength_from_a(ga, gb, 1.0, wavelength);
  return record(50, 4, {a, b}, {wavelength, f, a_value});
}

// A Milne continuum (data type 49) from bound level `bound` at `threshold` eV.
inline FixtureRecord lint_continuum(int bound, double threshold) {
  return record(49, 7, {1, 1, 0, bound, 0}, {threshold, 6.3, 1.5 * threshold, 1.9, 2.5 * threshold, 0.4});
}

inline LintFixture clean_lint_fixture() {
  LintFixture f;
  IonBlock h1;
  h1.ion = ion(1);
  h1.levels = {level(1, 0.0, 2.0, "1s", 0.0, 13.6), level(2, 10.2, 8.0, "2p", 0.0, 13.6),
               level(3, 13.6, 1.0, "limit", 0.0, 13.6)};
  h1.continua = {lint_continuum(1, 13.6)};
  h1.lines = {lint_line(1, 2, 0.0, 10.2, 2.0, 8.0, 0.4162)};
  h1.rates = {record(51, 3, {1, 1, 2}, {1.0e4, 0.3, 3.0e4, 0.33})};
  IonBlock h2;
  h2.ion = ion(2);
  h2.levels = {level(1, 0.0, 1.0, "bare")};
  f.elements.push_back({element(1), {h1, h2}});

  IonBlock he1;
  he1.ion = ion(1);
  he1.levels = {level(1, 0.0, 1.0, "1s2", 0.0, 24.6), level(2, 19.8, 3.0, "2s3S", 0.0, 24.6),
                level(3, 20.6, 1.0, "2s1S", 0.0, 24.6), level(4, 24.6, 2.0, "limit", 0.0, 24.6)};
  he1.continua = {lint_continuum(1, 24.6)};
  he1.lines = {lint_line(1, 2, 0.0, 19.8, 1.0, 3.0, 0.01), lint_line(1, 3, 0.0, 20.6, 1.0, 1.0, 0.2),
               lint_line(2, 3, 19.8, 20.6, 3.0, 1.0, 0.05)};
  he1.rates = {record(62, 3, {1, 2}, {1.0e4, 3.0e4, 1.0e5, 0.1, 0.11, 0.12})};
  f.elements.push_back({element(2), {he1}});
  return f;
}

}  // namespace ovira_test
