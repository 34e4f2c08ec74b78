// Reading one key of a parameters-file text.
#include "parameters/parameter_lookups.hpp"

#include <stdexcept>

#include "ovira/parameter_contract.hpp"
#include "parameters/key_matchers.hpp"

namespace ovira_atdb_runtime {

std::optional<double> convert_double(const std::string& text) {
  try {
    // std::stod converts the longest valid prefix, so "1.5e" gives 1.5, while a lone "-" throws
    // invalid_argument.
    return std::stod(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

bool key_present(std::string_view text, std::string_view key) {
  return match_key_colon(text, key).has_value();
}

std::string json_string(std::string_view text, std::string_view key, std::string fallback) {
  const auto value = match_string_value(text, key);
  // An unquoted or missing value silently gives the fallback.
  return value ? std::string(*value) : fallback;
}

double json_number(std::string_view text, std::string_view key, double fallback) {
  const auto run = match_number_value(text, key);
  if (!run) {
    return fallback;
  }
  return convert_double(std::string(*run)).value_or(fallback);
}

std::string checked_string(std::string_view text, std::string_view key, std::string fallback) {
  if (const auto value = match_string_value(text, key)) {
    return std::string(*value);
  }
  // A key with a colon but no double-quoted value, as in "mode": 5, is an error rather than the
  // fallback.
  if (key_present(text, key)) {
    throw std::runtime_error(std::string(key) + " is not a valid string OVIRA parameter");
  }
  return fallback;
}

double checked_number(std::string_view text, std::string_view key, double fallback) {
  // The fallback is validated like a value that was read, so a fallback outside the rule's range
  // throws too.
  double value = fallback;
  if (const auto run = match_number_value(text, key)) {
    const auto converted = convert_double(std::string(*run));
    if (!converted) {
      throw std::runtime_error(std::string(key) + " is not numeric");
    }
    value = *converted;
  } else if (key_present(text, key)) {
    throw std::runtime_error(std::string(key) + " is not a valid numeric OVIRA parameter");
  }
  const std::string name(key);
  // Keys without a stock rule return unchecked.
  if (const auto* rule = ovira_parameter_contract::find_rule(name.c_str())) {
    ovira_parameter_contract::validate_numeric(*rule, value);
  }
  return value;
}

}  // namespace ovira_atdb_runtime
