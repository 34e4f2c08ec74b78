// The keys of the program dump, in dump order, each bound to the member it
// holds: the one list that the dump writer and every dump reader walk. The
// dump's top level is the storage's list; each array of objects takes the
// list of its record type.
#pragma once

#include <tuple>
#include <type_traits>

#include "ovira/named_field.hpp"
#include "ovira/program_records.hpp"
#include "ovira/program_storage.hpp"
#include "ovira/identity_records.hpp"

namespace ovira_atdb_runtime {

// Record is a macro argument because one macro serves every overload below; # stringizes the
// member, so each dump key is the member's spelling, and renaming a member renames its key for the
// writer and every reader that walks these lists.
#define OVIRA_DUMP_FIELD(Record, member) named_field(#member, &Record::member)

// Overloads are told apart by an empty std::type_identity tag, which names the record type without
// building a record; a function cannot be overloaded on its return type alone, so the tag is what
// selects each list.
constexpr auto dump_fields(std::type_identity<ElementRecord>) {
  using R = ElementRecord;
  // Nine keys; their order here is the key order inside each object of this type in the dump, so
  // moving an entry changes the dump's bytes for writer and readers alike.
  return std::tuple{OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, z),
                    OVIRA_DUMP_FIELD(R, abundance),     OVIRA_DUMP_FIELD(R, row_count),
                    OVIRA_DUMP_FIELD(R, group_count),   OVIRA_DUMP_FIELD(R, ion_count),
                    OVIRA_DUMP_FIELD(R, last_row),      OVIRA_DUMP_FIELD(R, first_record),
                    OVIRA_DUMP_FIELD(R, record_count)};
}

constexpr auto dump_fields(std::type_identity<CompactRowRecord>) {
  using R = CompactRowRecord;
  return std::tuple{
      OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, row),         OVIRA_DUMP_FIELD(R, group),
      OVIRA_DUMP_FIELD(R, ion_ordinal),   OVIRA_DUMP_FIELD(R, charge),      OVIRA_DUMP_FIELD(R, first_row_flag),
      OVIRA_DUMP_FIELD(R, energy),        OVIRA_DUMP_FIELD(R, weight),      OVIRA_DUMP_FIELD(R, qn_first),
      OVIRA_DUMP_FIELD(R, qn_third),      OVIRA_DUMP_FIELD(R, level_number)};
}

constexpr auto dump_fields(std::type_identity<ProgramRecord>) {
  using R = ProgramRecord;
  // Entries name members, so this tuple's order, not the struct's declaration order, sets the key
  // order; the two may differ without any check noticing, and twenty-two keys make this the widest
  // record list but one.
  return std::tuple{
      OVIRA_DUMP_FIELD(R, program_key),   OVIRA_DUMP_FIELD(R, record),          OVIRA_DUMP_FIELD(R, next_in_element),
      OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, native_kind),     OVIRA_DUMP_FIELD(R, data_type),
      OVIRA_DUMP_FIELD(R, rate_type),     OVIRA_DUMP_FIELD(R, ion_ordinal),     OVIRA_DUMP_FIELD(R, ion_number),
      OVIRA_DUMP_FIELD(R, lower_row),     OVIRA_DUMP_FIELD(R, upper_row),       OVIRA_DUMP_FIELD(R, reals_offset),
      OVIRA_DUMP_FIELD(R, reals_length),  OVIRA_DUMP_FIELD(R, integers_offset), OVIRA_DUMP_FIELD(R, integers_length),
      OVIRA_DUMP_FIELD(R, factor),        OVIRA_DUMP_FIELD(R, energy),          OVIRA_DUMP_FIELD(R, atomic_mass),
      OVIRA_DUMP_FIELD(R, width),         OVIRA_DUMP_FIELD(R, line_index),      OVIRA_DUMP_FIELD(R, continuum_index),
      OVIRA_DUMP_FIELD(R, active)};
}

constexpr auto dump_fields(std::type_identity<TerminalLevelRecord>) {
  using R = TerminalLevelRecord;
  // TerminalLevelRecord and LeveltempLevelRecord below share their first two and last two keys and
  // differ only in the middle pair: first_row and level_count here, level and level_record there.
  return std::tuple{OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, ion_number), OVIRA_DUMP_FIELD(R, first_row),
                    OVIRA_DUMP_FIELD(R, level_count),   OVIRA_DUMP_FIELD(R, energy),     OVIRA_DUMP_FIELD(R, weight)};
}

