/*
 * Builds one active element's part of the program storage in two phases. lay_out_element builds
 * the element's layout and appends its element, summary, level-table, compact-row, row-level-set,
 * ion-level and listed-continuum records. lower_element_records then lowers each database record
 * of the element into its slice of the program, real, integer and identity vectors. AssemblyCursor
 * carries state across elements: the first call prepares it once by indexing rate-type-7 continua
 * by atomic number and reserving level storage, and row_offset accumulates compact rows. For each
 * write, put decides whether the per-record vectors are appended to or overwritten in place at the
 * slice offsets.
 */
#include "assembly/element_assembly.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "assembly/global_level_number.hpp"
#include "assembly/identity_builders.hpp"
#include "format/atdb_format.hpp"
#include "layout/layout.hpp"
#include "lowering/data_types.hpp"
#include "lowering/lower_record.hpp"
#include "lowering/source_endpoints.hpp"
#include "lowering/binemis_damping.hpp"
#include "memory/huge_pages.hpp"
#include "ovira/program_storage.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// The first of the two continuum rate types: the continua every element
// lists, lowered or not.
constexpr int kListedContinuumRateType = ovira_atdb_format::kContinuumRateTypes[0];

// For each ion block, appends one terminal record and then one leveltemp record for each of its
// levels 1 to level_count. If any level is absent or badly weighted, the whole element fails.
void append_level_tables(const Layout& layout, int element_index, ProgramStorage& storage) {
  for (const Block& block : layout.blocks) {
    const LevelValue* top = find_level(layout, block.ion, block.level_count);
    // The test is written as !(weight > 0.0) so that a NaN weight fails as well as zero and
    // negative ones.
    if (top == nullptr || !(top->weight > 0.0)) {
      throw std::runtime_error("source LTE terminal Type-13 metadata missing");
    }
    // The terminal record takes the energy and weight of level level_count, the top of the block.
    storage.terminal_levels.push_back(TerminalLevelRecord{element_index, block.ion_number, block.first_row,
                                                          block.level_count, top->energy, top->weight});
    for (int level = 1; level <= block.level_count; ++level) {
      const LevelValue* value = find_level(layout, block.ion, level);
      // Unlike the terminal check, each level here must also have a finite energy.
      if (value == nullptr || !(value->weight > 0.0) || !std::isfinite(value->energy)) {
        throw std::runtime_error("complete source LTE Type-13 leveltemp metadata missing");
      }
      LeveltempLevelRecord record{};
      record.element_index = element_index;
      record.ion_number = block.ion_number;
      record.level = level;
      record.level_record = value->record;
      record.energy = value->energy;
      record.weight = value->weight;
      storage.leveltemp_levels.push_back(record);
    }
  }
}

// The global numbers of every (ion, level) that shares the row, in
// row_by_level order, with a flag for the levels that top their ion.
void append_row_level_set(const Derived& derived, const Layout& layout,
                          std::span<const std::pair<std::int32_t, std::int32_t>> names, const Row& row,
                          const Block& block, std::int32_t level_number, ProgramStorage& storage) {
  // numbers and flags are parallel vectors: flags[i] belongs to numbers[i].
  std::vector<std::int32_t> numbers;
  std::vector<std::uint8_t> flags;
  for (const auto& [ion, level] : names) {
    const LevelValue* value = find_level(layout, ion, level);
    if (value == nullptr) continue;
    const std::int32_t number = global_level_number(derived, ion, level, value);
    // Levels without a positive global number are left out of the set.
    if (number <= 0) continue;
    const std::uint8_t top = level == block_for(layout, ion).level_count ? 1 : 0;
    // A number met twice keeps its first position, and its flag becomes 1 if any name carrying it
    // tops its ion. For example, 12 (not top) followed by 12 (top) leaves one 12 flagged 1.
    const auto it = std::find(numbers.begin(), numbers.end(), number);
    if (it == numbers.end()) {
      numbers.push_back(number);
      flags.push_back(top);
    } else if (top == 1) {
      flags[static_cast<std::size_t>(it - numbers.begin())] = 1;
    }
  }
  // If the row's own level number is positive and not already listed, it is appended last. Its
  // flag tells whether the row's level tops its block.
  if (level_number > 0 && std::find(numbers.begin(), numbers.end(), level_number) == numbers.end()) {
    numbers.push_back(level_number);
    flags.push_back(row.level == block.level_count ? 1 : 0);
  }
  storage.row_level_sets.push_back(std::move(numbers));
  storage.row_level_terminal_flags.push_back(std::move(flags));
}

