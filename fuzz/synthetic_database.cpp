/*
 * Converts between a packed database (kHeaderSlots header values per record, plus three flat
 * payload vectors) and a list of editable records, and filters that list by element.
 * unpack_records cuts each record's payloads out of the vectors by the 1-based pointer and count
 * in its header. pack_records appends the payloads in record order, derives counts and pointers
 * from them, then applies overrides. A header that points outside a vector unpacks to an empty
 * payload rather than failing.
 */
#include "synthetic_database.hpp"

#include <algorithm>

namespace ovira_fuzz {

namespace {

namespace format = ovira_atdb_format;

// Pointers are 1-based. Any non-positive or out-of-range pointer or count gives an empty span. For
// example, with 5 values, pointer 4 and count 2 take indices 3 and 4, while count 3 gives an empty
// span. The subtraction form never adds pointer and count together.
template <typename T>
std::vector<T> span_of(const std::vector<T>& packed, std::int64_t pointer, std::int64_t count) {
  if (count <= 0 || pointer <= 0 || pointer - 1 > static_cast<std::int64_t>(packed.size()) ||
      count > static_cast<std::int64_t>(packed.size()) - (pointer - 1)) {
    return {};
  }
  const auto first = packed.begin() + (pointer - 1);
  return std::vector<T>(first, first + count);
}

}  // namespace

std::vector<EditableRecord> unpack_records(const ovira_atdb_writer::PackedAtdb& packed) {
  // Integer division drops a trailing partial header.
  std::vector<EditableRecord> records(packed.pointers.size() / format::kHeaderSlots);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EditableRecord& record = records[i];
    std::copy_n(packed.pointers.begin() + static_cast<std::ptrdiff_t>(format::kHeaderSlots * i), format::kHeaderSlots,
                record.header.begin());
    record.reals =
        span_of(packed.reals, record.header[format::kSlotRealPointer], record.header[format::kSlotRealCount]);
    record.ints =
        span_of(packed.integers, record.header[format::kSlotIntegerPointer], record.header[format::kSlotIntegerCount]);
    record.chars =
        span_of(packed.chars, record.header[format::kSlotCharPointer], record.header[format::kSlotCharCount]);
  }
  return records;
}

ovira_atdb_writer::PackedAtdb pack_records(const std::vector<EditableRecord>& records) {
  ovira_atdb_writer::PackedAtdb packed;
  for (const EditableRecord& record : records) {
    std::array<std::int64_t, format::kHeaderSlots> header = record.header;
    // With 7 reals already packed, the pointer is 8. An empty payload gets 0, which span_of reads
    // as no payload.
    const auto pointer_of = [](std::size_t used, bool empty) {
      return empty ? std::int64_t{0} : static_cast<std::int64_t>(used) + 1;
    };
    header[format::kSlotRealCount] = static_cast<std::int64_t>(record.reals.size());
    header[format::kSlotIntegerCount] = static_cast<std::int64_t>(record.ints.size());
    header[format::kSlotCharCount] = static_cast<std::int64_t>(record.chars.size());
    header[format::kSlotRealPointer] = pointer_of(packed.reals.size(), record.reals.empty());
    header[format::kSlotIntegerPointer] = pointer_of(packed.integers.size(), record.ints.empty());
    header[format::kSlotCharPointer] = pointer_of(packed.chars.size(), record.chars.empty());
    // Overrides are applied last, so they win over the derived counts and pointers.
    for (std::size_t f = 0; f < header.size(); ++f) {
      if (record.header_override[f]) header[f] = *record.header_override[f];
    }
    packed.pointers.insert(packed.pointers.end(), header.begin(), header.end());
    packed.reals.insert(packed.reals.end(), record.reals.begin(), record.reals.end());
    packed.integers.insert(packed.integers.end(), record.ints.begin(), record.ints.end());
    packed.chars.insert(packed.chars.end(), record.chars.begin(), record.chars.end());
  }
  return packed;
}

std::vector<EditableRecord> select_elements(const std::vector<EditableRecord>& records,
                                            const std::vector<std::int64_t>& atomic_numbers) {
  std::vector<EditableRecord> selected;
  // Records before the first element record are dropped. Each element record sets keep for itself
  // and every record up to the next one, and one without integers counts as Z 0.
  bool keep = false;
  for (const EditableRecord& record : records) {
    if (record.header[format::kSlotRateType] == format::kElementRateType) {
      const std::int64_t z = record.ints.empty() ? 0 : record.ints.front();
      keep = std::find(atomic_numbers.begin(), atomic_numbers.end(), z) != atomic_numbers.end();
    }
    if (keep) selected.push_back(record);
  }
  return selected;
}

}  // namespace ovira_fuzz
