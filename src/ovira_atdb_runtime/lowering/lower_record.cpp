// lower_record: the common checks, the lowering its data type's row names,
// and the finish that fills the program record.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "layout/layout.hpp"
#include "lowering/data_types.hpp"
#include "lowering/lower_record.hpp"
#include "lowering/binemis_damping.hpp"
#include "lowering/lowering_frame.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

namespace {

// A demand with no failure text checks nothing. Otherwise the text goes to require, which throws
// "Type-<T> record <R> <text>" when the record's integer and real counts do not meet the demand.
void require_demand(const LoweringFrame& f, const PayloadMinimum& demand) {
  if (demand.failure == nullptr) return;
  f.require(demand.met_by(f.int_count(), f.real_count()), demand.failure);
}

// Maps a data type's generic rule onto the frame's endpoint rules. as_given and swapped go through
// assign_endpoints, so a non-positive index makes the record inert. ascending and descending order
// the pair by source_endpoint_energy. bound_to_top joins i[n-2] to level nlev. none leaves the
// frame as constructed: rows 0, active 1, payload copied unchanged.
void lower_generic(Generic generic, LoweringFrame& f) {
  switch (generic) {
    case Generic::inert:
      f.make_inert();
      break;
    case Generic::as_given:
      f.assign_endpoints(f.i(0), f.i(1));
      break;
    case Generic::swapped:
      f.assign_endpoints(f.i(1), f.i(0));
      break;
    case Generic::ascending:
      f.assign_ascending(f.i(0), f.i(1));
      break;
    case Generic::descending:
      f.assign_descending(f.i(0), f.i(1));
      break;
    case Generic::bound_to_top:
      f.assign_endpoints(f.i_end(2), f.nlev());
      break;
    case Generic::none:
      break;
  }
}

// The demand is checked before any lowerer runs because lowerers index the payload spans directly
// with i(k), i_end(k) and r(k).
void lower_as(const DataType& type, LoweringFrame& f) {
  require_demand(f, type.payload);
  if (type.lowerer != nullptr) {
    type.lowerer(f);
  } else {
    lower_generic(type.generic, f);
  }
}

}  // namespace

// Fills `lowered` in place so a caller can reuse its vectors from record to record. The order is
// fixed: resolve the data type, resolve the parent ion, build the frame (which overwrites
// lowered.reals and lowered.ints with the payload), run the lowering, then fill the program record
// from the frame.
void lower_record_into(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                       int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                       BinemisDamping& damping, LoweredRecord& lowered) {
  const AtdbRecordHeader& header = reader.header(record);
  const int data_type = header.data_type;
  const DataType* type = find_data_type(data_type);
  // An unknown data type throws before anything in `lowered` is touched.
  if (type == nullptr) throw std::runtime_error("unsupported active data type " + std::to_string(data_type));
  const auto own_reals = reader.reals_view(record);
  const auto own_ints = reader.ints_view(record);

  // The record's ion comes from its parent record. A parent absent from ion_of_record throws, so
  // every lowered record has an ion and a block.
  const auto parent = ion_of_record.find(derived.parent_of(record));
  if (parent == ion_of_record.end()) throw std::runtime_error("record has no active parent ion");
  const int ion = parent->second;
  const Block& block = block_for(layout, ion);

  LoweringFrame frame(reader, derived, layout, block, damping, record, data_type, header.rate_type, ion, own_reals,
                      own_ints, lowered.reals, lowered.ints);
  lower_as(*type, frame);

  ProgramRecord& out = lowered.record;
  // The program record is reset first, so fields not set below keep no value from a previously
  // lowered record.
  out = ProgramRecord{};
  out.record = record;
  out.next_in_element = -1;
  out.element_index = element_index;
  out.native_kind = type->native_kind;
  out.data_type = data_type;
  out.rate_type = header.rate_type;
  out.ion_ordinal = block.ordinal;
  out.ion_number = derived.tag_of(ion);
  out.lower_row = frame.lower_row;
  out.upper_row = frame.upper_row;
  out.factor = 1.0;
  out.energy = frame.energy;
  out.atomic_mass = block_atomic_mass(reader, derived, block);
  out.width = frame.width;
  out.line_index = derived.line_of(record);
  out.continuum_index = derived.continuum_of(record);
  // Stays 1 unless the lowering called make_inert, which sets it to 0.
  out.active = frame.active;
}

LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                           BinemisDamping& damping) {
  LoweredRecord lowered;
  lower_record_into(reader, derived, layout, record, element_index, ion_of_record, damping, lowered);
  return lowered;
}

LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record) {
  // This overload builds a fresh damping object per call, so no damping search state carries over
  // between records.
  BinemisDamping damping;
  return lower_record(reader, derived, layout, record, element_index, ion_of_record, damping);
}

}  // namespace ovira_atdb_runtime