void append_compact_rows(const Derived& derived, const Layout& layout, int z, int element_index,
                         ProgramStorage& storage) {
  // With no rows, nothing at all is appended for the element's rows.
  if (layout.row_count < 1) return;
  // row_by_level entries bucketed by row, each bucket in map order: bucket r
  // is names[starts[r] .. starts[r + 1]).
  const auto rows = static_cast<std::size_t>(layout.row_count);
  // This is a counting sort. starts[row + 1] counts names per row, and the prefix sum turns
  // starts[r] into the start of bucket r. With two rows and entries in rows 1, 1 and 2, the counts
  // [0,0,2,1] become [0,0,2,3], so bucket 1 is [0,2) and bucket 2 is [2,3). Entries outside
  // 1..row_count are dropped.
  std::vector<std::size_t> starts(rows + 2, 0);
  for (const auto& [key, row] : layout.row_by_level) {
    if (row >= 1 && row <= layout.row_count) ++starts[static_cast<std::size_t>(row) + 1];
  }
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<std::pair<std::int32_t, std::int32_t>> names(starts.back());
  // next[r] starts at starts[r] and moves one place for each name written into bucket r, which
  // leaves starts intact for the slices taken below.
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (const auto& [key, row] : layout.row_by_level) {
    if (row >= 1 && row <= layout.row_count) names[next[static_cast<std::size_t>(row)]++] = key;
  }
  for (int r = 1; r <= layout.row_count; ++r) {
    // rows is read at index r counting from 1, the same numbering row_by_level uses.
    const Row& row = layout.rows[static_cast<std::size_t>(r)];
    const LevelValue& value = row_level(layout, r);
    const Block& block = block_for(layout, row.ion);
    // number may be zero or negative when the level has no global number; such a row still gets a
    // compact record, a level set and metadata.
    const std::int32_t number = global_level_number(derived, row.ion, row.level, &value);

    CompactRowRecord compact{};
    compact.element_index = element_index;
    compact.row = r;
    compact.group = row.group;
    compact.ion_ordinal = row.ion_ordinal;
    // In 64 bits: an ion tag of INT32_MIN has no predecessor in 32.
    compact.charge = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{block.ion_number} - 1, 0));
    compact.first_row_flag = r == 1 ? 1.0 : 0.0;
    compact.energy = value.energy;
    compact.weight = value.weight;
    compact.qn_first = value.qn_first;
    compact.qn_third = value.qn_third;
    // A missing global number is stored as 0.
    compact.level_number = number > 0 ? number : 0;
    storage.compact_rows.push_back(compact);

    const auto bucket = static_cast<std::size_t>(r);
    append_row_level_set(derived, layout, std::span(names).subspan(starts[bucket], starts[bucket + 1] - starts[bucket]),
                         row, block, number, storage);
    storage.row_metadata.push_back(row_metadata(element_index, r, row, block, value, number));
    // Identities are added only for rows with a positive global number, so row_level_identities
    // can end up shorter than compact_rows.
    if (number > 0) storage.row_level_identities.push_back(row_level_identity(z, value, block, row.level, number));
  }
}

// Unlike append_level_tables, this skips a missing level or a non-positive global number instead
// of failing.
void append_ion_levels(const Derived& derived, const Layout& layout, int z, ProgramStorage& storage) {
  for (const Block& block : layout.blocks) {
    for (int level = 1; level <= block.level_count; ++level) {
      const LevelValue* value = find_level(layout, block.ion, level);
      if (value == nullptr) continue;
      const std::int32_t number = global_level_number(derived, block.ion, level, value);
      if (number > 0) storage.ion_level_identities.push_back(ion_level_identity(z, block, level, *value, number));
    }
  }
}

// Every rate-type-7 continuum whose parent is an ion of the database, by the
// atomic number of that ion, in ascending continuum number.
void index_listed_continua(const AtdbReader& reader, const Derived& derived, const IonOfRecord& ion_of_record,
                           AssemblyCursor& cursor) {
  // Continuum numbers start at 1, so index 0 of continuum_record is never visited.
  for (std::size_t c = 1; c < derived.continuum_record.size(); ++c) {
    const std::int32_t record = derived.continuum_record[c];
    if (!derived.covers_record(record)) continue;
    // Only the first listed rate type enters the index, whether or not the record is lowered
    // later.
    if (reader.header(record).rate_type != kListedContinuumRateType) continue;
    const auto found = ion_of_record.find(derived.parent_of(record));
    if (found == ion_of_record.end()) continue;
    const std::int32_t ion = found->second;
    // An ion outside 1..ion_count is skipped before it is used to look up an atomic number.
    if (ion <= 0 || ion > derived.ion_count) continue;
    cursor.continua_by_z[derived.z_of(ion)].push_back(ListedContinuum{static_cast<std::int32_t>(c), record, ion});
  }
}

