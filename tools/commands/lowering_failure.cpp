#include "lowering_failure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <regex>
#include <vector>

#include "element_symbols.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/atdb_tables.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/program_dump.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::AtdbColumnContents;
using ovira_atdb_runtime::AtdbElementSurvey;
using ovira_atdb_runtime::AtdbIonSurvey;

constexpr const char* kLeveltempMessage = "complete source LTE Type-13 leveltemp metadata missing";
constexpr int kLevelRateType = 13;

// The message of lowering element z alone; empty when it lowers.
std::string failure_alone(const std::filesystem::path& atdb, int z, double abundance) {
  ovira_atdb_runtime::ProductionParameters params;
  params.physical_abundances = {{z, abundance}};
  try {
    ovira_atdb_runtime::lower_atdb_in_memory(atdb, params);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The ion block of the element holding the first "record N" of the message.
const AtdbIonSurvey* ion_of_message(const AtdbElementSurvey& element, const std::string& message) {
  static const std::regex kRecord("record (\\d{1,18})");
  std::smatch match;
  if (!std::regex_search(message, match, kRecord)) return nullptr;
  const long long record = std::stoll(match[1].str());
  for (const auto& ion : element.ion_blocks) {
    if (ion.first_record <= record && record <= ion.last_record) return &ion;
  }
  return nullptr;
}

// The first active element that fails alone with `message`.
std::optional<AtdbElementSurvey> failing_element(const std::filesystem::path& atdb,
                                                 const std::map<int, double>& abundances, const std::string& message) {
  ovira_atdb_runtime::AtdbSurvey survey;
  try {
    survey = ovira_atdb_runtime::survey_atdb(atdb);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (auto& element : survey.elements) {
    const auto abundance = abundances.find(element.z);
    if (abundance == abundances.end() || !(abundance->second > 0.0)) continue;
    if (failure_alone(atdb, element.z, abundance->second) == message) return std::move(element);
  }
  return std::nullopt;
}

std::string place_of(const AtdbElementSurvey& element, const std::string& message) {
  const auto* ion = ion_of_message(element, message);
  return (ion ? ion_name(element.z, ion->tag) : std::string(element_symbol(element.z))) + ": ";
}

// Without the blanks that pad a label; its other bytes stay as they are.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// Column 1 of one of the database's tables as its packed vector.
class PackedColumn {
 public:
  explicit PackedColumn(const AtdbColumnContents& column) : column_(column) {}
  std::size_t size() const { return column_.integer ? column_.integers.size() : column_.reals.size(); }
  // Element `position` (1-based); nullopt outside the vector.
  std::optional<double> real(std::int64_t position) const {
    if (position < 1 || static_cast<std::uint64_t>(position) > size()) return std::nullopt;
    const auto k = static_cast<std::size_t>(position - 1);
    return column_.integer ? static_cast<double>(column_.integers[k]) : column_.reals[k];
  }
  std::optional<std::int64_t> integer(std::int64_t position) const {
    if (!column_.integer || position < 1 || static_cast<std::uint64_t>(position) > size()) return std::nullopt;
    return column_.integers[static_cast<std::size_t>(position - 1)];
  }

 private:
  const AtdbColumnContents& column_;
};

// One level record as the lowering's level tables read it.
struct LevelRecord {
  std::int64_t record = 0;
  double energy = 0.0;
  std::string label;
};

// Reads records through the four tables of a database, by their headers.
class RecordTables {
 public:
  explicit RecordTables(const std::vector<ovira_atdb_runtime::AtdbTableContents>& tables) {
    for (const char* name : {"POINTERS", "REALS", "INTEGERS", "CHARS"}) {
      const auto table = std::find_if(tables.begin(), tables.end(), [name](const auto& t) { return t.name == name; });
      if (table == tables.end() || table->columns.empty() || !table->columns.front().values_read) return;
      columns_.emplace_back(table->columns.front());
    }
  }
  bool readable() const { return columns_.size() == 4; }
  std::int64_t record_count() const { return static_cast<std::int64_t>(columns_[0].size() / 10); }
  std::int64_t header(std::int64_t record, int field) const {
    return columns_[0].integer(10 * (record - 1) + field + 1).value_or(0);
  }
  // A level record: its local level (second-to-last integer), first real and characters.
  std::optional<std::pair<std::int64_t, LevelRecord>> level(std::int64_t record) const {
    const std::int64_t reals = header(record, 4);
    const std::int64_t integers = header(record, 5);
    if (reals < 1 || integers < 2) return std::nullopt;
    const auto energy = columns_[1].real(header(record, 7));
    const auto local = columns_[2].integer(header(record, 8) + integers - 2);
    if (!energy || !local) return std::nullopt;
    LevelRecord level{record, *energy, {}};
    for (std::int64_t k = 0; k < header(record, 6); ++k) {
      const auto c = columns_[3].integer(header(record, 9) + k);
      if (!c) break;
      level.label += static_cast<char>(*c);
    }
    level.label = trimmed(level.label);
    return std::make_pair(static_cast<std::int64_t>(static_cast<std::int32_t>(*local)), level);
  }

 private:
  std::vector<PackedColumn> columns_;
};

// The first of the ion's levels 1 to its highest local level that has no
// record or an energy that is not finite, as " (ion level ...)".
std::string ion_level_fault(const RecordTables& tables, int z, const AtdbIonSurvey& ion) {
  std::map<std::int64_t, LevelRecord> levels;  // the later record of a local level wins
  for (std::int64_t r = ion.first_record + 1; r <= tables.record_count() && tables.header(r, 2) == kLevelRateType;
       ++r) {
    if (auto level = tables.level(r)) levels[level->first] = level->second;
  }
  const std::int64_t top = levels.empty() ? 0 : levels.rbegin()->first;
  const std::string name = ion_name(z, ion.tag);
  for (std::int64_t l = 1; l <= top; ++l) {
    const auto found = levels.find(l);
    if (found == levels.end()) return " (" + name + " level " + std::to_string(l) + ": no level record)";
    const LevelRecord& level = found->second;
    if (std::isfinite(level.energy)) continue;
    return " (" + name + " level " + std::to_string(l) +
           (level.label.empty() ? "" : " " + ovira_atdb_runtime::json_string_literal(level.label)) + ", record " +
           std::to_string(level.record) + ": energy " + format_double(level.energy) + ")";
  }
  return {};
}

}  // namespace

std::string explain_lowering_failure(const std::filesystem::path& atdb, const std::map<int, double>& abundances,
                                     const std::string& message) {
  const auto element = failing_element(atdb, abundances, message);
  if (!element) return message;
  return place_of(*element, message) + message + level_failure_detail(atdb, element->z, message);
}

std::string level_failure_detail(const std::filesystem::path& atdb, int z, const std::string& message) {
  if (message != kLeveltempMessage) return {};
  try {
    const auto survey = ovira_atdb_runtime::survey_atdb(atdb);
    const auto contents = ovira_atdb_runtime::read_atdb_tables(atdb);
    const RecordTables tables(contents);
    if (!tables.readable()) return {};
    for (const auto& element : survey.elements) {
      if (element.z != z) continue;
      for (const auto& ion : element.ion_blocks) {
        if (std::string fault = ion_level_fault(tables, z, ion); !fault.empty()) return fault;
      }
    }
  } catch (const std::exception&) {
    // The detail is a courtesy: a database it cannot read keeps the message alone.
  }
  return {};
}

}  // namespace ovira_tool
