// A database as a list of records that can be edited one field at a time and
// packed again: the base of the structure-aware fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/atdb_format.hpp"
#include "writer/atdb_fits_writer.hpp"

namespace ovira_fuzz {

struct EditableRecord {
  // The ten header values as the file stores them, indexed by
  // ovira_atdb_format::HeaderSlot. Counts and pointers are derived from the
  // payloads when packing, unless overridden.
  std::array<std::int64_t, ovira_atdb_format::kHeaderSlots> header{};
  std::array<std::optional<std::int64_t>, ovira_atdb_format::kHeaderSlots> header_override;
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
  std::vector<std::uint8_t> chars;
};

// Splits packed vectors back into records (payload spans as the headers say).
std::vector<EditableRecord> unpack_records(const ovira_atdb_writer::PackedAtdb& packed);

// Packs the records in order: payloads appended, counts and 1-based
// pointers from the payload sizes (0 for an empty payload), then the
// overrides.
ovira_atdb_writer::PackedAtdb pack_records(const std::vector<EditableRecord>& records);

// The records of the elements whose atomic numbers are listed, in database
// order (an element runs from its rate-type-11 record to the next one).
std::vector<EditableRecord> select_elements(const std::vector<EditableRecord>& records,
                                            const std::vector<std::int64_t>& atomic_numbers);

}  // namespace ovira_fuzz