// Room for the rows and levels of every element: no element's rows make
// these vectors relocate.
void reserve_level_storage(const Derived& derived, ProgramStorage& storage) {
  // A negative count is clamped to 0 before the size_t cast, so it cannot turn into an enormous
  // reservation.
  const auto levels = static_cast<std::size_t>(std::max(derived.level_count, 0));
  reserve_huge(storage.compact_rows, levels);
  reserve_huge(storage.row_metadata, levels);
  reserve_huge(storage.row_level_sets, levels);
  reserve_huge(storage.row_level_terminal_flags, levels);
  reserve_huge(storage.row_level_identities, levels);
  reserve_huge(storage.ion_level_identities, levels);
  reserve_huge(storage.leveltemp_levels, levels);
  reserve_huge(storage.terminal_levels, static_cast<std::size_t>(std::max(derived.ion_count, 0)));
  reserve_huge(storage.continuum_identities, static_cast<std::size_t>(std::max(derived.continuum_count, 0)));
}

// Every rate-type-7 continuum of the element, lowered or not.
void append_listed_continua(const AtdbReader& reader, const Derived& derived, const Layout& layout, int z,
                            const AssemblyCursor& cursor, ProgramStorage& storage) {
  // An element with no indexed continua adds nothing here.
  const auto found = cursor.continua_by_z.find(z);
  if (found == cursor.continua_by_z.end()) return;
  for (const ListedContinuum& continuum : found->second) {
    storage.continuum_identities.push_back(
        listed_continuum_identity(derived, layout, continuum.number, continuum.record, reader.header(continuum.record),
                                  continuum.ion, block_for(layout, continuum.ion), reader.ints_view(continuum.record)));
  }
}

// A lowering whose lengths differ from its row's shape would write into the
// next record's place. The lowering read the record's payload, so its header
// counts are its payload's lengths.
void require_shape(const LoweredRecord& lowered, const AtdbRecordHeader& header) {
  // An unknown data type counts as a mismatch and raises the same logic_error.
  const DataType* type = find_data_type(header.data_type);
  // Negative header counts are taken as zero lengths.
  const auto own = [](std::int32_t count) { return static_cast<std::size_t>(std::max(count, 0)); };
  if (type == nullptr || lowered_lengths(*type, own(header.real_count), own(header.integer_count)) !=
                             LoweredLengths{lowered.reals.size(), lowered.ints.size()}) {
    throw std::logic_error("lowered payload of data type " + std::to_string(header.data_type) +
                           " differs from its data type's shape");
  }
}

