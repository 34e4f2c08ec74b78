// The survey of a database: the reader and the pointer table the lowering
// uses, read for counts instead of lowered.
#include "ovira/atdb_survey.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "fits/fits_calls.hpp"
#include "format/atdb_format.hpp"
#include "lowering/data_types.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// Describes one table from the reader's column layout for its HDU, adding the element count the
// reader derives from that same layout.
AtdbTableSurvey survey_table(AtdbReader& reader, const char* name, int hdu) {
  const AtdbReader::ColumnLayout layout = reader.column_layout(hdu);
  AtdbTableSurvey table;
  table.name = name;
  table.hdu = hdu;
  table.rows = layout.table_rows;
  table.type_code = layout.type_code;
  table.repeat = layout.repeat;
  table.width = layout.width;
  table.variable_length = layout.variable_length;
  table.element_count = reader.column_element_count(hdu, layout);
  return table;
}

// The survey reports what the lowering would fail on through its counts; a
// label it cannot read stays empty.
std::string ion_label_or_empty(const AtdbReader& reader, int ion_record) {
  // Any runtime_error from reading or trimming the ion record's chars yields an empty label rather
  // than stopping the survey.
  try {
    return trim(reader.chars(ion_record));
  } catch (const std::runtime_error&) {
    return {};
  }
}

}  // namespace

// Opens the reader and copies its record count. It describes the four tables in kTables order and
// reads the length keyword through a second handle. It then groups ion and record counts by Z
// using the pointer table built from the same reader.
AtdbSurvey survey_atdb(const std::filesystem::path& atdb) {
  AtdbReader reader(atdb);
  reader.open();
  AtdbSurvey survey;
  survey.path = atdb;
  survey.record_count = reader.record_count();
  // Index k pairs hdus[k] with kTables[k], so this order must match the order of kTables.
  const int hdus[] = {reader.pointers_hdu(), reader.reals_hdu(), reader.integers_hdu(), reader.chars_hdu()};
  for (std::size_t k = 0; k < ovira_atdb_format::kTables.size(); ++k) {
    survey.tables.push_back(survey_table(reader, ovira_atdb_format::kTables[k].name, hdus[k]));
  }
  {
    // The reader keeps the keyword to itself; a second read-only handle asks again.
    FitsFile file = fits::open_readonly(atdb, "open atdb.fits");
    fits::move_to_hdu(file, reader.pointers_hdu(), "move ATDB HDU");
    survey.length_keyword = fits::read_integer_key(file, ovira_atdb_format::kLengthKeyword, "read ATDB LENGTH");
  }

  const Derived derived = build_pointers(reader);
  survey.element_records = derived.element_count;
  std::unordered_map<int, int> ion_of_record;
  std::map<int, AtdbElementSurvey> by_z;
  // Slot 0 stays unused so that ion numbers, which start at 1, index the vector directly.
  std::vector<AtdbIonSurvey> ions(static_cast<std::size_t>(derived.ion_count) + 1);
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    // Maps each ion's own record to its ion number; the record loop below uses it to find the ion
    // that parents a record.
    ion_of_record[derived.ion_record_of(ion)] = ion;
    auto& block = ions[static_cast<std::size_t>(ion)];
    block.tag = derived.tag_of(ion);
    block.label = ion_label_or_empty(reader, derived.ion_record_of(ion));
    // Both bounds start at the ion's own record; the record loop widens last_record.
    block.first_record = block.last_record = derived.ion_record_of(ion);
    auto& element = by_z[derived.z_of(ion)];
    element.z = derived.z_of(ion);
    ++element.ions;
    // The ion record itself counts toward the element's records and its data-type tally.
    ++element.records;
    ++element.records_by_data_type[reader.header(derived.ion_record_of(ion)).data_type];
  }
  std::map<int, std::set<int>> unsupported;
  // Records whose parent is not an ion record are skipped and counted nowhere.
  for (int record = 1; record <= reader.record_count(); ++record) {
    const auto parent = ion_of_record.find(derived.parent_of(record));
    if (parent == ion_of_record.end()) continue;
    const int z = derived.z_of(parent->second);
    auto& element = by_z[z];
    // Records are visited in increasing order, so last_record ends as the ion's highest child
    // record.
    ions[static_cast<std::size_t>(parent->second)].last_record = record;
    const AtdbRecordHeader& header = reader.header(record);
    ++element.records;
    ++element.records_by_data_type[header.data_type];
    if (header.rate_type == ovira_atdb_format::kLevelRateType) ++element.levels;
    if (derived.line_of(record) > 0) ++element.lines;
    if (derived.continuum_of(record) > 0) ++element.continua;
    // Element, ion and level records are never reported. Any other record whose data type is not
    // active adds that type to its Z's set, which removes duplicates and sorts.
    const bool structural = header.rate_type == ovira_atdb_format::kElementRateType ||
                            header.rate_type == ovira_atdb_format::kIonRateType ||
                            header.rate_type == ovira_atdb_format::kLevelRateType;
    if (!structural && !is_active_type(header.data_type)) unsupported[z].insert(header.data_type);
  }
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    // The ion blocks are moved into their elements in ion order after the record loop, because
    // that loop still updates last_record.
    by_z[derived.z_of(ion)].ion_blocks.push_back(std::move(ions[static_cast<std::size_t>(ion)]));
  }
  for (auto& [z, element] : by_z) {
    // operator[] yields an empty set for a Z with no unsupported types, giving an empty list.
    const auto& types = unsupported[z];
    element.unsupported_data_types.assign(types.begin(), types.end());
    // by_z is ordered, so survey.elements come out sorted by Z.
    survey.elements.push_back(std::move(element));
  }
  return survey;
}

}  // namespace ovira_atdb_runtime
