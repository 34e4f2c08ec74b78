/*
 * Builds CLI11 validators for numeric options. Each one returns an empty string to accept a value,
 * and otherwise a message that names what is wanted followed by the text given. Whole numbers go
 * through std::from_chars and an inclusive range, and doubles go through parse_double and then a
 * predicate.
 */
#include "option_checks.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace ovira_tool {
namespace {

// `text` as a double, or the reason it is none: "not a number" or, beyond
// the range of a double (1e400, 1e-400), "out of range".
std::variant<double, const char*> parse_double(const std::string& text) {
  try {
    std::size_t used = 0;
    // std::stod skips leading blanks and stops at the first character it cannot use, so comparing
    // `used` with the size rejects "2.5x" and accepts "2.5".
    const double value = std::stod(text, &used);
    if (used != text.size()) return "not a number";
    return value;
  } catch (const std::out_of_range&) {
    // This handler must come before the std::exception one, since the first handler that matches
    // wins and that one would also catch std::out_of_range.
    return "out of range";
  } catch (const std::exception&) {
    return "not a number";
  }
}

// A check of a double that `accept` takes, with `wanted` naming it.
CLI::Validator double_check(bool (*accept)(double), std::string wanted, std::string name) {
  return CLI::Validator(
      [accept, wanted](std::string& text) -> std::string {
        const auto parsed = parse_double(text);
        if (const auto* reason = std::get_if<const char*>(&parsed)) return std::string(*reason) + ": " + text;
        if (!accept(std::get<double>(parsed))) return wanted + ": " + text;
        return {};
      },
      std::move(name));
}

}  // namespace

CLI::Validator whole_number_check(std::int64_t min, std::int64_t max) {
  const std::string wanted = "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, wanted](std::string& text) -> std::string {
        std::int64_t value = 0;
        // from_chars takes no '+' sign or blanks and fails on values beyond int64. With min 1 and
        // max 64, "65" gives "must be a whole number from 1 to 64: 65".
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool whole = result.ec == std::errc() && result.ptr == text.data() + text.size();
        return whole && min <= value && value <= max ? std::string() : wanted + ": " + text;
      },
      std::to_string(min) + ".." + std::to_string(max));
}

CLI::Validator positive_finite_check() {
  return double_check([](double value) { return std::isfinite(value) && value > 0.0; }, "must be finite and positive",
                      "POSITIVE");
}

CLI::Validator non_negative_finite_check() {
  // -0.0 compares equal to 0.0 and so passes, while NaN and infinities fail std::isfinite.
  return double_check([](double value) { return std::isfinite(value) && value >= 0.0; },
                      "must be finite and not negative", "NONNEGATIVE");
}

}  // namespace ovira_tool