// Puts values at `index` of `to`: appended when `to` ends there (the
// one-thread lowering, whose reserved vectors grow element by element), else
// over the place sized for them beforehand.
template <typename T, typename Range>
void put(std::vector<T>& to, std::size_t index, const Range& values) {
  // At any other index, all the values must fit before to.size(), because std::copy does not grow
  // the vector.
  if (index == to.size()) {
    to.insert(to.end(), std::begin(values), std::end(values));
  } else {
    std::copy(std::begin(values), std::end(values), to.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

template <typename T>
void put_one(std::vector<T>& to, std::size_t index, const T& value) {
  // Wrapping the single value in a one-element span lets one write path serve both the append and
  // the overwrite case.
  put(to, index, std::span<const T, 1>(&value, 1));
}

}  // namespace

// Walks element.records in order with three running offsets: the real and integer offsets start at
// the slice's firsts and advance by each record's lowered lengths, and the line and continuum
// counters advance by one per identity written. Program and rate-identity slots are indexed
// directly by first_program + k.
double lower_element_records(const AtdbReader& reader, const Derived& derived, const Layout& layout,
                             const ElementInput& element, const IonOfRecord& ion_of_record, ChainCaches caches,
                             ProgramStorage& storage) {
  const auto start = std::chrono::steady_clock::now();
  const RecordSlice& slice = element.slice;
  const std::vector<std::int32_t>& records = *element.records;
  const std::size_t n = records.size();
  std::size_t real_offset = slice.first_real;
  std::size_t integer_offset = slice.first_integer;
  std::size_t line = slice.first_line;
  std::size_t continuum = slice.first_continuum;
  // The record's lowering, refilled for every record: past the first
  // records it allocates nothing.
  LoweredRecord lowered;
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t record = records[k];
    lower_record_into(reader, derived, layout, record, element.element_index, ion_of_record, caches.damping, lowered);
    const AtdbRecordHeader& header = reader.header(record);
    // The shape is checked before anything is stored, so a misshapen lowering throws before
    // writing into storage.
    require_shape(lowered, header);
    // q is the record's 1-based number in the whole program. With first_program 10, record k = 0
    // gets q = 11 and program_key 44, and its next_in_element of 11 is the next record's slot
    // index; the element's last record gets -1.
    const auto q = static_cast<std::int32_t>(slice.first_program + k + 1);

    ProgramRecord program = lowered.record;
    program.program_key = std::int64_t{4} * q;
    program.next_in_element = k + 1 < n ? q : -1;
    program.reals_offset = static_cast<std::int64_t>(real_offset);
    program.reals_length = static_cast<std::int64_t>(lowered.reals.size());
    program.integers_offset = static_cast<std::int64_t>(integer_offset);
    program.integers_length = static_cast<std::int64_t>(lowered.ints.size());
    put_one(storage.program_records, slice.first_program + k, program);
    put(storage.reals, real_offset, lowered.reals);
    put(storage.integers, integer_offset, lowered.ints);
    // Offsets advance by the lowered lengths, so an element's records lie back to back: lengths 3
    // and 5 from offset 100 land at 100 and 103, leaving the offset at 108.
    real_offset += lowered.reals.size();
    integer_offset += lowered.ints.size();

    // at throws std::out_of_range when the record's parent has no ion in the map.
    const std::int32_t ion = ion_of_record.at(derived.parent_of(record));
    const Block& block = block_for(layout, ion);
    const std::span<const std::int64_t> ints = reader.ints_view(record);
    const auto endpoints = source_ucalc_endpoints_v06822936(layout, block, header.data_type, header.rate_type, ints,
                                                            lowered.record.lower_row, lowered.record.upper_row);
    put_one(storage.rate_identities, slice.first_program + k,
            rate_identity(record, header, element.z, block, endpoints));
    // The line and continuum counters move only for records that have one, so those slices hold
    // just those records, in record order.
    if (derived.line_of(record) > 0) {
      put_one(storage.line_identities, line++,
              line_identity(reader, derived, layout, record, header, element.z, ion, block, reader.reals_view(record),
                            ints, lowered, caches.binemis));
    }
    if (derived.continuum_of(record) > 0) {
      put_one(storage.record_continuum_identities, continuum++,
              record_continuum_identity(derived, layout, record, header, ion, block, ints, lowered));
    }
  }
  // Returns the elapsed time of this call on the steady clock, in seconds.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void prepare_assembly(const AtdbReader& reader, const Derived& derived, const IonOfRecord& ion_of_record,
                      AssemblyCursor& cursor, ProgramStorage& storage) {
  index_listed_continua(reader, derived, ion_of_record, cursor);
  reserve_level_storage(derived, storage);
  // The flag is set only after both steps have returned.
  cursor.prepared = true;
}

Layout lay_out_element(AtdbReader& reader, const Derived& derived, const ElementInput& element,
                       const IonOfRecord& ion_of_record, AssemblyCursor& cursor, ProgramStorage& storage) {
  const int z = element.z;
  const int p = element.element_index;
  // Only the first call on a fresh cursor prepares it; later elements reuse the same index and
  // reservations.
  if (!cursor.prepared) prepare_assembly(reader, derived, ion_of_record, cursor, storage);
  Layout layout = build_layout(reader, derived, z, p);
  // This check comes after build_layout, so an element with no records still fails first with any
  // layout error.
  if (element.records == nullptr || element.records->empty()) {
    throw std::runtime_error("no executable records for active Z=" + std::to_string(z));
  }
  // The element record stores its first program slot and its record count, so its slots run from
  // first_record to first_record + count.
  const auto first_record = static_cast<std::int32_t>(element.slice.first_program);
  storage.element_records.push_back(ElementRecord{p, z, element.abundance, layout.row_count, layout.group_count,
                                                  layout.ion_count, layout.last_row, first_record,
                                                  static_cast<std::int32_t>(element.records->size())});
  storage.element_summaries.push_back(
      ElementSummary{p, z, element.abundance, cursor.row_offset, layout.row_count, layout.ion_count});

  append_level_tables(layout, p, storage);
  append_compact_rows(derived, layout, z, p, storage);
  append_ion_levels(derived, layout, z, storage);
  append_listed_continua(reader, derived, layout, z, cursor, storage);
  // row_offset advances only after the summary is stored, so each summary holds the rows of the
  // elements before it: after elements of 5 and 3 rows, the third gets row_offset 8.
  cursor.row_offset += layout.row_count;
  return layout;
}

void assemble_element(AtdbReader& reader, const Derived& derived, const ElementInput& element,
                      const IonOfRecord& ion_of_record, ChainCaches caches, AssemblyCursor& cursor,
                      ProgramStorage& storage) {
  const Layout layout = lay_out_element(reader, derived, element, ion_of_record, cursor, storage);
  // The record-lowering time is summed across elements on the cursor.
  cursor.record_seconds += lower_element_records(reader, derived, layout, element, ion_of_record, caches, storage);
}

}  // namespace ovira_atdb_runtime
