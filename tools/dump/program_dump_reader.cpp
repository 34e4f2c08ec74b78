#include "program_dump_reader.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ovira/program_dump_fields.hpp"

namespace ovira_tool {
namespace {

using nlohmann::json;

// Doubles of the dump: numbers, or "nan", "inf", "-inf".
double number(const json& value, std::string_view key) {
  if (value.is_number()) return value.get<double>();
  const std::string text = value.get<std::string>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  throw std::runtime_error("not a number in the dump: " + std::string(key));
}

// The dump writes every byte from 0x7F up as \u00XX, which the parser turns
// into the UTF-8 of that code point; back to the one byte.
std::string bytes_of(const std::string& decoded) {
  std::string bytes;
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    const auto c = static_cast<unsigned char>(decoded[k]);
    if ((c == 0xC2 || c == 0xC3) && k + 1 < decoded.size()) {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(decoded[++k]) & 0x3F));
    } else {
      bytes += decoded[k];
    }
  }
  return bytes;
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class Record>
Record read_record(const json& object);

// One member of a dumped object into its field.
template <class T>
void get(const json& object, std::string_view key, T& field) {
  const json& value = object.at(std::string(key));
  if constexpr (std::is_floating_point_v<T>) {
    field = number(value, key);
  } else if constexpr (std::is_integral_v<T>) {
    field = value.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    field = bytes_of(value.get<std::string>());
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    for (const auto& v : value) field.push_back(number(v, key));
  } else if constexpr (IsVector<T>::value && std::is_class_v<typename T::value_type> &&
                       !IsVector<typename T::value_type>::value) {
    for (const auto& o : value) field.push_back(read_record<typename T::value_type>(o));
  } else {
    field = value.get<T>();
  }
}

// Every dump field of a Record from one dumped object.
template <class Record>
Record read_record(const json& object) {
  Record r{};
  ovira_atdb_runtime::for_each_dump_field<Record>([&](const auto& field) { get(object, field.name, r.*field.member); });
  return r;
}

}  // namespace

ovira_atdb_runtime::ProgramStorage read_program_dump(const std::string& text) {
  try {
    return read_record<ovira_atdb_runtime::ProgramStorage>(json::parse(text));
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("not a program dump: ") + e.what());
  }
}

}  // namespace ovira_tool
