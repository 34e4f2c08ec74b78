// Exact room for each element's lowered records in the per-record storage
// vectors (program records, rate, line and record-continuum identities, reals
// and integers), counted from the record headers and the data types' lowered
// shapes before any record is lowered. Elements follow each other in element
// order, so every element can write its records straight into their final
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;
struct DataType;
struct Derived;
struct ElementInput;
struct ProgramStorage;

struct RecordSlice {
  std::size_t first_program = 0;  // also the first rate identity
  std::size_t programs = 0;
  std::size_t first_real = 0;
  std::size_t reals = 0;
  std::size_t first_integer = 0;
  std::size_t integers = 0;
  std::size_t first_line = 0;
  std::size_t lines = 0;
  std::size_t first_continuum = 0;
  std::size_t continua = 0;
};

// The lengths of a record's lowered reals and integers, from the lengths of
// its payload and its data type's row. Exact for every record whose lowering
// succeeds.
struct LoweredLengths {
  std::size_t reals = 0;
  std::size_t integers = 0;

  bool operator==(const LoweredLengths&) const = default;
};
LoweredLengths lowered_lengths(const DataType& type, std::size_t own_reals, std::size_t own_integers);

// Sets each element's slice, the elements in the given order, the first at 0.
void place_element_records(const AtdbReader& reader, const Derived& derived, std::vector<ElementInput>& elements);

// Reserves the per-record storage vectors for every element's slice: growing
// them up to any slice's end later never relocates them. Reserved room is
// not touched until it is used.
void reserve_record_storage(const std::vector<ElementInput>& elements, ProgramStorage& storage);

// Grows (or shrinks) the per-record storage vectors to end where `slice` ends.
void size_record_storage(const RecordSlice& slice, ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
