#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assembly/element_assembly.hpp"
#include "assembly/identity_builders.hpp"
#include "assembly/identity_ordering.hpp"
#include "assembly/parallel_assembly.hpp"
#include "assembly/record_collection.hpp"
#include "environment/environment_access.hpp"
#include "lowering/data_types.hpp"
#include "lowering/binemis_damping.hpp"
#include "memory/huge_pages.hpp"
#include "ovira/lowering.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

void write_storage_head(const AtdbReader& reader, const Derived& derived, ProgramStorage& storage) {
  storage.name = "v067_runtime_atdb_" + std::to_string(static_cast<std::uint64_t>(reader.header_count() - 1));
  // Summed in 32 bits, as the stock counters are.
  const auto structure = static_cast<std::uint32_t>(derived.ion_count) +
                         static_cast<std::uint32_t>(derived.element_count) +
                         static_cast<std::uint32_t>(derived.level_count);
  storage.structure_record_count = static_cast<std::int32_t>(structure);
  storage.database_line_count = derived.line_count;
  storage.database_continuum_count = derived.continuum_count;
}

std::vector<std::int32_t> active_elements_of(const ProductionParameters& params) {
  std::vector<std::int32_t> active;
  for (const auto& [z, abundance] : params.physical_abundances) {
    if (abundance > 0.0) active.push_back(z);
  }
  std::sort(active.begin(), active.end());
  return active;
}

// Room for everything the records will append, so that no vector of the
// storage relocates while it grows. Reserved memory that stays unused is
// never touched. The lowered payloads outgrow the database payloads by at
// most the growth of the record's data type. The header counts are taken at
// most up to the cached payload lengths: a record whose span exceeds the
// cache fails when it is read, and records sharing payload spans must not
// make the reservation outgrow the file (the vectors then grow as usual).
void reserve_storage(const AtdbReader& reader, const Derived& derived, const RecordCollection& collection,
                     ProgramStorage& storage) {
  std::size_t records = 0;
  std::size_t lines = 0;
  std::size_t continua = 0;
  std::size_t reals = 0;
  std::size_t integers = 0;
  std::size_t payload_reals = 0;
  std::size_t payload_integers = 0;
  for (const auto& [z, list] : collection.records_by_z) {
    records += list.size();
    for (const std::int32_t record : list) {
      const AtdbRecordHeader& header = reader.header(record);
      lines += derived.line_of(record) > 0;
      continua += derived.continuum_of(record) > 0;
      payload_reals += static_cast<std::size_t>(std::max(header.real_count, 0));
      payload_integers += static_cast<std::size_t>(std::max(header.integer_count, 0));
      if (const DataType* type = find_data_type(header.data_type)) {
        reals += type->growth.reals;
        integers += type->growth.ints;
      }
    }
  }
  reals += std::min(payload_reals, reader.real_cache_size());
  integers += std::min(payload_integers, reader.integer_cache_size());
  reserve_huge(storage.program_records, records);
  reserve_huge(storage.rate_identities, records);
  reserve_huge(storage.line_identities, lines);
  reserve_huge(storage.record_continuum_identities, continua);
  reserve_huge(storage.reals, reals);
  reserve_huge(storage.integers, integers);
}

// Seconds since the previous lap.
class PhaseClock {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// For each element, the first record any element after it starts from: its
// element and ion records and its collected records. The elements before
// seldom read past their own records; when one does, the reader restores
// what it released.
std::vector<std::int32_t> release_points_of(const Derived& derived, const std::vector<ElementInput>& elements,
                                            int record_count) {
  std::unordered_map<std::int32_t, std::int32_t> first_of_z;
  const auto lower = [&](std::int32_t z, std::int32_t record) {
    if (record <= 0) return;
    const auto [it, added] = first_of_z.emplace(z, record);
    if (!added) it->second = std::min(it->second, record);
  };
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    const std::int32_t record = derived.ion_record_of(ion);
    lower(derived.z_of(ion), record);
    lower(derived.z_of(ion), derived.parent_of(record));
  }
  for (const ElementInput& element : elements) {
    if (element.records != nullptr && !element.records->empty()) lower(element.z, element.records->front());
  }
  std::vector<std::int32_t> points(elements.size(), record_count + 1);
  std::int32_t later = record_count + 1;
  for (std::size_t p = elements.size(); p-- > 0;) {
    points[p] = later;
    const auto found = first_of_z.find(elements[p].z);
    // An element without ions reads nothing but fails; it bounds nothing.
    if (found != first_of_z.end()) later = std::min(later, found->second);
  }
  return points;
}

// The tables of the pointer table that no lowering step reads: the level
// continuum of every record, the record of every line and the position of
// every level.
void drop_unread_tables(Derived& derived) {
  std::vector<std::int32_t>().swap(derived.record_level_continuum);
  std::vector<std::int32_t>().swap(derived.line_record);
  std::vector<std::int32_t>().swap(derived.level_sequence);
}