constexpr auto dump_fields(std::type_identity<LeveltempLevelRecord>) {
  using R = LeveltempLevelRecord;
  return std::tuple{OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, ion_number), OVIRA_DUMP_FIELD(R, level),
                    OVIRA_DUMP_FIELD(R, level_record),  OVIRA_DUMP_FIELD(R, energy),     OVIRA_DUMP_FIELD(R, weight)};
}

// The identity records come from namespace ovira_run_state, so each tag names the type with that
// namespace; the overloads themselves stay in this namespace beside the others, where
// for_each_dump_field looks them up.
constexpr auto dump_fields(std::type_identity<ovira_run_state::LevelIdentityState>) {
  using R = ovira_run_state::LevelIdentityState;
  return std::tuple{OVIRA_DUMP_FIELD(R, level_number), OVIRA_DUMP_FIELD(R, z),     OVIRA_DUMP_FIELD(R, energy),
                    OVIRA_DUMP_FIELD(R, ion_label),    OVIRA_DUMP_FIELD(R, key_z), OVIRA_DUMP_FIELD(R, level_label),
                    OVIRA_DUMP_FIELD(R, local_level)};
}

constexpr auto dump_fields(std::type_identity<ovira_run_state::RateIdentityState>) {
  using R = ovira_run_state::RateIdentityState;
  // Eight keys, with record first here, while RrcIdentityState below lists record last; each list
  // keeps its own order and neither follows the other.
  return std::tuple{OVIRA_DUMP_FIELD(R, record),         OVIRA_DUMP_FIELD(R, z),
                    OVIRA_DUMP_FIELD(R, ion_number),     OVIRA_DUMP_FIELD(R, level_count),
                    OVIRA_DUMP_FIELD(R, data_type),      OVIRA_DUMP_FIELD(R, rate_type),
                    OVIRA_DUMP_FIELD(R, lower_endpoint), OVIRA_DUMP_FIELD(R, upper_endpoint)};
}

constexpr auto dump_fields(std::type_identity<ovira_run_state::LineIdentityState>) {
  using R = ovira_run_state::LineIdentityState;
  // Twenty-six keys: twelve single values through record, then fourteen lower/upper pairs, lower
  // first, so each pair sits side by side in the dump rather than all lower members followed by
  // all upper ones.
  return std::tuple{OVIRA_DUMP_FIELD(R, line_number),      OVIRA_DUMP_FIELD(R, wavelength),
                    OVIRA_DUMP_FIELD(R, ion_label),        OVIRA_DUMP_FIELD(R, lower_label),
                    OVIRA_DUMP_FIELD(R, upper_label),      OVIRA_DUMP_FIELD(R, rate_type),
                    OVIRA_DUMP_FIELD(R, data_type),        OVIRA_DUMP_FIELD(R, atomic_mass),
                    OVIRA_DUMP_FIELD(R, primary_value),    OVIRA_DUMP_FIELD(R, reserved_value),
                    OVIRA_DUMP_FIELD(R, binemis_value),    OVIRA_DUMP_FIELD(R, record),
                    OVIRA_DUMP_FIELD(R, lower_level),      OVIRA_DUMP_FIELD(R, upper_level),
                    OVIRA_DUMP_FIELD(R, lower_energy),     OVIRA_DUMP_FIELD(R, upper_energy),
                    OVIRA_DUMP_FIELD(R, lower_weight),     OVIRA_DUMP_FIELD(R, upper_weight),
                    OVIRA_DUMP_FIELD(R, lower_extra_real), OVIRA_DUMP_FIELD(R, upper_extra_real),
                    OVIRA_DUMP_FIELD(R, lower_qn_first),   OVIRA_DUMP_FIELD(R, upper_qn_first),
                    OVIRA_DUMP_FIELD(R, lower_qn_second),  OVIRA_DUMP_FIELD(R, upper_qn_second),
                    OVIRA_DUMP_FIELD(R, lower_qn_third),   OVIRA_DUMP_FIELD(R, upper_qn_third)};
}

constexpr auto dump_fields(std::type_identity<ovira_run_state::RrcIdentityState>) {
  using R = ovira_run_state::RrcIdentityState;
  // Ten keys; continuum_number leads, as line_number leads the line list above and level_number
  // the level list.
  return std::tuple{OVIRA_DUMP_FIELD(R, continuum_number), OVIRA_DUMP_FIELD(R, level_number),
                    OVIRA_DUMP_FIELD(R, threshold_energy), OVIRA_DUMP_FIELD(R, ion_label),
                    OVIRA_DUMP_FIELD(R, level_label),      OVIRA_DUMP_FIELD(R, continuum_kind),
                    OVIRA_DUMP_FIELD(R, local_level),      OVIRA_DUMP_FIELD(R, target_level),
                    OVIRA_DUMP_FIELD(R, rate_type),        OVIRA_DUMP_FIELD(R, record)};
}

