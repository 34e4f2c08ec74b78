/*
 * Checks the parameter rule table kRules, its lookup find_rule and validate_numeric against fixed
 * expectations. It then checks that a default-constructed ProductionParameters holds the stock
 * values and agrees with the rules' default texts. The helper outcome turns each validation into a
 * message string through failure_text, so cases can be listed as plain data. The last test walks
 * the field table with for_each_named_field and uses byte offsets to check that the listed fields
 * run through the record in declaration order, stepping over the abundance map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ovira/parameter_contract.hpp"
#include "ovira/production_parameter_fields.hpp"
#include "ovira/production_parameters.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_parameter_contract::find_rule;
using ovira_parameter_contract::kRules;
using ovira_parameter_contract::Rule;
using ovira_parameter_contract::RuleKind;
using ovira_parameter_contract::validate_numeric;
using ovira_test::failure_text;
using ovira_test::kNoFailure;

// The message validate_numeric throws, or kNoFailure when the value passes.
std::string outcome(const char* name, double value) {
  // find_rule gives null for an unknown name. Returning "no rule" keeps such a case apart from a
  // pass and from any thrown message, and avoids dereferencing null.
  const Rule* rule = find_rule(name);
  if (rule == nullptr) {
    return "no rule";
  }
  // validate_numeric is called only for its throw; failure_text yields the thrown message, or
  // kNoFailure when nothing is thrown.
  return failure_text([&] { validate_numeric(*rule, value); });
}

// Builds the 59 expected rows as 13 leading rows, then 30 abundance rows made in a loop, then 16
// trailing rows (13 + 30 + 16 = 59).
TEST(ParameterContract, TableHasTheStockRowsInOrder) {
  struct Row {
    const char* name;
    RuleKind kind;
    const char* default_text;
    // A single flag stands for both has_min and has_max, so the test requires every rule to have
    // both bounds or neither.
    bool bounded;
    double min;
    double max;
  };
  const std::vector<Row> expected = {
      {"cfrac", RuleKind::Real, "0.0", true, 0, 1},
      {"temperature", RuleKind::Real, "400.0", true, 0, 10000},
      {"lcpres", RuleKind::Integer, "0", true, 0, 1},
      {"pressure", RuleKind::Real, "0.03", true, 0, 1},
      {"density", RuleKind::Real, "10000.0", true, 0, 1e21},
      {"spectrum", RuleKind::String, "pow", false, 0, 0},
      {"spectrum_file", RuleKind::String, "spct.dat", false, 0, 0},
      {"spectun", RuleKind::Integer, "0", true, 0, 2},
      {"trad", RuleKind::Real, "-1.0", false, 0, 0},
      {"rlrad38", RuleKind::Real, "1e-06", true, 0, 1e10},
      {"column", RuleKind::Real, "1e+17", true, 0, 1e25},
      {"rlogxi", RuleKind::Real, "5.0", true, -10, 10},
      {"abundtbl", RuleKind::String, "odef", false, 0, 0},
  };
  // Keys in order of position, so elements[z - 1] is the key for position z, from 1 to 30.
  const char* elements[] = {"habund",  "heabund", "liabund", "beabund", "babund",  "cabund",  "nabund", "oabund",
                            "fabund",  "neabund", "naabund", "mgabund", "alabund", "siabund", "pabund", "sabund",
                            "clabund", "arabund", "kabund",  "caabund", "scabund", "tiabund", "vabund", "crabund",
                            "mnabund", "feabund", "coabund", "niabund", "cuabund", "znabund"};
  std::vector<Row> all = expected;
  for (int z = 1; z <= 30; ++z) {
    // Every abundance rule is Real with bounds 0 to 100; positions 3, 4 and 5 default to "0.0" and
    // all others to "1.0".
    const bool off = z >= 3 && z <= 5;
    all.push_back({elements[z - 1], RuleKind::Real, off ? "0.0" : "1.0", true, 0, 100});
  }
  const std::vector<Row> tail = {
      {"modelname", RuleKind::String, "OVIRA Default", false, 0, 0},
      {"nsteps", RuleKind::Integer, "3", true, 1, 1000},
      {"niter", RuleKind::Integer, "0", false, 0, 0},
      {"lwrite", RuleKind::Integer, "0", true, -1, 1},
      {"lprint", RuleKind::Integer, "0", true, -1, 6},
      {"lstep", RuleKind::Integer, "0", false, 0, 0},
      {"emult", RuleKind::Real, "0.5", true, 1e-6, 1e6},
      {"taumax", RuleKind::Real, "5.0", true, 1, 10000},
      {"xeemin", RuleKind::Real, "0.1", true, 1e-6, 0.5},
      {"critf", RuleKind::Real, "1e-07", true, 1e-24, 0.1},
      {"vturbi", RuleKind::Real, "1.0", true, 0, 30000},
      {"radexp", RuleKind::Real, "0.0", true, -3, 3},
      {"ncn2", RuleKind::Integer, "9999", true, 999, 999999},
      {"loopcontrol", RuleKind::Integer, "0", true, 0, 30000},
      {"npass", RuleKind::Integer, "1", true, 1, 10000},
      {"mode", RuleKind::String, "ql", false, 0, 0},
  };
  all.insert(all.end(), tail.begin(), tail.end());
  // Both counts are asserted before the loop, so kRules[i] is never indexed past its end.
  ASSERT_EQ(all.size(), 59u);
  ASSERT_EQ(std::size(kRules), 59u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    EXPECT_STREQ(kRules[i].name, all[i].name);
    EXPECT_EQ(kRules[i].kind, all[i].kind);
    EXPECT_STREQ(kRules[i].default_text, all[i].default_text);
    EXPECT_EQ(kRules[i].has_min, all[i].bounded);
    EXPECT_EQ(kRules[i].has_max, all[i].bounded);
    // Bounds of unbounded rows are not compared, so their min and max fields may hold anything.
    if (all[i].bounded) {
      EXPECT_EQ(kRules[i].min, all[i].min);
      EXPECT_EQ(kRules[i].max, all[i].max);
    }
  }
}

// Matching is exact and case-sensitive: a longer name, a prefix, another case and the empty string
// all give null. "mode" sits at index 58, the last row.
TEST(ParameterContract, FindRuleMatchesWholeNamesOnly) {
  EXPECT_EQ(find_rule("temperature"), &kRules[1]);
  EXPECT_EQ(find_rule("mode"), &kRules[58]);
  EXPECT_EQ(find_rule("temperature_k"), nullptr);
  EXPECT_EQ(find_rule("Density"), nullptr);
  EXPECT_EQ(find_rule("dens"), nullptr);
  EXPECT_EQ(find_rule(""), nullptr);
}

TEST(ParameterContract, ValidateNumericMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double value;
    const char* message;
  };
  // The cases fix the order of checks. For an Integer rule the integer test comes first, so 2.5
  // fails as non-integral even though it also exceeds the maximum. Bounds are inclusive: radexp 3
  // and -3 pass but 3.5 fails. -0.0 passes for lcpres. niter has no bounds but must still be
  // integral. A String rule such as modelname accepts 12.5. The cases also expect radexp -100 and
  // -1e300 to pass while -50 and -99 fail.
  const Case cases[] = {
      {"lcpres", 0, kNoFailure},
      {"lcpres", 1, kNoFailure},
      {"lcpres", 0.5, "lcpres must be an integer"},
      {"lcpres", 2.5, "lcpres must be an integer"},  // integer test before the range
      {"lcpres", 2, "lcpres above stock OVIRA maximum"},
      {"lcpres", -1, "lcpres below stock OVIRA minimum"},
      {"lcpres", -0.0, kNoFailure},
      {"niter", 1e12, kNoFailure},
      {"niter", -7, kNoFailure},
      {"niter", 7.5, "niter must be an integer"},
      {"density", 1e21, kNoFailure},
      {"density", 2e21, "density above stock OVIRA maximum"},
      {"density", -1e-300, "density below stock OVIRA minimum"},
      {"radexp", 3, kNoFailure},
      {"radexp", -3, kNoFailure},
      {"radexp", 3.5, "radexp above stock OVIRA maximum"},
      {"radexp", -50, "radexp below stock OVIRA minimum"},
      {"radexp", -99, "radexp below stock OVIRA minimum"},
      {"radexp", -100, kNoFailure},
      {"radexp", -1e300, kNoFailure},
      {"critf", 1e-24, kNoFailure},
      {"critf", 1e-25, "critf below stock OVIRA minimum"},
      {"critf", 0.1, kNoFailure},
      {"trad", -1e300, kNoFailure},
      {"cfrac", 0.25, kNoFailure},  // Real values need not be integral
      {"modelname", 12.5, kNoFailure},
  };
  for (const Case& c : cases) {
    // std::to_string prints six decimals, so a value such as -1e-300 shows as -0.000000; the name
    // still tells the case apart.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    // The whole message is compared, so any change in wording fails here.
    EXPECT_EQ(outcome(c.name, c.value), c.message);
  }
  // Every rule, String rules included, gets "<name> must be finite" for infinity, minus infinity
  // and NaN. The finiteness test therefore comes before the integer and range tests: infinity for
  // lcpres is not reported as above the maximum.
  for (const Rule& rule : kRules) {
    SCOPED_TRACE(rule.name);
    const std::string finite = std::string(rule.name) + " must be finite";
    EXPECT_EQ(outcome(rule.name, inf), finite);
    EXPECT_EQ(outcome(rule.name, -inf), finite);
    EXPECT_EQ(outcome(rule.name, nan), finite);
  }
}

TEST(ProductionParameters, DefaultsMatchTheStockValues) {
  // temperature_k, radius_cm and the other fields without a same-named rule are pinned only here.
  // DefaultsAgreeWithRuleTexts leaves them out.
  const ovira_atdb_runtime::ProductionParameters p;
  EXPECT_TRUE(p.parameters_file.empty());
  EXPECT_TRUE(p.parameters_text.empty());
  EXPECT_TRUE(p.physical_abundances.empty());
  EXPECT_EQ(p.density, 1e4);
  EXPECT_EQ(p.runtime_density_cm3, 1e4);
  EXPECT_EQ(p.pressure, 0.03);
  EXPECT_EQ(p.temperature_k, 4e6);
  EXPECT_EQ(p.column, 1e17);
  EXPECT_EQ(p.rlogxi, 5.0);
  EXPECT_EQ(p.radius_cm, 1e11);
  EXPECT_EQ(p.cfrac, 0.0);
  EXPECT_EQ(p.emult, 0.5);
  EXPECT_EQ(p.taumax, 5.0);
  EXPECT_EQ(p.vturbi, 1.0);
  EXPECT_EQ(p.initial_electron_fraction, 1.0);
  EXPECT_EQ(p.xeemin, 0.1);
  EXPECT_EQ(p.rlrad38, 1e-6);
  EXPECT_EQ(p.trad, -1.0);
  EXPECT_EQ(p.radexp, 0.0);
  EXPECT_EQ(p.lcpres, 0);
  EXPECT_EQ(p.spectun, 0);
  EXPECT_EQ(p.spectrum_file, "spct.dat");
  EXPECT_EQ(p.input_dir, ".");
  EXPECT_EQ(p.critf, 1e-7);
  EXPECT_EQ(p.standalone_charge_tolerance, 0.0);
  EXPECT_EQ(p.standalone_thermal_tolerance, 0.0);
  EXPECT_EQ(p.ncn2, 9999);
  EXPECT_EQ(p.nsteps, 3);
  EXPECT_EQ(p.npass, 1);
  EXPECT_EQ(p.niter, 0);
  EXPECT_EQ(p.niter_copy, 0);
  EXPECT_EQ(p.lwrite, 0);
  EXPECT_EQ(p.lprint, 0);
  EXPECT_EQ(p.lstep, 0);
  EXPECT_EQ(p.loopcontrol, 0);
  EXPECT_EQ(p.modelname, "OVIRA Default");
  EXPECT_EQ(p.abundtbl, "odef");
  EXPECT_EQ(p.mode, "ql");
  EXPECT_EQ(p.spectrum, "pow");
}

// The numeric defaults of the record agree with the rules' default texts.
TEST(ProductionParameters, DefaultsAgreeWithRuleTexts) {
  const ovira_atdb_runtime::ProductionParameters p;
  // Pairs each rule name with the record field of that name. Integer fields are widened to double
  // so one comparison serves all rows.
  const struct {
    const char* name;
    double value;
  } numeric[] = {{"cfrac", p.cfrac},
                 {"lcpres", double(p.lcpres)},
                 {"pressure", p.pressure},
                 {"density", p.density},
                 {"spectun", double(p.spectun)},
                 {"trad", p.trad},
                 {"rlrad38", p.rlrad38},
                 {"column", p.column},
                 {"rlogxi", p.rlogxi},
                 {"nsteps", double(p.nsteps)},
                 {"niter", double(p.niter)},
                 {"lwrite", double(p.lwrite)},
                 {"lprint", double(p.lprint)},
                 {"lstep", double(p.lstep)},
                 {"emult", p.emult},
                 {"taumax", p.taumax},
                 {"xeemin", p.xeemin},
                 {"critf", p.critf},
                 {"vturbi", p.vturbi},
                 {"radexp", p.radexp},
                 {"ncn2", double(p.ncn2)},
                 {"loopcontrol", double(p.loopcontrol)},
                 {"npass", double(p.npass)}};
  for (const auto& entry : numeric) {
    SCOPED_TRACE(entry.name);
    // stod parses the rule's text: "1e+17" for column gives 1e17 and "9999" for ncn2 gives 9999.
    // find_rule is dereferenced unchecked, so every listed name must exist in kRules.
    EXPECT_EQ(std::stod(find_rule(entry.name)->default_text), entry.value);
  }
  // String defaults must match character for character.
  EXPECT_STREQ(find_rule("modelname")->default_text, p.modelname.c_str());
  EXPECT_STREQ(find_rule("abundtbl")->default_text, p.abundtbl.c_str());
  EXPECT_STREQ(find_rule("mode")->default_text, p.mode.c_str());
  EXPECT_STREQ(find_rule("spectrum")->default_text, p.spectrum.c_str());
  EXPECT_STREQ(find_rule("spectrum_file")->default_text, p.spectrum_file.c_str());
}

}  // namespace

// The field table lists every member of the record but the abundance map, in
// declaration order: each field starts where the one before it ends (after
// alignment padding) and the last one ends the record.
TEST(ProductionParameters, FieldTableCoversTheRecordInOrder) {
  using ovira_atdb_runtime::ProductionParameters;
  const ProductionParameters p;
  // Offsets are taken from a live object by viewing member addresses as char pointers relative to
  // its start.
  const auto* base = reinterpret_cast<const char*>(&p);
  const auto* abundances = reinterpret_cast<const char*>(&p.physical_abundances);
  // Rounds offset up to a multiple of alignment, e.g. aligned(13, 8) = (13 + 7) / 8 * 8 = 16.
  const auto aligned = [](std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
  };
  // end is the byte just past the previous field; it starts at 0, so the first listed field must
  // sit at offset 0.
  std::size_t end = 0;
  ovira_atdb_runtime::for_each_named_field(ovira_atdb_runtime::production_parameter_fields(), [&](const auto& field) {
    SCOPED_TRACE(std::string(field.name));
    using Value = std::remove_cvref_t<decltype(p.*field.member)>;
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(p.*field.member)) - base);
    // When this field's next aligned slot is where physical_abundances sits, the map lies between
    // the previous field and this one. end is then moved past the map before the check.
    if (aligned(end, alignof(Value)) == static_cast<std::size_t>(abundances - base)) {
      end = aligned(end, alignof(decltype(p.physical_abundances))) + sizeof(p.physical_abundances);
    }
    // Each field must start at the first suitably aligned byte after the previous one, so any gap
    // or reordering shows as a mismatch.
    EXPECT_EQ(offset, aligned(end, alignof(Value)));
    end = offset + sizeof(Value);
  });
  // After the last field, rounding end up to the record's alignment must give sizeof, so nothing
  // but padding follows the last listed field.
  EXPECT_EQ(aligned(end, alignof(ProductionParameters)), sizeof(ProductionParameters));
}
