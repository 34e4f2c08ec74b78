#include "lowering_failure.hpp"

#include <exception>
#include <regex>

#include "element_symbols.hpp"
#include "ovira/atdb_survey.hpp"
#include "ovira/lowering.hpp"
#include "ovira/production_parameters.hpp"

namespace ovira_tool {
namespace {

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
const ovira_atdb_runtime::AtdbIonSurvey* ion_of_message(const ovira_atdb_runtime::AtdbElementSurvey& element,
                                                        const std::string& message) {
  static const std::regex kRecord("record (\\d{1,18})");
  std::smatch match;
  if (!std::regex_search(message, match, kRecord)) return nullptr;
  const long long record = std::stoll(match[1].str());
  for (const auto& ion : element.ion_blocks) {
    if (ion.first_record <= record && record <= ion.last_record) return &ion;
  }
  return nullptr;
}

}  // namespace

std::string lowering_failure_place(const std::filesystem::path& atdb, const std::map<int, double>& abundances,
                                   const std::string& message) {
  ovira_atdb_runtime::AtdbSurvey survey;
  try {
    survey = ovira_atdb_runtime::survey_atdb(atdb);
  } catch (const std::exception&) {
    return {};
  }
  for (const auto& element : survey.elements) {
    const auto abundance = abundances.find(element.z);
    if (abundance == abundances.end() || !(abundance->second > 0.0)) continue;
    if (failure_alone(atdb, element.z, abundance->second) != message) continue;
    const auto* ion = ion_of_message(element, message);
    return (ion ? ion_name(element.z, ion->tag) : std::string(element_symbol(element.z))) + ": ";
  }
  return {};
}

}  // namespace ovira_tool
