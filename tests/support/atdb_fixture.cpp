/*
 * Turns fixture records into the packed layout the writer takes. That layout has three payload
 * arrays (reals, integers, characters) filled in record order, and a flat header table holding
 * kHeaderSlots values per record. Each header's counts and 1-based pointers are derived from where
 * its payloads landed, and any override set on the record replaces the derived value. The builders
 * below fill the data type, rate type and payload shape for element, ion, level and generic
 * records.
 */
#include "support/atdb_fixture.hpp"

#include <array>
#include <utility>

#include "format/atdb_format.hpp"
#include "reader/atdb_reader.hpp"
#include "support/opened_database.hpp"

namespace ovira_test {

namespace {

namespace format = ovira_atdb_format;

// Pointer of a payload that starts after `used` packed elements: 1-based,
// 0 when the payload is empty.
std::int64_t pointer_for(std::size_t used, std::size_t count) {
  // After 4 reals are already packed, a record with 2 reals gets pointer 5; a record with no reals
  // gets 0 whatever was packed before it.
  return count == 0 ? 0 : static_cast<std::int64_t>(used) + 1;
}

}  // namespace

PackedAtdb pack_records(const std::vector<FixtureRecord>& records) {
  PackedAtdb packed;
  packed.pointers.reserve(records.size() * format::kHeaderSlots);
  for (const FixtureRecord& r : records) {
    // Pointers are taken before the inserts below, while the payload sizes still equal the
    // elements packed ahead of this record.
    const std::int64_t real_pointer = pointer_for(packed.reals.size(), r.reals.size());
    const std::int64_t integer_pointer = pointer_for(packed.integers.size(), r.ints.size());
    const std::int64_t char_pointer = pointer_for(packed.chars.size(), r.chars.size());
    packed.reals.insert(packed.reals.end(), r.reals.begin(), r.reals.end());
    packed.integers.insert(packed.integers.end(), r.ints.begin(), r.ints.end());
    packed.chars.insert(packed.chars.end(), r.chars.begin(), r.chars.end());
    std::array<std::int64_t, format::kHeaderSlots> values{};
    values[format::kSlotRecordWord] = r.record_word;
    values[format::kSlotDataType] = r.data_type;
    values[format::kSlotRateType] = r.rate_type;
    values[format::kSlotRecordFlag] = r.record_flag;
    // value_or keeps an override's count even when it disagrees with the payload size.
    values[format::kSlotRealCount] = r.real_count.value_or(static_cast<std::int64_t>(r.reals.size()));
    values[format::kSlotIntegerCount] = r.integer_count.value_or(static_cast<std::int64_t>(r.ints.size()));
    values[format::kSlotCharCount] = r.char_count.value_or(static_cast<std::int64_t>(r.chars.size()));
    values[format::kSlotRealPointer] = r.real_pointer.value_or(real_pointer);
    values[format::kSlotIntegerPointer] = r.integer_pointer.value_or(integer_pointer);
    values[format::kSlotCharPointer] = r.char_pointer.value_or(char_pointer);
    packed.pointers.insert(packed.pointers.end(), values.begin(), values.end());
  }
  return packed;
}

void write_atdb(const std::filesystem::path& path, const std::vector<FixtureRecord>& records,
                const AtdbWriterOptions& options) {
  PackedAtdb packed = pack_records(records);
  // A table without rows is no valid database: an unused zero stands in for
  // an empty payload.
  if (packed.reals.empty()) {
    // A derived header never points at this padding, since empty payloads get pointer 0.
    packed.reals.push_back(0.0);
  }
  if (packed.integers.empty()) {
    packed.integers.push_back(0);
  }
  if (packed.chars.empty()) {
    packed.chars.push_back(0);
  }
  ovira_atdb_writer::write_atdb_fits(path, packed, options);
}

FixtureRecord element(int z) {
  FixtureRecord r;
  r.data_type = 11;
  r.rate_type = format::kElementRateType;
  r.ints = {z};
  return r;
}

FixtureRecord ion(int tag, std::string label) {
  FixtureRecord r;
  r.data_type = 12;
  r.rate_type = format::kIonRateType;
  r.ints = {tag};
  r.chars = std::move(label);
  return r;
}

// Integers go in as qn_first, qn_second, local_level, 0, so the local level sits third of four.
FixtureRecord level(int local_level, double energy, double weight, std::string label, double extra,
                    double ionization_energy, int qn_first, int qn_second) {
  FixtureRecord r;
  r.data_type = 13;
  r.rate_type = format::kLevelRateType;
  r.reals = {energy, weight, extra, ionization_energy};
  r.ints = {qn_first, qn_second, local_level, 0};
  r.chars = std::move(label);
  return r;
}

FixtureRecord record(int data_type, int rate_type, std::vector<std::int64_t> ints, std::vector<double> reals) {
  FixtureRecord r;
  r.data_type = data_type;
  r.rate_type = rate_type;
  r.ints = std::move(ints);
  r.reals = std::move(reals);
  return r;
}

ovira_atdb_runtime::Derived pointers_of(const std::vector<FixtureRecord>& records) {
  // Only the derived pointer table is returned; the opened database is discarded at return.
  return OpenedDatabase(records).derived;
}

}  // namespace ovira_test
