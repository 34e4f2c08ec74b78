/*
 * Lays the elements' lowered records end to end: each element's slice starts where the previous
 * element's slice ends in every per-record vector, and its lengths come from record headers and
 * data-type shapes without lowering anything. place_element_records must run first, since
 * reserve_record_storage and the callers of size_record_storage read the last element's slice to
 * know the totals.
 */
#include "assembly/record_slices.hpp"

#include <stdexcept>

#include "assembly/element_assembly.hpp"
#include "lowering/data_types.hpp"
#include "memory/huge_pages.hpp"
#include "ovira/program_storage.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// A record whose payload cannot be read, or whose data type has no row,
// counts 0: its lowering fails.
LoweredLengths lengths_of(const AtdbReader& reader, int record) {
  const DataType* type = find_data_type(reader.header(record).data_type);
  if (type == nullptr) return {};
  // A payload whose lengths cannot be read throws runtime_error here; that record also gets zero
  // lengths, so placing never fails where lowering later will.
  try {
    return lowered_lengths(*type, reader.reals_view(record).size(), reader.ints_view(record).size());
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The slice of `records` that starts where `before` ends.
RecordSlice slice_after(const RecordSlice& before, const AtdbReader& reader, const Derived& derived,
                        const std::vector<std::int32_t>& records) {
  RecordSlice slice;
  // Example: a previous slice with first_real 100 and 40 reals puts this slice's first real at
  // 140; the other four offsets follow the same rule.
  slice.first_program = before.first_program + before.programs;
  slice.first_real = before.first_real + before.reals;
  slice.first_integer = before.first_integer + before.integers;
  slice.first_line = before.first_line + before.lines;
  slice.first_continuum = before.first_continuum + before.continua;
  slice.programs = records.size();
  for (const std::int32_t record : records) {
    const LoweredLengths lengths = lengths_of(reader, record);
    slice.reals += lengths.reals;
    slice.integers += lengths.integers;
    // A record counts toward lines or continua only when the derived tables give it a positive
    // index; 0 means it has none.
    slice.lines += derived.line_of(record) > 0 ? 1 : 0;
    slice.continua += derived.continuum_of(record) > 0 ? 1 : 0;
  }
  return slice;
}

}  // namespace

LoweredLengths lowered_lengths(const DataType& type, std::size_t own_reals, std::size_t own_integers) {
  return {type.shape.reals.of(own_reals), type.shape.ints.of(own_integers)};
}

void place_element_records(const AtdbReader& reader, const Derived& derived, std::vector<ElementInput>& elements) {
  // An element with a null record list gets an empty slice at the current end, which keeps later
  // offsets contiguous.
  static const std::vector<std::int32_t> kNone;
  RecordSlice before;
  for (ElementInput& element : elements) {
    element.slice = slice_after(before, reader, derived, element.records != nullptr ? *element.records : kNone);
    before = element.slice;
  }
}

void reserve_record_storage(const std::vector<ElementInput>& elements, ProgramStorage& storage) {
  if (elements.empty()) return;
  const RecordSlice& last = elements.back().slice;
  // Program records and rate identities are sized by the same count, as each lowered record takes
  // one of each.
  reserve_huge(storage.program_records, last.first_program + last.programs);
  reserve_huge(storage.rate_identities, last.first_program + last.programs);
  reserve_huge(storage.line_identities, last.first_line + last.lines);
  reserve_huge(storage.record_continuum_identities, last.first_continuum + last.continua);
  reserve_huge(storage.reals, last.first_real + last.reals);
  reserve_huge(storage.integers, last.first_integer + last.integers);
}

void size_record_storage(const RecordSlice& slice, ProgramStorage& storage) {
  storage.program_records.resize(slice.first_program + slice.programs);
  storage.rate_identities.resize(slice.first_program + slice.programs);
  storage.line_identities.resize(slice.first_line + slice.lines);
  storage.record_continuum_identities.resize(slice.first_continuum + slice.continua);
  storage.reals.resize(slice.first_real + slice.reals);
  storage.integers.resize(slice.first_integer + slice.integers);
}

}  // namespace ovira_atdb_runtime
