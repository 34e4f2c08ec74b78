/*
 * Prints a JsonValue compactly on one line, either with nlohmann's own dump or with a walker that
 * rewrites only floating-point numbers in their shortest round-trip text.
 */
#include "json_output.hpp"

#include <charconv>
#include <cmath>

namespace ovira_tool {
namespace {

std::string dump(const JsonValue& value) {
  // Indent -1 means no whitespace at all, and the replace handler prints bytes that are not UTF-8
  // as U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

void append_shortest(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    char text[32];
    // to_chars without a precision gives the shortest text that reads back exactly, and 32
    // characters holds any double.
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
  }
}

// Containers are walked here so that their floating-point members can print
// in the shortest form; every other value prints as nlohmann prints it.
void append_shortest(std::string& out, const JsonValue& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      // Keys go through dump so that quotes and control characters are escaped.
      out += dump(JsonValue(key));
      out += ':';
      append_shortest(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_shortest(out, element);
    }
    out += ']';
  } else if (value.is_number_float()) {
    append_shortest(out, value.get<double>());
  } else {
    out += dump(value);
  }
}

}  // namespace

std::string json_line(const JsonValue& value, JsonNumbers numbers) {
  if (numbers == JsonNumbers::standard) return dump(value) + "\n";
  std::string out;
  append_shortest(out, value);
  return out + "\n";
}

}  // namespace ovira_tool
