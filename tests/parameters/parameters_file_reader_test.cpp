/*
 * Drives read_production_parameters with JSON text written to a temporary file and checks the
 * ProductionParameters it returns. The tests cover defaults for an empty object, how scalar and
 * string keys are found and converted, which failure message wins, how unreadable paths are
 * reported, and how the abundance map is built. The map comes either from an explicit array or
 * from a named table scaled by per-position factors. The fixture writes each text into its TempDir
 * and reads it back, and failure turns a throw into its message. Several expected values go
 * through single() because some fields come out at float precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovira/production_parameters.hpp"
#include "parameters/abundance_tables.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_atdb_runtime::ProductionParameters;
using ovira_atdb_runtime::read_production_parameters;
using ovira_test::failure_text;
using ovira_test::kNoFailure;
namespace fs = std::filesystem;

// Rounds a double through float and back, e.g. 0.1 becomes 0.10000000149011612, the value expected
// for column.
double single(double value) {
  return static_cast<double>(static_cast<float>(value));
}

class ParametersFileReader : public ::testing::Test {
 protected:
  // The stream truncates and writes in binary, so the file holds exactly text and parameters_text
  // can be compared byte for byte.
  fs::path write(const std::string& text, const std::string& name = "params.json") {
    const fs::path path = dir_.file(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  // Every call reuses the default file name, so each read replaces the previous file's text.
  ProductionParameters read(const std::string& text) { return read_production_parameters(write(text)); }

  // The message of the failure reading text, or kNoFailure when it reads.
  std::string failure(const std::string& text) {
    return failure_text([&] { read(text); });
  }

  // Owns the temporary directory that every written file goes into.
  ovira_test::TempDir dir_;
};

TEST_F(ParametersFileReader, EmptyObjectGivesDefaults) {
  const fs::path path = write("{}");
  const ProductionParameters p = read_production_parameters(path);
  const ProductionParameters defaults;
  // parameters_file keeps the path passed in, and parameters_text keeps the raw file contents.
  EXPECT_EQ(p.parameters_file, path);
  EXPECT_EQ(p.parameters_text, "{}");
  EXPECT_EQ(p.density, 1e4);
  EXPECT_EQ(p.runtime_density_cm3, 1e4);
  EXPECT_EQ(p.pressure, 0.03);
  EXPECT_EQ(p.temperature_k, 4e6);
  // column is reduced to float precision even when it is only the default.
  EXPECT_EQ(p.column, single(1e17));
  // With the defaults rlrad38 = 1e-6, density = 1e4 and rlogxi = 5, radius_cm is sqrt(rlrad38 /
  // (density * 10^rlogxi)) times a fixed factor, with rlrad38 rounded to float.
  EXPECT_EQ(p.radius_cm, std::sqrt(single(1e-6) / (1e4 * std::pow(10.0, 5.0))) * 9.999999980506448e18);
  EXPECT_EQ(p.initial_electron_fraction, 1.0);
  EXPECT_EQ(p.lcpres, defaults.lcpres);
  EXPECT_EQ(p.ncn2, defaults.ncn2);
  EXPECT_EQ(p.nsteps, defaults.nsteps);
  EXPECT_EQ(p.npass, defaults.npass);
  EXPECT_EQ(p.spectrum_file, "spct.dat");
  EXPECT_EQ(p.input_dir, ".");
  EXPECT_EQ(p.modelname, "OVIRA Default");
  EXPECT_EQ(p.abundtbl, "odef");
  EXPECT_EQ(p.mode, "ql");
  EXPECT_EQ(p.spectrum, "pow");
  // The default table is odef, and positions 3 to 5 have factor 0. Zero products are left out of
  // the map, leaving 27 of 30 entries.
  ASSERT_EQ(p.physical_abundances.size(), 27u);
  for (int z = 1; z <= 30; ++z) {
    if (z >= 3 && z <= 5) {
      EXPECT_EQ(p.physical_abundances.count(z), 0u) << z;
    } else {
      EXPECT_EQ(p.physical_abundances.at(z), ovira_atdb_runtime::kAbundOdef[z - 1]) << z;
    }
  }
  EXPECT_EQ(p.physical_abundances.at(26), 2.5e-05);
}

TEST_F(ParametersFileReader, ReadsScalarValues) {
  struct Case {
    const char* text;
    std::function<double(const ProductionParameters&)> field;
    double expected;
  };
  const auto temperature_k = [](const ProductionParameters& p) { return p.temperature_k; };
  const auto runtime_density = [](const ProductionParameters& p) { return p.runtime_density_cm3; };
  const auto electron_fraction = [](const ProductionParameters& p) { return p.initial_electron_fraction; };
  // With "temperature": 2, temperature_k is 2 * 1e4 = 20000, and "12.5" gives 125000. An explicit
  // temperature_k takes over unless lcpres is 1. With lcpres 1, temperature and pressure are read
  // at float precision and runtime density is pressure / 1.38e-12 / temperature, with 1e-49 used
  // when temperature is 0. Numeric strings are parsed. Values that fail to convert are skipped in
  // favour of the default. Integers beyond the int32 range clamp to its ends, e.g. niter 1e12
  // gives 2147483647.
  const Case cases[] = {
      {R"({"temperature": 2})", temperature_k, 20000},
      {R"({"temperature": 2, "temperature_k": 15000})", temperature_k, 15000},
      {R"({"temperature": 2, "temperature_k": 15000, "lcpres": 1})", temperature_k, 20000},
      {R"({"temperature": 2, "temperature_k": 15000, "lcpres": 1})", runtime_density, single(0.03) / 1.38e-12 / 2},
      {R"({"temperature": 0.1, "lcpres": 1})", temperature_k, 1e4 * single(0.1)},
      {R"({"temperature": 0, "lcpres": 1})", runtime_density, single(0.03) / 1.38e-12 / 1e-49},
      {R"({"pressure": 0.1, "lcpres": 1})", [](const ProductionParameters& p) { return p.pressure; }, single(0.1)},
      {R"({"pressure": 0.1})", [](const ProductionParameters& p) { return p.pressure; }, 0.1},
      {R"({"temperature_k": "warm", "temperature": 3})", temperature_k, 30000},
      {R"({"column": 0.1})", [](const ProductionParameters& p) { return p.column; }, 0.10000000149011612},
      {R"({"density": "1e5"})", [](const ProductionParameters& p) { return p.density; }, 1e5},
      {R"({"density": "1e5"})", runtime_density, 1e5},
      {R"({"temperature": "12.5"})", temperature_k, 125000},
      {R"({"xee": 0.5})", electron_fraction, 0.5},
      {R"({"xee": 0.5, "initial_electron_fraction": 0.25})", electron_fraction, 0.25},
      {R"({"xeemin": 0.2})", electron_fraction, 1.0},  // xee does not match xeemin
      {R"({"xee": "x", "initial_electron_fraction": "y"})", electron_fraction, 1.0},
      {R"({"standalone_charge_tolerance": 1e-3})",
       [](const ProductionParameters& p) { return p.standalone_charge_tolerance; }, 1e-3},
      {R"({"standalone_thermal_tolerance": "oops"})",
       [](const ProductionParameters& p) { return p.standalone_thermal_tolerance; }, 0.0},
      {R"({"niter": 7})", [](const ProductionParameters& p) { return double(p.niter); }, 7},
      {R"({"niter": 7})", [](const ProductionParameters& p) { return double(p.niter_copy); }, 7},
      {R"({"niter": 1e12})", [](const ProductionParameters& p) { return double(p.niter); }, 2147483647},
      {R"({"lstep": -1e12})", [](const ProductionParameters& p) { return double(p.lstep); }, -2147483648.0},
      {R"({"lprint": 6, "lwrite": -1, "loopcontrol": 12, "spectun": 2})",
       [](const ProductionParameters& p) {
         // Packs four fields into one number so a single case checks them all: 6 * 1000 + (-1) *
         // 100 + 12 + 2 = 5914.
         return double(p.lprint * 1000 + p.lwrite * 100 + p.loopcontrol + p.spectun);
       },
       6000 - 100 + 12 + 2},
      {R"({"rlogxi": 2, "rlrad38": 4, "density": 100})", [](const ProductionParameters& p) { return p.radius_cm; },
       std::sqrt(4.0 / (100.0 * 100.0)) * 9.999999980506448e18},
      {R"({"rlogxi": 0.3, "rlrad38": 0.7, "pressure": 0.2, "lcpres": 1})",
       [](const ProductionParameters& p) { return p.radius_cm; },
       std::sqrt(single(0.7) / 12.5600004196167 / 2.99792458e10 / (single(0.2) * std::pow(10.0, single(0.3)))) *
           9.999999980506448e18},
      {R"({"density": 0})", [](const ProductionParameters& p) { return p.radius_cm; },
       std::sqrt(single(1e-6) / 1e-49) * 9.999999980506448e18},
      // Keys match anywhere, and the first occurrence whose value fits wins.
      {R"({"outer": {"density": 11}})", [](const ProductionParameters& p) { return p.density; }, 11},
      {R"({"note": "x", "density": 12, "density": 13})", [](const ProductionParameters& p) { return p.density; }, 12},
      {R"({"density" 5, "density": 14})", [](const ProductionParameters& p) { return p.density; }, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case writes and reads a fresh file, then pulls out one field through the case's
    // accessor.
    EXPECT_EQ(c.field(read(c.text)), c.expected);
  }
}

TEST_F(ParametersFileReader, ReadsStringValues) {
  // The empty string for mode is kept as is. The numeric input_dir is skipped, so input_dir stays
  // "."; a string value for it is read, as the last check shows.
  const ProductionParameters p = read(
      R"({"modelname": "a \\ b", "abundtbl": "angr", "mode": "", "spectrum": "bb", "spectrum_file": "x.dat", "input_dir": 5})");
  EXPECT_EQ(p.modelname, "a \\\\ b");  // no escape is interpreted
  EXPECT_EQ(p.abundtbl, "angr");
  EXPECT_EQ(p.mode, "");
  EXPECT_EQ(p.spectrum, "bb");
  EXPECT_EQ(p.spectrum_file, "x.dat");
  EXPECT_EQ(p.input_dir, ".");
  EXPECT_EQ(read(R"({"input_dir": "/data"})").input_dir, "/data");
}

TEST_F(ParametersFileReader, ReportsTheFirstFailingKey) {
  // "not a valid numeric" marks a quoted value that does not parse, while "not numeric" covers
  // bare text that is not a number and doubles out of range such as 1e400 and 1e-400. Keys are
  // checked in a fixed order, not file order, and the abundance factors come after every other
  // key. A skipped temperature_k lets the critf failure through.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"density": "abc"})", "density is not a valid numeric OVIRA parameter"},
      {R"({"density": -})", "density is not numeric"},
      {R"({"density": 1e-400})", "density is not numeric"},
      {R"({"density": 1e400})", "density is not numeric"},
      {R"({"density": 2e21})", "density above stock OVIRA maximum"},
      {R"({"density": "-1"})", "density below stock OVIRA minimum"},
      {R"({"density": 1e5.5.5})", kNoFailure},  // the longest convertible prefix, 1e5, is read
      {R"({"niter": 7.5})", "niter must be an integer"},
      {R"({"lcpres": 2})", "lcpres above stock OVIRA maximum"},
      {R"({"radexp": -100})", kNoFailure},
      {R"({"radexp": -50})", "radexp below stock OVIRA minimum"},
      {R"({"modelname": 5})", "modelname is not a valid string OVIRA parameter"},
      {R"({"spectrum_file": 5})", "spectrum_file is not a valid string OVIRA parameter"},
      {R"({"temperature_k": "warm", "critf": 1})", "critf above stock OVIRA maximum"},
      // Reading order: density, pressure, temperature, ... spectrum; then the factors by Z.
      {R"({"spectrum": 1, "mode": 2, "density": 3e21, "pressure": 2})", "density above stock OVIRA maximum"},
      {R"({"spectrum": 1, "mode": 2})", "mode is not a valid string OVIRA parameter"},
      {R"({"xeemin": 1, "cfrac": 2, "rlogxi": 11})", "rlogxi above stock OVIRA maximum"},
      {R"({"lcpres": 0.5, "radexp": 9})", "radexp above stock OVIRA maximum"},
      {R"({"ncn2": 1, "critf": 1, "spectun": 3})", "spectun above stock OVIRA maximum"},
      {R"({"feabund": 500, "cabund": -1})", "cabund below stock OVIRA minimum"},
      {R"({"feabund": 500, "modelname": 1})", "modelname is not a valid string OVIRA parameter"},
      {R"({"znabund": "x"})", "znabund is not a valid numeric OVIRA parameter"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure(text), message);
  }
}

TEST_F(ParametersFileReader, UnreadablePathIsReported) {
  fs::create_directories(dir_.file("a_directory"));
  // The message is "cannot open parameters file: " plus the path. A reason is appended for a
  // directory or a character device, and nothing for a missing file. /dev/null assumes a POSIX
  // system.
  const std::pair<fs::path, std::string> cases[] = {
      {dir_.file("nowhere.json"), ""},
      {dir_.file("a_directory"), ": is a directory, not a regular file"},
      {"/dev/null", ": is a character device, not a regular file"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(failure_text([&] { read_production_parameters(path); }),
              "cannot open parameters file: " + path.string() + reason);
  }
}

TEST_F(ParametersFileReader, ExplicitAbundanceArray) {
  // Position i, counting from 1, maps to its value only when it is positive, so 0, -1 and "x" are
  // dropped. While the array supplies a positive value, factor keys are not applied or
  // range-checked: feabund 500 does not fail here.
  const ProductionParameters p = read(R"({"physical_abundances": [1, 0.1, 0, -1, "x"], "feabund": 500})");
  ASSERT_EQ(p.physical_abundances.size(), 2u);
  EXPECT_EQ(p.physical_abundances.at(1), 1.0);
  EXPECT_EQ(p.physical_abundances.at(2), 0.1);

  struct Case {
    const char* array;
    std::map<std::int32_t, double> expected;
  };
  // The array is split at commas and each piece's leading numeric prefix is read: "5abc" gives 5
  // and "1;2" gives 1. A blank piece gives nothing but still takes a position. Hex 0x10 reads as
  // 16 and inf is kept, while nan, 1e400 and 1e-400 are dropped.
  const Case cases[] = {
      {"[ ,2]", {{2, 2.0}}},  // a leading comma gives an empty first piece
      {"[1,2,]", {{1, 1.0}, {2, 2.0}}},
      {"[ 3e-5 , inf, 1e400, 1e-400, nan, 0x10]", {{1, 3e-5}, {2, INFINITY}, {6, 16.0}}},
      {"[5abc, 1;2]", {{1, 5.0}, {2, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    const ProductionParameters q = read(std::string(R"({"physical_abundances": )") + c.array + "}");
    EXPECT_EQ(q.physical_abundances, c.expected);
  }

  // Positions beyond Z = 30 are ignored.
  std::string many = R"({"physical_abundances": [)";
  // Builds an array holding 1 through 32.
  for (int i = 1; i <= 32; ++i) {
    many += std::to_string(i) + (i < 32 ? "," : "]}");
  }
  const ProductionParameters r = read(many);
  // Only positions 1 to 30 are kept, each mapped to its own number.
  ASSERT_EQ(r.physical_abundances.size(), 30u);
  EXPECT_EQ(r.physical_abundances.rbegin()->first, 30);
  EXPECT_EQ(r.physical_abundances.at(30), 30.0);
}

TEST_F(ParametersFileReader, AbundanceArrayWithoutPositiveValuesFallsBackToTheTable) {
  // The table is used when the array has no positive value, is empty, lacks its closing bracket or
  // is not an array at all. The factors then apply and are range-checked, so feabund 500 fails in
  // the last check.
  for (const char* text : {R"({"physical_abundances": [0, 0]})", R"({"physical_abundances": []})",
                           R"({"physical_abundances": [1, 2})", R"({"physical_abundances": 1})"}) {
    SCOPED_TRACE(text);
    const ProductionParameters p = read(text);
    EXPECT_EQ(p.physical_abundances.size(), 27u);
    EXPECT_EQ(p.physical_abundances.at(2), 0.1);
  }
  EXPECT_EQ(failure(R"({"physical_abundances": [0, 0], "feabund": 500})"), "feabund above stock OVIRA maximum");
}

TEST_F(ParametersFileReader, AbundanceTables) {
  using namespace ovira_atdb_runtime;
  struct Case {
    const char* name;
    const AbundanceTable* table;
    const char* warning;
  };
  // Table names are matched case-insensitively on their first four characters: "WILMS" selects
  // wilm, "Lgps09" lpgs, "lgpp" lpgp, and "OdefX" odef. The empty string selects odef silently.
  // Any other name falls back to odef and prints a warning to stderr carrying the first four
  // characters in lower case, e.g. "ange" for "AnGeRs".
  const Case cases[] = {
      {"angr", &kAbundAngr, ""},   {"ASPL", &kAbundAspl, ""},
      {"feld", &kAbundFeld, ""},   {"aneb", &kAbundAneb, ""},
      {"grsa", &kAbundGrsa, ""},   {"WILMS", &kAbundWilm, ""},
      {"lodd", &kAbundLodd, ""},   {"lpgp", &kAbundLpgp, ""},
      {"lgpp", &kAbundLpgp, ""},   {"lpgs", &kAbundLpgs, ""},
      {"Lgps09", &kAbundLpgs, ""}, {"odef", &kAbundOdef, ""},
      {"", &kAbundOdef, ""},       {"foo", &kAbundOdef, "Invalid abundance table - using default (odef): foo\n"},
      {"OdefX", &kAbundOdef, ""},  {"AnGeRs", &kAbundOdef, "Invalid abundance table - using default (odef): ange\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const ProductionParameters p =
        read(std::string(R"({"abundtbl": ")") + c.name + R"(", "liabund": 1, "beabund": 1, "babund": 1, "oabund": 2})");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    for (int z = 1; z <= 30; ++z) {
      // Each table value is multiplied by its factor. Factors 1 for positions 3 to 5 keep their
      // table values instead of the default 0, and oabund 2 doubles position 8.
      const double expected = (*c.table)[z - 1] * (z == 8 ? 2.0 : 1.0);
      // A zero product leaves the position out of the map.
      if (expected > 0) {
        EXPECT_EQ(p.physical_abundances.at(z), expected) << z;
      } else {
        EXPECT_EQ(p.physical_abundances.count(z), 0u) << z;
      }
    }
  }
  // wilm has no Li, Be, B, F, K, Sc, V, Cu or Zn whatever the factors.
  EXPECT_EQ(read(R"({"abundtbl": "wilm", "liabund": 5})").physical_abundances.size(), 21u);
}

TEST_F(ParametersFileReader, SpotCheckedTableValues) {
  using namespace ovira_atdb_runtime;
  EXPECT_EQ(kAbundOdef[25], 2.5e-05);
  EXPECT_EQ(kAbundAngr[1], 0.0977);
  EXPECT_EQ(kAbundAspl[29], 3.63e-08);
  EXPECT_EQ(kAbundFeld[17], 4.47e-06);
  EXPECT_EQ(kAbundAneb[2], 2.19e-09);
  EXPECT_EQ(kAbundGrsa[15], 2.14e-05);
  EXPECT_EQ(kAbundWilm[13], 1.86e-05);
  EXPECT_EQ(kAbundLodd[9], 7.41e-05);
  EXPECT_EQ(kAbundLpgp[28], 1.62e-08);
  EXPECT_EQ(kAbundLpgs[29], 5.02e-08);
  for (const AbundanceTable* table : {&kAbundOdef, &kAbundAngr, &kAbundAspl, &kAbundFeld, &kAbundAneb, &kAbundGrsa,
                                      &kAbundWilm, &kAbundLodd, &kAbundLpgp, &kAbundLpgs}) {
    // Every table holds 1.0 at position 1.
    EXPECT_EQ((*table)[0], 1.0);
  }
  EXPECT_STREQ(kAbundanceKeys[0], "habund");
  EXPECT_STREQ(kAbundanceKeys[29], "znabund");
}

TEST_F(ParametersFileReader, AllFactorsZeroFails) {
  std::string text = "{";
  // Sets every factor to 0, so every product is zero and the map would be empty, which is reported
  // as a failure. The trailing "x": 1 absorbs the last comma so the text stays valid JSON.
  for (const char* key : ovira_atdb_runtime::kAbundanceKeys) {
    text += std::string("\"") + key + "\": 0, ";
  }
  text += "\"x\": 1}";
  EXPECT_EQ(failure(text), "parameters contain no positive physical abundances");
}

}  // namespace