constexpr auto dump_fields(std::type_identity<ElementSummary>) {
  using R = ElementSummary;
  // Six keys; it shares element_index, z, abundance, row_count and ion_count with ElementRecord,
  // but carries row_offset where that record has group_count, last_row, first_record and
  // record_count.
  return std::tuple{OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, z),         OVIRA_DUMP_FIELD(R, abundance),
                    OVIRA_DUMP_FIELD(R, row_offset),    OVIRA_DUMP_FIELD(R, row_count), OVIRA_DUMP_FIELD(R, ion_count)};
}

constexpr auto dump_fields(std::type_identity<ovira_run_state::CompactRowMetadataState>) {
  using R = ovira_run_state::CompactRowMetadataState;
  // Twelve keys; it repeats CompactRowRecord's list in the same order except that first_row_flag
  // is absent and ion_label and level_label are appended, so a change to one of the two lists is
  // not carried to the other.
  return std::tuple{
      OVIRA_DUMP_FIELD(R, element_index), OVIRA_DUMP_FIELD(R, row),       OVIRA_DUMP_FIELD(R, group),
      OVIRA_DUMP_FIELD(R, ion_ordinal),   OVIRA_DUMP_FIELD(R, charge),    OVIRA_DUMP_FIELD(R, energy),
      OVIRA_DUMP_FIELD(R, weight),        OVIRA_DUMP_FIELD(R, qn_first),  OVIRA_DUMP_FIELD(R, qn_third),
      OVIRA_DUMP_FIELD(R, level_number),  OVIRA_DUMP_FIELD(R, ion_label), OVIRA_DUMP_FIELD(R, level_label)};
}

// The dump's top level.
constexpr auto dump_fields(std::type_identity<ProgramStorage>) {
  using R = ProgramStorage;
  // Twenty-three keys: name and four counts first, then unsupported_types and the arrays, with the
  // identity arrays after reals and integers; only a member listed here reaches the dump, so a
  // member added to ProgramStorage stays out of the dump and of every reader until it gets an
  // entry.
  return std::tuple{OVIRA_DUMP_FIELD(R, name),
                    OVIRA_DUMP_FIELD(R, structure_record_count),
                    OVIRA_DUMP_FIELD(R, unsupported_type_count),
                    OVIRA_DUMP_FIELD(R, database_line_count),
                    OVIRA_DUMP_FIELD(R, database_continuum_count),
                    OVIRA_DUMP_FIELD(R, unsupported_types),
                    OVIRA_DUMP_FIELD(R, element_records),
                    OVIRA_DUMP_FIELD(R, compact_rows),
                    OVIRA_DUMP_FIELD(R, program_records),
                    OVIRA_DUMP_FIELD(R, terminal_levels),
                    OVIRA_DUMP_FIELD(R, leveltemp_levels),
                    OVIRA_DUMP_FIELD(R, reals),
                    OVIRA_DUMP_FIELD(R, integers),
                    OVIRA_DUMP_FIELD(R, row_level_identities),
                    OVIRA_DUMP_FIELD(R, ion_level_identities),
                    OVIRA_DUMP_FIELD(R, rate_identities),
                    OVIRA_DUMP_FIELD(R, line_identities),
                    OVIRA_DUMP_FIELD(R, record_continuum_identities),
                    OVIRA_DUMP_FIELD(R, continuum_identities),
                    OVIRA_DUMP_FIELD(R, element_summaries),
                    OVIRA_DUMP_FIELD(R, row_metadata),
                    OVIRA_DUMP_FIELD(R, row_level_sets),
                    OVIRA_DUMP_FIELD(R, row_level_terminal_flags)};
}

#undef OVIRA_DUMP_FIELD

// Calls visit(field) for every field of Record, in dump order.
template <class Record, class Visit>
constexpr void for_each_dump_field(Visit&& visit) {
  // The tag object picks Record's overload at compile time and the resulting tuple goes to
  // for_each_named_field with the visitor; a Record with no dump_fields overload above is a
  // compile error rather than an empty walk.
  for_each_named_field(dump_fields(std::type_identity<Record>{}), visit);
}

}  // namespace ovira_atdb_runtime
