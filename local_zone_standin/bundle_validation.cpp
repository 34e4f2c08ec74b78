/*
 * Checks a program bundle in a fixed order and returns the first problem as text, or an empty
 * string when it passes. validate_bundle first looks at the header word, the name, program_mode
 * and the unsupported count. It then checks the array pointers against their counts, then the
 * element records against the compact rows and program records, and last each program record's
 * spans into reals and integers. Each stage runs only after the earlier ones have passed, so later
 * stages index only arrays whose pointers and counts are already checked.
 */
#include "bundle_validation.hpp"

#include <cstdint>
#include <string>

#include "ovira/program_records.hpp"
#include "record_headers.hpp"

namespace ovira_local_zone_standin {
namespace {

using ovira_atdb_runtime::CompactRowRecord;
using ovira_atdb_runtime::ElementRecord;
using ovira_atdb_runtime::ProgramRecord;

// A count of 0 accepts a null pointer; only a positive count needs data.
std::string check_array(const char* field, const void* data, std::int64_t count) {
  if (count < 0) return std::string("negative bundle count: ") + field + "_count";
  if (count > 0 && data == nullptr) return std::string("null bundle array with positive count: ") + field;
  return {};
}

// Arrays are checked in table order and the first failure is reported.
std::string check_arrays(const ovira_fixed_program_bundle_v1& b) {
  const struct {
    const char* field;
    const void* data;
    std::int64_t count;
  } arrays[] = {
      {"element_records", b.element_records, b.element_records_count},
      {"compact_rows", b.compact_rows, b.compact_rows_count},
      {"program_records", b.program_records, b.program_records_count},
      {"reals", b.reals, b.reals_count},
      {"integers", b.integers, b.integers_count},
      {"terminal_levels", b.terminal_levels, b.terminal_levels_count},
      {"leveltemp_levels", b.leveltemp_levels, b.leveltemp_levels_count},
  };
  for (const auto& a : arrays) {
    if (auto text = check_array(a.field, a.data, a.count); !text.empty()) return text;
  }
  return {};
}

// No sum is formed, so offset + length cannot overflow int64. With offset 3 and total 5, length 2
// is inside and length 3 is not; offset equal to total with length 0 is accepted.
bool span_inside(std::int64_t offset, std::int64_t length, std::int64_t total) {
  return offset >= 0 && length >= 0 && offset <= total && length <= total - offset;
}

std::string check_element(const ovira_fixed_program_bundle_v1& b, std::int64_t i, const ElementRecord& e) {
  const std::string where = "element record " + std::to_string(i) + ": ";
  if (e.element_index != i)
    return where + "element_index " + std::to_string(e.element_index) + " differs from its position";
  // Reports negative fields with their own text before span_inside would reject them anyway.
  if (e.row_count < 0 || e.record_count < 0 || e.first_record < 0)
    return where + "negative row_count, record_count or first_record";
  if (!span_inside(e.first_record, e.record_count, b.program_records_count)) {
    return where + "program records outside program_records_count " + std::to_string(b.program_records_count);
  }
  return {};
}

std::string check_elements(const ovira_fixed_program_bundle_v1& b) {
  const auto* elements = static_cast<const ElementRecord*>(b.element_records);
  const auto* rows = static_cast<const CompactRowRecord*>(b.compact_rows);
  std::int64_t row_sum = 0;
  std::int64_t record_sum = 0;
  for (std::int64_t i = 0; i < b.element_records_count; ++i) {
    if (auto text = check_element(b, i, elements[i]); !text.empty()) return text;
    // Compared against the rows still unclaimed, so the loop below never indexes past
    // compact_rows_count; row_sum never exceeds that count at this point.
    if (elements[i].row_count > b.compact_rows_count - row_sum) {
      return "element row counts exceed compact_rows_count " + std::to_string(b.compact_rows_count);
    }
    // Rows are owned in element order, so element i owns rows [row_sum, row_sum + row_count). With
    // row counts 2 and 3, element 1 owns rows 2 to 4.
    for (std::int64_t r = row_sum; r < row_sum + elements[i].row_count; ++r) {
      if (rows[r].element_index != i) {
        return "compact row " + std::to_string(r) + ": element_index " + std::to_string(rows[r].element_index) +
               " differs from its element " + std::to_string(i);
      }
    }
    row_sum += elements[i].row_count;
    record_sum += elements[i].record_count;
  }
  // The rows must be covered exactly. Record spans are placed by first_record instead, so for them
  // only the total is compared below.
  if (row_sum != b.compact_rows_count) {
    return "sum of element row_count " + std::to_string(row_sum) + " differs from compact_rows_count " +
           std::to_string(b.compact_rows_count);
  }
  if (record_sum != b.program_records_count) {
    return "sum of element record_count " + std::to_string(record_sum) + " differs from program_records_count " +
           std::to_string(b.program_records_count);
  }
  return {};
}

std::string check_program_records(const ovira_fixed_program_bundle_v1& b) {
  const auto* records = static_cast<const ProgramRecord*>(b.program_records);
  for (std::int64_t i = 0; i < b.program_records_count; ++i) {
    const ProgramRecord& r = records[i];
    if (!span_inside(r.reals_offset, r.reals_length, b.reals_count)) {
      return "program record " + std::to_string(i) + ": reals span outside reals_count " +
             std::to_string(b.reals_count);
    }
    if (!span_inside(r.integers_offset, r.integers_length, b.integers_count)) {
      return "program record " + std::to_string(i) + ": integers span outside integers_count " +
             std::to_string(b.integers_count);
    }
  }
  return {};
}

}  // namespace

std::string validate_bundle(const ovira_fixed_program_bundle_v1* bundle) {
  if (bundle == nullptr) return "null bundle";
  const ovira_fixed_program_bundle_v1& b = *bundle;
  // The word must hold version 1 in its high 32 bits and the bundle's sizeof in its low 32 bits.
  if (b.header != kBundleHeader) return "bundle header not written by ovira_fixed_program_bundle_init_v1";
  if (b.name == nullptr) return "bundle name is null";
  if (b.program_mode != 1) return "bundle program_mode " + std::to_string(b.program_mode) + " is not 1";
  if (b.unsupported_type_count != 0) return "bundle carries unsupported data types";
  // Array checks come before check_elements because that stage dereferences element_records and
  // compact_rows.
  if (auto text = check_arrays(b); !text.empty()) return text;
  if (auto text = check_elements(b); !text.empty()) return text;
  return check_program_records(b);
}

}  // namespace ovira_local_zone_standin
