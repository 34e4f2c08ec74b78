// The fields of a database survey under the keys of its JSON form (the
// tool's `describe --json`, the survey the library hands to Python), in
// that order. The ion blocks are not in the table: no JSON form lists them.
#pragma once

#include <tuple>
#include <type_traits>

#include "ovira/atdb_survey.hpp"
#include "ovira/named_field.hpp"

namespace ovira_atdb_runtime {

#define OVIRA_SURVEY_FIELD(Record, member) named_field(#member, &Record::member)

constexpr auto survey_fields(std::type_identity<AtdbTableSurvey>) {
  using R = AtdbTableSurvey;
  return std::tuple{OVIRA_SURVEY_FIELD(R, name),      OVIRA_SURVEY_FIELD(R, hdu),
                    OVIRA_SURVEY_FIELD(R, rows),      OVIRA_SURVEY_FIELD(R, variable_length),
                    OVIRA_SURVEY_FIELD(R, type_code), OVIRA_SURVEY_FIELD(R, repeat),
                    OVIRA_SURVEY_FIELD(R, width),     OVIRA_SURVEY_FIELD(R, element_count)};
}

// The tool writes the element's symbol ahead of these.
constexpr auto survey_fields(std::type_identity<AtdbElementSurvey>) {
  using R = AtdbElementSurvey;
  return std::tuple{OVIRA_SURVEY_FIELD(R, z),
                    OVIRA_SURVEY_FIELD(R, ions),
                    OVIRA_SURVEY_FIELD(R, levels),
                    OVIRA_SURVEY_FIELD(R, records),
                    OVIRA_SURVEY_FIELD(R, lines),
                    OVIRA_SURVEY_FIELD(R, continua),
                    OVIRA_SURVEY_FIELD(R, records_by_data_type),
                    OVIRA_SURVEY_FIELD(R, unsupported_data_types)};
}

// The path is written under "database"; an absent LENGTH keyword as null.
constexpr auto survey_fields(std::type_identity<AtdbSurvey>) {
  using R = AtdbSurvey;
  return std::tuple{named_field("database", &R::path),     OVIRA_SURVEY_FIELD(R, record_count),
                    OVIRA_SURVEY_FIELD(R, length_keyword), OVIRA_SURVEY_FIELD(R, element_records),
                    OVIRA_SURVEY_FIELD(R, tables),         OVIRA_SURVEY_FIELD(R, elements)};
}

#undef OVIRA_SURVEY_FIELD

// Calls visit(field) for every field of Record, in JSON order.
template <class Record, class Visit>
constexpr void for_each_survey_field(Visit&& visit) {
  for_each_named_field(survey_fields(std::type_identity<Record>{}), visit);
}

}  // namespace ovira_atdb_runtime
