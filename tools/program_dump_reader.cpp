/*
 * Parses the JSON text of a program dump with nlohmann::json and rebuilds a ProgramStorage from
 * it, one named array after another, each element becoming one record appended in the dump's
 * order. Three helpers turn single fields back into C++ values: number accepts the dump's string
 * spellings of non-finite doubles, text_of undoes the byte escaping of labels, and integer reads a
 * field as the requested integer type. A missing key, or a value of the wrong JSON type, raises a
 * json::exception, which read_program_dump turns into one std::runtime_error saying the text is
 * not a program dump.
 */
#include "program_dump_reader.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ovira_tool {
namespace {

using nlohmann::json;

// Doubles of the dump: numbers, or "nan", "inf", "-inf".
double number(const json& object, const char* key) {
  // at throws json::out_of_range for a missing key, which read_program_dump then reports as not a
  // program dump.
  const json& value = object.at(key);
  if (value.is_number()) return value.get<double>();
  // A value that is neither number nor string makes get throw a json type error. A string other
  // than the three spellings throws std::runtime_error below, which read_program_dump passes on
  // unwrapped because it catches only json::exception.
  const std::string text = value.get<std::string>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  throw std::runtime_error(std::string("not a number in the dump: ") + key);
}

// The dump writes every byte from 0x7F up as \u00XX, which the parser turns
// into the UTF-8 of that code point; back to the one byte.
std::string text_of(const json& object, const char* key) {
  const std::string decoded = object.at(key).get<std::string>();
  std::string bytes;
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    const auto c = static_cast<unsigned char>(decoded[k]);
    // C2 and C3 are the only UTF-8 lead bytes of code points U+0080 to U+00FF, the range the
    // escapes produce above 0x7F. A lead byte at the very end of the text has no second byte and
    // is copied as it is. 0x7F itself decodes to one byte and passes through unchanged.
    if ((c == 0xC2 || c == 0xC3) && k + 1 < decoded.size()) {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(decoded[++k]) & 0x3F));
    } else {
      bytes += decoded[k];
    }
  }
  return bytes;
}

template <class T>
T integer(const json& object, const char* key) {
  // get<T> converts the JSON number to T; a missing key or a non-number value throws a
  // json::exception.
  return object.at(key).get<T>();
}

}  // namespace

ovira_atdb_runtime::ProgramStorage read_program_dump(const std::string& text) {
  // Every member not assigned below keeps its default-constructed state.
  ovira_atdb_runtime::ProgramStorage p;
  try {
    // parse throws json::parse_error on text that is not JSON; the catch below turns it into the
    // tool's error.
    const json dump = json::parse(text);
    p.name = dump.at("name").get<std::string>();
    // Records are appended in the order the dump lists them. No field is checked against another
    // record.
    for (const auto& o : dump.at("element_records")) {
      ovira_atdb_runtime::ElementRecord e;
      e.element_index = integer<int>(o, "element_index");
      e.z = integer<int>(o, "z");
      e.abundance = number(o, "abundance");
      e.row_count = integer<int>(o, "row_count");
      e.ion_count = integer<int>(o, "ion_count");
      e.record_count = integer<int>(o, "record_count");
      e.first_record = integer<int>(o, "first_record");
      p.element_records.push_back(e);
    }
    for (const auto& o : dump.at("program_records")) {
      ovira_atdb_runtime::ProgramRecord r;
      r.record = integer<std::int64_t>(o, "record");
      r.element_index = integer<int>(o, "element_index");
      p.program_records.push_back(r);
    }
    for (const auto& o : dump.at("terminal_levels")) {
      ovira_atdb_runtime::TerminalLevelRecord t;
      t.element_index = integer<int>(o, "element_index");
      t.ion_number = integer<int>(o, "ion_number");
      t.first_row = integer<int>(o, "first_row");
      t.level_count = integer<int>(o, "level_count");
      t.energy = number(o, "energy");
      t.weight = number(o, "weight");
      p.terminal_levels.push_back(t);
    }
    for (const auto& o : dump.at("leveltemp_levels")) {
      ovira_atdb_runtime::LeveltempLevelRecord l;
      l.element_index = integer<int>(o, "element_index");
      l.ion_number = integer<int>(o, "ion_number");
      l.level = integer<int>(o, "level");
      l.level_record = integer<std::int64_t>(o, "level_record");
      l.energy = number(o, "energy");
      l.weight = number(o, "weight");
      p.leveltemp_levels.push_back(l);
    }
    for (const auto& o : dump.at("row_metadata")) {
      ovira_run_state::CompactRowMetadataState m;
      m.element_index = integer<int>(o, "element_index");
      m.row = integer<int>(o, "row");
      m.ion_ordinal = integer<int>(o, "ion_ordinal");
      // Labels go through text_of because they may hold escaped bytes; the program name is read as
      // the parser's plain UTF-8.
      m.ion_label = text_of(o, "ion_label");
      m.level_label = text_of(o, "level_label");
      p.row_metadata.push_back(m);
    }
    for (const auto& o : dump.at("ion_level_identities")) {
      ovira_run_state::LevelIdentityState id;
      id.level_number = integer<int>(o, "level_number");
      id.z = integer<std::int16_t>(o, "z");
      id.energy = number(o, "energy");
      id.ion_label = text_of(o, "ion_label");
      id.level_label = text_of(o, "level_label");
      id.local_level = integer<std::int16_t>(o, "local_level");
      p.ion_level_identities.push_back(id);
    }
    for (const auto& o : dump.at("rate_identities")) {
      ovira_run_state::RateIdentityState r;
      r.record = integer<std::int64_t>(o, "record");
      r.z = integer<std::int16_t>(o, "z");
      r.ion_number = integer<std::int16_t>(o, "ion_number");
      r.data_type = integer<int>(o, "data_type");
      r.rate_type = integer<int>(o, "rate_type");
      r.lower_endpoint = integer<int>(o, "lower_endpoint");
      r.upper_endpoint = integer<int>(o, "upper_endpoint");
      p.rate_identities.push_back(r);
    }
    for (const auto& o : dump.at("line_identities")) {
      ovira_run_state::LineIdentityState l;
      l.wavelength = number(o, "wavelength");
      l.ion_label = text_of(o, "ion_label");
      l.lower_label = text_of(o, "lower_label");
      l.upper_label = text_of(o, "upper_label");
      l.primary_value = number(o, "primary_value");
      l.record = integer<std::int64_t>(o, "record");
      l.lower_level = integer<int>(o, "lower_level");
      l.upper_level = integer<int>(o, "upper_level");
      p.line_identities.push_back(l);
    }
    for (const auto& o : dump.at("record_continuum_identities")) {
      ovira_run_state::RrcIdentityState c;
      c.threshold_energy = number(o, "threshold_energy");
      c.ion_label = text_of(o, "ion_label");
      c.level_label = text_of(o, "level_label");
      c.local_level = integer<int>(o, "local_level");
      c.rate_type = integer<int>(o, "rate_type");
      c.record = integer<std::int64_t>(o, "record");
      p.record_continuum_identities.push_back(c);
    }
  } catch (const json::exception& e) {
    // The parser's own message is kept after the prefix, so the caller sees which key or value
    // failed.
    throw std::runtime_error(std::string("not a program dump: ") + e.what());
  }
  return p;
}

}  // namespace ovira_tool
