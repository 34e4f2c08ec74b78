/*
 * Turns runtime structures into JSON text for a host: production parameters, an atdb survey, the
 * layout of ProgramStorage's dumped members, the grid variable catalogue and the parameter rules,
 * plus raw byte views of program arrays. JsonObject gathers members into one string, and helpers
 * render scalars, lists and records. The field walkers for_each_named_field, for_each_survey_field
 * and for_each_dump_field decide which members appear and in what order. The three catalogue texts
 * are built once on first use and kept in function-local statics. program_array_bytes walks the
 * same dump fields as the layout and matches them by name.
 */
#include "json/contents_json.hpp"

#include <bit>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "ovira/atdb_survey_fields.hpp"
#include "ovira/grid_variables.hpp"
#include "ovira/parameter_contract.hpp"
#include "ovira/production_parameter_fields.hpp"
#include "json/json_values.hpp"
#include "ovira/program_dump_fields.hpp"

namespace ovira_atdb_runtime {
namespace {

// A double as the dump writes it, with ".0" after an integral value so that
// a JSON reader keeps it a floating-point number.
std::string json_real(double value) {
  std::string text = json_double(value);
  // An integral text such as "3" becomes "3.0". Text that already holds a point, an exponent or a
  // quote is left as it is.
  if (text.find_first_of(".e\"") == std::string::npos) text += ".0";
  return text;
}

// A scalar as JSON: true/false, a real, an integer or a string literal (a
// path's text).
template <class T>
std::string json_scalar(const T& v) {
  // Paths are tested first and written as their string text.
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return json_string_literal(v.string());
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return json_real(v);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else {
    return json_string_literal(v);
  }
}

// Members of one JSON object, written in the order they are added.
class JsonObject {
 public:
  JsonObject& raw(std::string_view key, std::string_view json) {
    // A size of 1 means only the opening brace is present, so the first member gets no leading
    // comma.
    text_ += text_.size() == 1 ? "\"" : ",\"";
    text_ += key;
    text_ += "\":";
    text_ += json;
    return *this;
  }
  template <class T>
  JsonObject& value(std::string_view key, const T& v) {
    return raw(key, json_scalar(v));
  }
  std::string close() { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

template <class Item, class Write>
std::string json_array(const std::vector<Item>& items, Write write) {
  std::string text = "[";
  // Same first-item test as JsonObject: a size of 1 means only "[" so far.
  for (const Item& item : items) text += (text.size() == 1 ? "" : ",") + write(item);
  return text + "]";
}

void parameter_values(const ProductionParameters& p, JsonObject& o) {
  // Each field descriptor supplies a name and a member pointer, so members appear in descriptor
  // order.
  for_each_named_field(production_parameter_fields(), [&](const auto& field) { o.value(field.name, p.*field.member); });
}

// Declared ahead because survey_object and survey_value call each other for nested records.
template <class T>
std::string survey_value(const T& v);

template <class Record>
std::string survey_object(const Record& record) {
  JsonObject object;
  for_each_survey_field<Record>([&](const auto& field) { object.raw(field.name, survey_value(record.*field.member)); });
  return object.close();
}

// A survey member as JSON: records as objects, an absent value as null, a
// map as an object keyed by the decimal key, a vector as an array.
template <class T>
std::string survey_value(const T& v) {
  // Strings come first because std::string also has value_type and would otherwise become an array
  // of characters.
  if constexpr (std::is_same_v<T, std::filesystem::path> || std::is_same_v<T, std::string>) {
    return json_scalar(v);
  } else if constexpr (requires { v.has_value(); }) {
    // An absent optional gives null; a present one recurses on its value.
    return v ? survey_value(*v) : "null";
  } else if constexpr (requires { typename T::mapped_type; }) {
    JsonObject object;
    for (const auto& [key, value] : v) object.raw(std::to_string(key), survey_value(value));
    return object.close();
  } else if constexpr (requires { typename T::value_type; }) {
    return json_array(v, [](const auto& item) { return survey_value(item); });
  } else if constexpr (requires { survey_fields(std::type_identity<T>{}); }) {
    return survey_object(v);
  } else {
    return json_scalar(v);
  }
}

template <class T>
constexpr std::string_view type_code() {
  if constexpr (std::is_same_v<T, double>) {
    return "f8";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "str";
  } else {
    static_assert(std::is_integral_v<T>);
    // Picks the code by size. bit_width(sizeof) is 1, 2, 3 or 4 for sizes 1, 2, 4 or 8, giving
    // offsets 0, 2, 4 or 6. A 4-byte signed type gives "i4", and an 8-byte unsigned type gives
    // "u8".
    return std::is_signed_v<T> ? std::string_view("i1i2i4i8").substr(2 * std::bit_width(sizeof(T)) - 2, 2)
                               : std::string_view("u1u2u4u8").substr(2 * std::bit_width(sizeof(T)) - 2, 2);
  }
}

template <class Record>
constexpr bool kCopyable = kPlainRecord<Record>;

template <class Record>
std::string record_layout() {
  // A value-initialised sample provides member addresses; each address's distance from the start
  // is that field's byte offset.
  const Record sample{};
  const auto* base = reinterpret_cast<const char*>(&sample);
  std::string fields = "[";
  for_each_dump_field<Record>([&](const auto& field) {
    const auto offset = reinterpret_cast<const char*>(&(sample.*field.member)) - base;
    using Value = std::remove_cvref_t<decltype(sample.*field.member)>;
    // Each field becomes [name, type code, offset], for example ["x","f8",8].
    fields += (fields.size() == 1 ? "[" : ",[") + json_string_literal(field.name) + ",\"" +
              std::string(type_code<Value>()) + "\"," + std::to_string(offset) + "]";
  });
  // Result shape: {"copyable":…,"itemsize":sizeof(Record),"fields":[…]}.
  return JsonObject()
      .value("copyable", kCopyable<Record>)
      .value("itemsize", sizeof(Record))
      .raw("fields", fields + "]")
      .close();
}

// Only the std::vector specialisation is defined, so a requires-check on VectorOf<T>::type tells
// vectors apart from everything else.
template <class T>
struct VectorOf;
template <class T>
struct VectorOf<std::vector<T>> {
  using type = T;
};

template <class Member>
std::string member_layout() {
  // Strings and integers map to their own code. Every other member is taken to be a vector.
  if constexpr (std::is_same_v<Member, std::string> || std::is_integral_v<Member>) {
    return json_string_literal(type_code<Member>());
  } else {
    using Item = typename VectorOf<Member>::type;
    if constexpr (std::is_class_v<Item> && !std::is_same_v<Item, std::string>) {
      // A vector of vectors is written as "list:" plus the inner code, for example "list:i4".
      if constexpr (requires { typename VectorOf<Item>::type; }) {
        return json_string_literal("list:" + std::string(type_code<typename VectorOf<Item>::type>()));
      } else {
        // A vector of records gets the record's full layout object.
        return record_layout<Item>();
      }
    } else {
      // A vector of plain items gets its item code, so a vector of double gives "f8".
      return json_string_literal(type_code<Item>());
    }
  }
}

std::string build_program_layout() {
  JsonObject layout;
  // Default-constructed only so that decltype can name each member's type.
  const ProgramStorage sample;
  for_each_dump_field<ProgramStorage>([&](const auto& field) {
    layout.raw(field.name, member_layout<std::remove_cvref_t<decltype(sample.*field.member)>>());
  });
  return layout.close();
}

std::string grid_variable_json(const GridVariable& variable) {
  // The zone dimension always comes first, followed by the variable's own dimension when it has
  // one.
  std::string dimensions = "[" + json_string_literal(kZoneDimension);
  if (!variable.dimension.empty()) dimensions += "," + json_string_literal(variable.dimension);
  JsonObject object;
  object.value("name", variable.name).raw("dimensions", dimensions + "]").value("units", variable.units);
  return object.value("long_name", variable.long_name).value("parameter", variable.parameter).close();
}

// Unlike json_array, this accepts any iterable, such as the catalogue arrays.
template <class Items, class Write>
std::string json_list(const Items& items, Write write) {
  std::string text = "[";
  for (const auto& item : items) text += (text.size() == 1 ? "" : ",") + write(item);
  return text + "]";
}

std::string build_grid_variables() {
  JsonObject object;
  object.value("version", 1).value("conventions", kGridConventions).value("zone_dimension", kZoneDimension);
  object.value("row_dimension", kRowDimension).raw("variables", json_list(kGridVariables, grid_variable_json));
  object.value("zone_inputs", kGridZoneInputs).raw("populations", grid_variable_json(kGridPopulations));
  object.raw("abundance", grid_variable_json(kGridAbundance));
  object.raw("index_dimensions", json_list(kGridIndexDimensions, [](const GridIndexDimension& dimension) {
    JsonObject entry;
    entry.value("name", dimension.name).value("field", dimension.field).value("size", dimension.size);
    return entry.value("long_name", dimension.long_name).close();
  }));
  return object
      .raw("row_coordinates", json_list(kGridRowCoordinates,
                                        [](const GridRowCoordinate& coordinate) {
                                          JsonObject entry;
                                          entry.value("name", coordinate.name).value("units", coordinate.units);
                                          return entry.value("long_name", coordinate.long_name).close();
                                        }))
      .close();
}

// An absent bound is written as null.
std::string json_limit(bool present, double value) { return present ? json_real(value) : "null"; }

std::string build_parameter_rules() {
  using ovira_parameter_contract::RuleKind;
  return json_list(ovira_parameter_contract::kRules, [](const ovira_parameter_contract::Rule& rule) {
    // Any kind other than Real or Integer is written as "string".
    const char* kind = rule.kind == RuleKind::Real ? "real" : rule.kind == RuleKind::Integer ? "integer" : "string";
    JsonObject entry;
    entry.value("name", std::string_view(rule.name)).value("kind", std::string_view(kind));
    entry.value("default", std::string_view(rule.default_text)).raw("min", json_limit(rule.has_min, rule.min));
    return entry.raw("max", json_limit(rule.has_max, rule.max)).close();
  });
}

template <class Item>
std::string_view bytes_of(const std::vector<Item>& items) {
  // A view over the vector's storage, valid only while that vector lives and is not resized.
  return {reinterpret_cast<const char*>(items.data()), items.size() * sizeof(Item)};
}

}  // namespace

std::string parameters_json(const ProductionParameters& parameters) {
  JsonObject object;
  parameter_values(parameters, object);
  JsonObject abundances;
  // Abundance keys become decimal strings, so z = 26 gives "26".
  for (const auto& [z, value] : parameters.physical_abundances) abundances.value(std::to_string(z), value);
  return object.raw("physical_abundances", abundances.close()).close();
}

std::string survey_json(const AtdbSurvey& survey) { return survey_object(survey); }

const std::string& program_layout_json() {
  // Built on the first call; C++ initialises a function-local static once, even with concurrent
  // callers.
  static const std::string layout = build_program_layout();
  return layout;
}

const std::string& grid_variables_json() {
  static const std::string variables = build_grid_variables();
  return variables;
}

const std::string& parameter_rules_json() {
  static const std::string rules = build_parameter_rules();
  return rules;
}

std::string_view program_array_bytes(const ProgramStorage& storage, std::string_view name) {
  std::optional<std::string_view> bytes;
  for_each_dump_field<ProgramStorage>([&](const auto& field) {
    using Member = std::remove_cvref_t<decltype(storage.*field.member)>;
    // Only vector members whose items are arithmetic or copyable records are candidates; other
    // fields never match a name.
    if constexpr (requires { typename VectorOf<Member>::type; }) {
      using Item = typename VectorOf<Member>::type;
      if constexpr (std::is_arithmetic_v<Item> || (std::is_class_v<Item> && kCopyable<Item>)) {
        if (field.name == name) bytes = bytes_of(storage.*field.member);
      }
    }
  });
  // An unknown name and a non-copyable field both end here.
  if (!bytes) throw std::runtime_error("not a copyable program array: " + std::string(name));
  // The view points into storage and lasts only as long as storage does.
  return *bytes;
}

}  // namespace ovira_atdb_runtime
