// One active element's share of the program: its element, row, level and
// identity records and its lowered database records.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "assembly/record_slices.hpp"

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;
struct ProgramStorage;
struct Layout;
class BinemisIndex;
class BinemisDamping;

using IonOfRecord = std::unordered_map<std::int32_t, std::int32_t>;

// A rate-type-7 continuum of the database with the ion of its parent record.
struct ListedContinuum {
  std::int32_t number = 0;  // continuum number
  std::int32_t record = 0;
  std::int32_t ion = 0;
};

// Counters and indexes that run across the elements of one lowering.
struct AssemblyCursor {
  std::int32_t row_offset = 0;     // compact rows of the elements before
  double record_seconds = 0.0;     // time spent lowering records and their identities
  double task_seconds = 0.0;       // with a pool of threads: the element tasks' own time, summed
  // Set by the first element: the per-row and per-level storage vectors are
  // reserved for every level of the database (untouched room costs no
  // memory), and the listed continua are indexed by atomic number, in
  // continuum order, so the database's continua are scanned once per
  // lowering rather than once per element.
  bool prepared = false;
  std::unordered_map<std::int32_t, std::vector<ListedContinuum>> continua_by_z;
};

struct ElementInput {
  std::int32_t z = 0;
  std::int32_t element_index = 0;
  double abundance = 0.0;
  const std::vector<std::int32_t>* records = nullptr;  // ascending; null when none was collected
  RecordSlice slice;                                   // where its lowered records go
};

// The per-lowering answers from the binemis chain walks (line widths and
// binemis values), which may share one BinemisChains; both answer exactly as
// a fresh walk would.
struct ChainCaches {
  BinemisDamping& damping;
  BinemisIndex& binemis;
};

// What the first element does before its own work: indexes the listed
// continua by atomic number and reserves the per-row and per-level storage
// vectors. Leaves cursor.prepared set.
void prepare_assembly(const AtdbReader& reader, const Derived& derived, const IonOfRecord& ion_of_record,
                      AssemblyCursor& cursor, ProgramStorage& storage);

// Lays the element out and appends its element, row, level and listed
// continuum records to storage, advancing cursor.row_offset; prepares the
// cursor first unless it is prepared. Fails with
// "no executable records for active Z=" + Z, the level-table messages, and
// whatever the layout and the identity builders raise.
Layout lay_out_element(AtdbReader& reader, const Derived& derived, const ElementInput& element,
                       const IonOfRecord& ion_of_record, AssemblyCursor& cursor, ProgramStorage& storage);

// Lowers the element's records into element.slice of the per-record storage
// vectors, which must either end where the slice starts (the records are
// appended; their capacity should hold them) or reach past its end (the
// records are written in place; nothing outside the slice is touched, so
// elements with distinct slices may be lowered at the same time). Returns the
// seconds spent. Fails with whatever the record lowering and the
// identity builders raise.
double lower_element_records(const AtdbReader& reader, const Derived& derived, const Layout& layout,
                             const ElementInput& element, const IonOfRecord& ion_of_record, ChainCaches caches,
                             ProgramStorage& storage);

// Both in turn, the records appended.
void assemble_element(AtdbReader& reader, const Derived& derived, const ElementInput& element,
                      const IonOfRecord& ion_of_record, ChainCaches caches, AssemblyCursor& cursor,
                      ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
