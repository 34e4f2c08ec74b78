#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "assembly/element_assembly.hpp"
#include "assembly/identity_builders.hpp"
#include "assembly/identity_ordering.hpp"
#include "assembly/ordered_assembly.hpp"
#include "assembly/parallel_assembly.hpp"
#include "assembly/phase_timings.hpp"
#include "assembly/record_collection.hpp"
#include "assembly/record_slices.hpp"
#include "environment/environment_access.hpp"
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

// The tables of the pointer table that no lowering step reads: the level
// continuum of every record, the record of every line and the position of
// every level.
void drop_unread_tables(Derived& derived) {
  std::vector<std::int32_t>().swap(derived.record_level_continuum);
  std::vector<std::int32_t>().swap(derived.line_record);
  std::vector<std::int32_t>().swap(derived.level_sequence);
}

// One input per active element, in element order.
std::vector<ElementInput> element_inputs(const std::vector<std::int32_t>& active_elements,
                                         const ProductionParameters& params, const RecordCollection& collection) {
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
  return elements;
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
  PhaseLaps laps;
  AtdbReader reader(atdb);
  reader.open();
  laps.open_and_load = clock.lap();
  Derived built = build_pointers(reader);
  drop_unread_tables(built);
  const Derived& derived = built;
  laps.pointer_table = clock.lap();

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

  std::vector<ElementInput> elements = element_inputs(active_elements, params, collection);
  place_element_records(reader, derived, elements);
  reserve_record_storage(elements, storage);
  laps.record_collection = clock.lap();

  AssemblyCursor cursor;
  if (threads > 1 && elements.size() > 1) {
    prepare_assembly(reader, derived, ion_of_record, cursor, storage);
    assemble_elements_in_parallel(reader, derived, elements, ion_of_record, threads, cursor, storage);
  } else {
    assemble_elements_in_order(reader, derived, elements, ion_of_record, collection, cursor, storage);
  }
  laps.elements = clock.lap();

  order_identities(storage);
  if (options.timings != nullptr) *options.timings = lowering_timings(laps, cursor, clock.lap());
  return storage;
}

}  // namespace ovira_atdb_runtime
