#include "program_dump_reader.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

namespace ovira_tool {
namespace {

using nlohmann::json;

// Doubles of the dump: numbers, or "nan", "inf", "-inf".
double number(const json& value, const char* key) {
  if (value.is_number()) return value.get<double>();
  const std::string text = value.get<std::string>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  throw std::runtime_error(std::string("not a number in the dump: ") + key);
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

// One member of a dumped object into the field of the same name.
template <class T>
void get(const json& object, const char* key, T& field) {
  const json& value = object.at(key);
  if constexpr (std::is_floating_point_v<T>) {
    field = number(value, key);
  } else if constexpr (std::is_integral_v<T>) {
    field = value.get<T>();
  } else {
    field = bytes_of(value.get<std::string>());
  }
}

// Every object of the array `key`, each read by `read` into a new element.
template <class Record, class Read>
void read_array(const json& dump, const char* key, std::vector<Record>& out, Read read) {
  for (const auto& o : dump.at(key)) {
    Record r{};
    read(o, r);
    out.push_back(std::move(r));
  }
}

void read_level_identity(const json& o, ovira_run_state::LevelIdentityState& r) {
  get(o, "level_number", r.level_number);
  get(o, "z", r.z);
  get(o, "energy", r.energy);
  get(o, "ion_label", r.ion_label);
  get(o, "key_z", r.key_z);
  get(o, "level_label", r.level_label);
  get(o, "local_level", r.local_level);
}

void read_continuum_identity(const json& o, ovira_run_state::RrcIdentityState& r) {
  get(o, "continuum_number", r.continuum_number);
  get(o, "level_number", r.level_number);
  get(o, "threshold_energy", r.threshold_energy);
  get(o, "ion_label", r.ion_label);
  get(o, "level_label", r.level_label);
  get(o, "continuum_kind", r.continuum_kind);
  get(o, "local_level", r.local_level);
  get(o, "target_level", r.target_level);
  get(o, "rate_type", r.rate_type);
  get(o, "record", r.record);
}

void read_line_identity(const json& o, ovira_run_state::LineIdentityState& r) {
  get(o, "line_number", r.line_number);
  get(o, "wavelength", r.wavelength);
  get(o, "ion_label", r.ion_label);
  get(o, "lower_label", r.lower_label);
  get(o, "upper_label", r.upper_label);
  get(o, "rate_type", r.rate_type);
  get(o, "data_type", r.data_type);
  get(o, "atomic_mass", r.atomic_mass);
  get(o, "primary_value", r.primary_value);
  get(o, "reserved_value", r.reserved_value);
  get(o, "binemis_value", r.binemis_value);
  get(o, "record", r.record);
  get(o, "lower_level", r.lower_level);
  get(o, "upper_level", r.upper_level);
  get(o, "lower_energy", r.lower_energy);
  get(o, "upper_energy", r.upper_energy);
  get(o, "lower_weight", r.lower_weight);
  get(o, "upper_weight", r.upper_weight);
  get(o, "lower_extra_real", r.lower_extra_real);
  get(o, "upper_extra_real", r.upper_extra_real);
  get(o, "lower_qn_first", r.lower_qn_first);
  get(o, "upper_qn_first", r.upper_qn_first);
  get(o, "lower_qn_second", r.lower_qn_second);
  get(o, "upper_qn_second", r.upper_qn_second);
  get(o, "lower_qn_third", r.lower_qn_third);
  get(o, "upper_qn_third", r.upper_qn_third);
}

void read_program_record(const json& o, ovira_atdb_runtime::ProgramRecord& r) {
  get(o, "program_key", r.program_key);
  get(o, "record", r.record);
  get(o, "next_in_element", r.next_in_element);
  get(o, "element_index", r.element_index);
  get(o, "native_kind", r.native_kind);
  get(o, "data_type", r.data_type);
  get(o, "rate_type", r.rate_type);
  get(o, "ion_ordinal", r.ion_ordinal);
  get(o, "ion_number", r.ion_number);
  get(o, "lower_row", r.lower_row);
  get(o, "upper_row", r.upper_row);
  get(o, "reals_offset", r.reals_offset);
  get(o, "reals_length", r.reals_length);
  get(o, "integers_offset", r.integers_offset);
  get(o, "integers_length", r.integers_length);
  get(o, "factor", r.factor);
  get(o, "energy", r.energy);
  get(o, "atomic_mass", r.atomic_mass);
  get(o, "width", r.width);
  get(o, "line_index", r.line_index);
  get(o, "continuum_index", r.continuum_index);
  get(o, "active", r.active);
}

void read_records(const json& dump, ovira_atdb_runtime::ProgramStorage& p) {
  read_array(dump, "element_records", p.element_records, [](const json& o, ovira_atdb_runtime::ElementRecord& r) {
    get(o, "element_index", r.element_index);
    get(o, "z", r.z);
    get(o, "abundance", r.abundance);
    get(o, "row_count", r.row_count);
    get(o, "group_count", r.group_count);
    get(o, "ion_count", r.ion_count);
    get(o, "last_row", r.last_row);
    get(o, "first_record", r.first_record);
    get(o, "record_count", r.record_count);
  });
  read_array(dump, "compact_rows", p.compact_rows, [](const json& o, ovira_atdb_runtime::CompactRowRecord& r) {
    get(o, "element_index", r.element_index);
    get(o, "row", r.row);
    get(o, "group", r.group);
    get(o, "ion_ordinal", r.ion_ordinal);
    get(o, "charge", r.charge);
    get(o, "first_row_flag", r.first_row_flag);
    get(o, "energy", r.energy);
    get(o, "weight", r.weight);
    get(o, "qn_first", r.qn_first);
    get(o, "qn_third", r.qn_third);
    get(o, "level_number", r.level_number);
  });
  read_array(dump, "program_records", p.program_records, read_program_record);
  read_array(dump, "terminal_levels", p.terminal_levels, [](const json& o, ovira_atdb_runtime::TerminalLevelRecord& r) {
    get(o, "element_index", r.element_index);
    get(o, "ion_number", r.ion_number);
    get(o, "first_row", r.first_row);
    get(o, "level_count", r.level_count);
    get(o, "energy", r.energy);
    get(o, "weight", r.weight);
  });
  read_array(dump, "leveltemp_levels", p.leveltemp_levels,
             [](const json& o, ovira_atdb_runtime::LeveltempLevelRecord& r) {
               get(o, "element_index", r.element_index);
               get(o, "ion_number", r.ion_number);
               get(o, "level", r.level);
               get(o, "level_record", r.level_record);
               get(o, "energy", r.energy);
               get(o, "weight", r.weight);
             });
  for (const auto& v : dump.at("reals")) p.reals.push_back(number(v, "reals"));
  p.integers = dump.at("integers").get<std::vector<std::int64_t>>();
}

void read_identities(const json& dump, ovira_atdb_runtime::ProgramStorage& p) {
  read_array(dump, "row_level_identities", p.row_level_identities, read_level_identity);
  read_array(dump, "ion_level_identities", p.ion_level_identities, read_level_identity);
  read_array(dump, "rate_identities", p.rate_identities, [](const json& o, ovira_run_state::RateIdentityState& r) {
    get(o, "record", r.record);
    get(o, "z", r.z);
    get(o, "ion_number", r.ion_number);
    get(o, "level_count", r.level_count);
    get(o, "data_type", r.data_type);
    get(o, "rate_type", r.rate_type);
    get(o, "lower_endpoint", r.lower_endpoint);
    get(o, "upper_endpoint", r.upper_endpoint);
  });
  read_array(dump, "line_identities", p.line_identities, read_line_identity);
  read_array(dump, "record_continuum_identities", p.record_continuum_identities, read_continuum_identity);
  read_array(dump, "continuum_identities", p.continuum_identities, read_continuum_identity);
  read_array(dump, "element_summaries", p.element_summaries, [](const json& o, ovira_atdb_runtime::ElementSummary& r) {
    get(o, "element_index", r.element_index);
    get(o, "z", r.z);
    get(o, "abundance", r.abundance);
    get(o, "row_offset", r.row_offset);
    get(o, "row_count", r.row_count);
    get(o, "ion_count", r.ion_count);
  });
  read_array(dump, "row_metadata", p.row_metadata, [](const json& o, ovira_run_state::CompactRowMetadataState& r) {
    get(o, "element_index", r.element_index);
    get(o, "row", r.row);
    get(o, "group", r.group);
    get(o, "ion_ordinal", r.ion_ordinal);
    get(o, "charge", r.charge);
    get(o, "energy", r.energy);
    get(o, "weight", r.weight);
    get(o, "qn_first", r.qn_first);
    get(o, "qn_third", r.qn_third);
    get(o, "level_number", r.level_number);
    get(o, "ion_label", r.ion_label);
    get(o, "level_label", r.level_label);
  });
  p.row_level_sets = dump.at("row_level_sets").get<std::vector<std::vector<std::int32_t>>>();
  p.row_level_terminal_flags = dump.at("row_level_terminal_flags").get<std::vector<std::vector<std::uint8_t>>>();
}

}  // namespace

ovira_atdb_runtime::ProgramStorage read_program_dump(const std::string& text) {
  ovira_atdb_runtime::ProgramStorage p;
  try {
    const json dump = json::parse(text);
    get(dump, "name", p.name);
    get(dump, "structure_record_count", p.structure_record_count);
    get(dump, "unsupported_type_count", p.unsupported_type_count);
    get(dump, "database_line_count", p.database_line_count);
    get(dump, "database_continuum_count", p.database_continuum_count);
    p.unsupported_types = dump.at("unsupported_types").get<std::vector<std::int32_t>>();
    read_records(dump, p);
    read_identities(dump, p);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("not a program dump: ") + e.what());
  }
  return p;
}

}  // namespace ovira_tool
