// The built-in element abundance tables, by number relative to hydrogen,
// index Z - 1 for Z = 1 to 30.
#include "parameters/abundance_tables.hpp"

namespace ovira_atdb_runtime {

// Every table holds 30 entries and starts with hydrogen at 1.0. select_table falls back to this
// table for any abundtbl it does not recognise.
const AbundanceTable kAbundOdef = {
    1.0,      0.1,      1e-10,    1e-10,    1e-10,    0.00037, 0.00011,  0.00068, 3.98e-08, 2.8e-05,
    1.78e-06, 3.5e-05,  2.45e-06, 3.5e-05,  3.31e-07, 1.6e-05, 3.98e-07, 4.5e-06, 8.91e-08, 2.1e-06,
    1.66e-09, 1.35e-07, 2.51e-08, 7.08e-07, 2.51e-07, 2.5e-05, 1.26e-07, 2e-06,   3.16e-08, 1.58e-08,
};

// Values are stored as written and are neither normalised nor checked here; read_table_abundances
// multiplies each one by its element factor.
const AbundanceTable kAbundAngr = {
    1.0,      0.0977,   1.45e-11, 1.41e-11, 3.98e-10, 0.000363, 0.000112, 0.000851, 3.63e-08, 0.000123,
    2.14e-06, 3.8e-05,  2.95e-06, 3.55e-05, 2.82e-07, 1.62e-05, 3.16e-07, 3.63e-06, 1.32e-07, 2.29e-06,
    1.26e-09, 9.77e-08, 1e-08,    4.68e-07, 2.45e-07, 4.68e-05, 8.32e-08, 1.78e-06, 1.62e-08, 3.98e-08,
};

// As in every table, entry i belongs to Z = i + 1, which is the key read_table_abundances stores
// it under.
const AbundanceTable kAbundAspl = {
    1.0,      0.0851,   1.12e-11, 2.4e-11,  5.01e-10, 0.000269, 6.76e-05, 0.00049,  3.63e-08, 8.51e-05,
    1.74e-06, 3.98e-05, 2.82e-06, 3.24e-05, 2.57e-07, 1.32e-05, 3.16e-07, 2.51e-06, 1.07e-07, 2.19e-06,
    1.41e-09, 8.91e-08, 8.51e-09, 4.37e-07, 2.69e-07, 3.16e-05, 9.77e-08, 1.66e-06, 1.55e-08, 3.63e-08,
};

const AbundanceTable kAbundFeld = {
    1.0,      0.0977,   1.26e-11, 2.51e-11, 3.55e-10, 0.000398, 0.0001,   0.000851, 3.63e-08, 0.000129,
    2.14e-06, 3.8e-05,  2.95e-06, 3.55e-05, 2.82e-07, 1.62e-05, 3.16e-07, 4.47e-06, 1.32e-07, 2.29e-06,
    1.48e-09, 1.05e-07, 1e-08,    4.68e-07, 2.45e-07, 3.24e-05, 8.32e-08, 1.78e-06, 1.62e-08, 3.98e-08,
};

const AbundanceTable kAbundAneb = {
    1.0,      0.0801,   2.19e-09, 2.87e-11, 8.82e-10, 0.000445, 9.12e-05, 0.000739, 3.1e-08,  0.000138,
    2.1e-06,  3.95e-05, 3.12e-06, 3.68e-05, 3.82e-07, 1.89e-05, 1.93e-07, 3.82e-06, 1.39e-07, 2.25e-06,
    1.24e-09, 8.82e-08, 1.08e-08, 4.93e-07, 3.5e-07,  3.31e-05, 8.27e-08, 1.81e-06, 1.89e-08, 4.63e-08,
};

const AbundanceTable kAbundGrsa = {
    1.0,      0.0851,   1.26e-11, 2.51e-11, 3.55e-10, 0.000331, 8.32e-05, 0.000676, 3.63e-08, 0.00012,
    2.14e-06, 3.8e-05,  2.95e-06, 3.55e-05, 2.82e-07, 2.14e-05, 3.16e-07, 2.51e-06, 1.32e-07, 2.29e-06,
    1.48e-09, 1.05e-07, 1e-08,    4.68e-07, 2.45e-07, 3.16e-05, 8.32e-08, 1.78e-06, 1.62e-08, 3.98e-08,
};

// Several entries here are exactly 0.0. read_table_abundances keeps only positive products, so
// those elements get no abundance under this table, whatever their factor.
const AbundanceTable kAbundWilm = {
    1.0,      0.0977,   0.0,      0.0,      0.0,      0.00024,  7.59e-05, 0.00049,  0.0, 8.71e-05,
    1.45e-06, 2.51e-05, 2.14e-06, 1.86e-05, 2.63e-07, 1.23e-05, 1.32e-07, 2.57e-06, 0.0, 1.58e-06,
    0.0,      6.46e-08, 0.0,      3.24e-07, 2.19e-07, 2.69e-05, 8.32e-08, 1.12e-06, 0.0, 0.0,
};

const AbundanceTable kAbundLodd = {
    1.0,      0.0792,   1.9e-09,  2.57e-11, 6.03e-10, 0.000245, 6.76e-05, 0.00049,  2.88e-08, 7.41e-05,
    1.99e-06, 3.55e-05, 2.88e-06, 3.47e-05, 2.88e-07, 1.55e-05, 1.82e-07, 3.55e-06, 1.29e-07, 2.19e-06,
    1.17e-09, 8.32e-08, 1e-08,    4.47e-07, 3.16e-07, 2.95e-05, 8.13e-08, 1.66e-06, 1.82e-08, 4.27e-08,
};

// Reached by both "lpgp" and "lgpp".
const AbundanceTable kAbundLpgp = {
    1.0,      0.0841,   1.26e-11, 2.4e-11,  5.01e-10, 0.000245, 7.24e-05, 0.000537, 3.63e-08, 0.000112,
    2e-06,    3.47e-05, 2.95e-06, 3.31e-05, 2.88e-07, 1.38e-05, 3.16e-07, 3.16e-06, 1.32e-07, 2.14e-06,
    1.26e-09, 7.94e-08, 1e-08,    4.37e-07, 2.34e-07, 2.82e-05, 8.32e-08, 1.7e-06,  1.62e-08, 4.17e-08,
};

// Reached by both "lpgs" and "lgps".
const AbundanceTable kAbundLpgs = {
    1.0,      0.0969,   2.15e-09, 2.36e-11, 7.26e-10, 0.000278, 8.19e-05, 0.000606, 3.1e-08,  0.000127,
    2.23e-06, 3.98e-05, 3.27e-06, 3.86e-05, 3.2e-07,  1.63e-05, 2e-07,    3.58e-06, 1.45e-07, 2.33e-06,
    1.33e-09, 9.54e-08, 1.11e-08, 5.06e-07, 3.56e-07, 3.27e-05, 9.07e-08, 1.89e-06, 2.09e-08, 5.02e-08,
};

// The order must follow the tables, because read_table_abundances pairs kAbundanceKeys[i] with
// table[i]; for example, "cabund" scales entry 5, which is carbon.
const std::array<const char*, kAbundanceElementCount> kAbundanceKeys = {
    "habund",  "heabund", "liabund", "beabund", "babund",  "cabund",  "nabund",  "oabund",  "fabund",  "neabund",
    "naabund", "mgabund", "alabund", "siabund", "pabund",  "sabund",  "clabund", "arabund", "kabund",  "caabund",
    "scabund", "tiabund", "vabund",  "crabund", "mnabund", "feabund", "coabund", "niabund", "cuabund", "znabund",
};

// Matching is exact and case-sensitive. select_table first lowercases abundtbl and keeps its first
// four characters, so "GRSA_X" reaches "grsa".
const AbundanceTable* find_abundance_table(std::string_view name) {
  struct Entry {
    std::string_view name;
    const AbundanceTable* table;
  };
  // Twelve names map onto ten tables; entries are compared in order, and the first equal name
  // wins.
  static constexpr Entry kByName[] = {
      {"angr", &kAbundAngr}, {"aspl", &kAbundAspl}, {"feld", &kAbundFeld}, {"aneb", &kAbundAneb},
      {"grsa", &kAbundGrsa}, {"wilm", &kAbundWilm}, {"lodd", &kAbundLodd}, {"lpgp", &kAbundLpgp},
      {"lgpp", &kAbundLpgp}, {"lpgs", &kAbundLpgs}, {"lgps", &kAbundLpgs}, {"odef", &kAbundOdef},
  };
  for (const Entry& entry : kByName) {
    if (entry.name == name) {
      return entry.table;
    }
  }
  // Any unlisted name yields null; select_table then prints a warning for a non-empty name and
  // uses odef.
  return nullptr;
}

}  // namespace ovira_atdb_runtime