std::string unsupported_types_message(const std::vector<std::int32_t>& types) {
  std::string message = "unsupported active ATDB data types:";
  for (const std::int32_t type : types) {
    message += ' ';
    message += std::to_string(type);
  }
  return message;
}

}  // namespace

int lowering_threads(int requested) {
  if (requested > 0) return requested;
  const std::optional<std::string> value = read_environment("OVIRA_THREADS");
  if (!value) return 1;
  int threads = 0;
  const char* text = value->data();
  const char* end = text + value->size();
  const auto result = std::from_chars(text, end, threads);
  const bool whole = result.ec == std::errc() && result.ptr == end;
  return whole && threads > 0 && threads <= kMaxLoweringThreads ? threads : 1;
}

ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params) {
  return lower_atdb_in_memory(atdb, params, LoweringOptions{});
}

ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params,
                                    LoweringTimings* timings) {
  LoweringOptions options;
  options.timings = timings;
  return lower_atdb_in_memory(atdb, params, options);
}

ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb, const ProductionParameters& params,
                                    const LoweringOptions& options) {
  const int threads = lowering_threads(options.threads);
  PhaseClock clock;
  AtdbReader reader(atdb);
  reader.open();
  const double open_and_load = clock.lap();
  Derived built = build_pointers(reader);
  drop_unread_tables(built);
  const Derived& derived = built;
  const double pointer_table = clock.lap();

  ProgramStorage storage;
  write_storage_head(reader, derived, storage);

  IonOfRecord ion_of_record;
  ion_of_record.reserve(static_cast<std::size_t>(derived.ion_count));
  for (int ion = 1; ion <= derived.ion_count; ++ion) ion_of_record[derived.ion_record_of(ion)] = ion;

  const std::vector<std::int32_t> active_elements = active_elements_of(params);
  const std::unordered_set<std::int32_t> active(active_elements.begin(), active_elements.end());

  RecordCollection collection = collect_records(reader, derived, active);
  storage.unsupported_types.assign(collection.unsupported_types.begin(), collection.unsupported_types.end());
  storage.unsupported_type_count = static_cast<std::int64_t>(storage.unsupported_types.size());
  if (!storage.unsupported_types.empty()) {
    throw std::runtime_error(unsupported_types_message(storage.unsupported_types));
  }

  reserve_storage(reader, derived, collection, storage);

  const double record_collection = clock.lap();
  std::vector<ElementInput> elements;
  elements.reserve(active_elements.size());
  for (std::size_t p = 0; p < active_elements.size(); ++p) {
    const std::int32_t z = active_elements[p];
    const auto found = collection.records_by_z.find(z);
    ElementInput& element = elements.emplace_back();
    element.z = z;
    element.element_index = static_cast<std::int32_t>(p);
    element.abundance = params.physical_abundances.at(z);
    element.records = found == collection.records_by_z.end() ? nullptr : &found->second;
  }
  AssemblyCursor cursor;
  if (threads > 1 && elements.size() > 1) {
    prepare_assembly(reader, derived, ion_of_record, cursor, storage);
    assemble_elements_in_parallel(reader, derived, elements, ion_of_record, threads, cursor, storage);
  } else {
    BinemisChains binemis_chains;
    BinemisIndex binemis(reader, derived, binemis_chains);
    BinemisDamping damping(binemis_chains);
    const std::vector<std::int32_t> release_points = release_points_of(derived, elements, reader.record_count());
    for (std::size_t p = 0; p < elements.size(); ++p) {
      assemble_element(reader, derived, elements[p], ion_of_record, ChainCaches{damping, binemis}, cursor, storage);
      if (p + 1 < elements.size()) reader.release_before(release_points[p]);
      // The element's record list and listed continua are read by its own
      // assembly only, and the walks of its ions serve its own records.
      if (const auto found = collection.records_by_z.find(elements[p].z); found != collection.records_by_z.end()) {
        std::vector<std::int32_t>().swap(found->second);
      }
      cursor.continua_by_z.erase(elements[p].z);
      binemis_chains.clear();
    }
  }

  const double element_seconds = clock.lap();
  order_identities(storage);
  if (options.timings != nullptr) {
    LoweringTimings& t = *options.timings;
    t.open_and_load = open_and_load;
    t.pointer_table = pointer_table;
    t.record_collection = record_collection;
    if (cursor.task_seconds > 0.0) {
      // The tasks overlap: their record share of the elements' wall time.
      t.record_lowering = element_seconds * std::min(cursor.record_seconds / cursor.task_seconds, 1.0);
    } else {
      // The rate-type-41 walks made before the first element count as layout work.
      t.record_lowering = cursor.record_seconds;
    }
    t.layouts = element_seconds - t.record_lowering;
    t.identity_ordering = clock.lap();
  }
  return storage;
}

}  // namespace ovira_atdb_runtime
