// The stock parameter table and the numeric check against it.
#include "ovira/parameter_contract.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace ovira_parameter_contract {
namespace {

// Both limits are inclusive: validate_numeric rejects only values strictly below min or strictly
// above max.
constexpr Rule real(const char* name, const char* default_text, double min, double max) {
  return Rule{name, RuleKind::Real, default_text, true, min, true, max};
}
// The 0.0 limits of unbounded rules are never read, because has_min and has_max are false.
constexpr Rule real_unbounded(const char* name, const char* default_text) {
  return Rule{name, RuleKind::Real, default_text, false, 0.0, false, 0.0};
}
// Integer rules keep their limits as doubles, and the value is checked before the reader truncates
// it to 32 bits.
constexpr Rule integer(const char* name, const char* default_text, double min, double max) {
  return Rule{name, RuleKind::Integer, default_text, true, min, true, max};
}
constexpr Rule integer_unbounded(const char* name, const char* default_text) {
  return Rule{name, RuleKind::Integer, default_text, false, 0.0, false, 0.0};
}
constexpr Rule text(const char* name, const char* default_text) {
  return Rule{name, RuleKind::String, default_text, false, 0.0, false, 0.0};
}
// Each element abundance factor must lie in [0, 100]; the reader drops any element whose factor
// times table value is not positive.
constexpr Rule element(const char* name, const char* default_text) {
  return real(name, default_text, 0.0, 100.0);
}

}  // namespace

// find_rule scans this array in order, so a repeated name would shadow the later entry;
// default_text holds each default as text.
const Rule kRules[kRuleCount] = {
    real("cfrac", "0.0", 0.0, 1.0),
    real("temperature", "400.0", 0.0, 10000.0),
    integer("lcpres", "0", 0.0, 1.0),
    real("pressure", "0.03", 0.0, 1.0),
    real("density", "10000.0", 0.0, 1e21),
    text("spectrum", "pow"),
    text("spectrum_file", "spct.dat"),
    integer("spectun", "0", 0.0, 2.0),
    real_unbounded("trad", "-1.0"),
    real("rlrad38", "1e-06", 0.0, 1e10),
    real("column", "1e+17", 0.0, 1e25),
    real("rlogxi", "5.0", -10.0, 10.0),
    text("abundtbl", "odef"),
    // Element abundance factors, Z = 1 to 30; Li, Be and B are off by default.
    element("habund", "1.0"),
    element("heabund", "1.0"),
    element("liabund", "0.0"),
    element("beabund", "0.0"),
    element("babund", "0.0"),
    element("cabund", "1.0"),
    element("nabund", "1.0"),
    element("oabund", "1.0"),
    element("fabund", "1.0"),
    element("neabund", "1.0"),
    element("naabund", "1.0"),
    element("mgabund", "1.0"),
    element("alabund", "1.0"),
    element("siabund", "1.0"),
    element("pabund", "1.0"),
    element("sabund", "1.0"),
    element("clabund", "1.0"),
    element("arabund", "1.0"),
    element("kabund", "1.0"),
    element("caabund", "1.0"),
    element("scabund", "1.0"),
    element("tiabund", "1.0"),
    element("vabund", "1.0"),
    element("crabund", "1.0"),
    element("mnabund", "1.0"),
    element("feabund", "1.0"),
    element("coabund", "1.0"),
    element("niabund", "1.0"),
    element("cuabund", "1.0"),
    element("znabund", "1.0"),
    text("modelname", "OVIRA Default"),
    integer("nsteps", "3", 1.0, 1000.0),
    integer_unbounded("niter", "0"),
    integer("lwrite", "0", -1.0, 1.0),
    integer("lprint", "0", -1.0, 6.0),
    integer_unbounded("lstep", "0"),
    real("emult", "0.5", 1e-6, 1e6),
    real("taumax", "5.0", 1.0, 10000.0),
    real("xeemin", "0.1", 1e-6, 0.5),
    real("critf", "1e-07", 1e-24, 0.1),
    real("vturbi", "1.0", 0.0, 30000.0),
    real("radexp", "0.0", -3.0, 3.0),
    integer("ncn2", "9999", 999.0, 999999.0),
    integer("loopcontrol", "0", 0.0, 30000.0),
    integer("npass", "1", 1.0, 10000.0),
    text("mode", "ql"),
};

// Checks run in a fixed order (finiteness, integrality, minimum, maximum), and the first failure
// throws runtime_error naming the key. So nsteps = 0.5 reports "must be an integer" rather than
// the minimum.
void validate_numeric(const Rule& rule, double value) {
  const std::string name = rule.name;
  // NaN fails isnan, and both infinities have a magnitude above the largest double.
  if (std::isnan(value) || std::fabs(value) > std::numeric_limits<double>::max()) {
    throw std::runtime_error(name + " must be finite");
  }
  // 3.0 passes and 3.5 fails; only Integer rules check this.
  if (rule.kind == RuleKind::Integer && value != std::trunc(value)) {
    throw std::runtime_error(name + " must be an integer");
  }
  // The stock reader treats radexp below -99 as "unset" and skips its minimum.
  const bool radexp_unset = name == "radexp" && value < -99.0;
  // Because of the skip, radexp = -100 passes although the rule's minimum is -3, while -50 still
  // fails; the maximum applies either way.
  if (rule.has_min && !radexp_unset && value < rule.min) {
    throw std::runtime_error(name + " below stock OVIRA minimum");
  }
  if (rule.has_max && value > rule.max) {
    throw std::runtime_error(name + " above stock OVIRA maximum");
  }
}

// Uses an exact, case-sensitive strcmp over every rule. It returns null for a key without a rule,
// and checked_number then returns that value unchecked.
const Rule* find_rule(const char* key) {
  for (const Rule& rule : kRules) {
    if (std::strcmp(rule.name, key) == 0) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace ovira_parameter_contract
