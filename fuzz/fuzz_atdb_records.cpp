// Structure-aware: a valid synthetic database (part of the bundled example)
// edited field by field as the input directs -- data and rate types, counts,
// pointers, level indices, local levels, NaN and huge values, records
// dropped, repeated or swapped, table forms -- written with the atdb.fits
// writer and lowered with every element active.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fuzz_support.hpp"
#include "generate/example_database.hpp"
#include "ovira/lowering.hpp"
#include "synthetic_database.hpp"
#include "writer/atdb_fits_writer.hpp"

namespace {

using ovira_fuzz::EditableRecord;

// Limits of the 32-bit and 64-bit integers. kI32Max + 1LL is computed in 64 bits, so it lands one
// past the 32-bit range instead of overflowing.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Values that pick_integer case 0 takes whole: small counts and indices, byte and 16-bit
// boundaries, and values at or just past the 32-bit and 64-bit limits. A header field or payload
// integer can therefore land exactly on an edge the reader has to check.
const std::vector<std::int64_t> kInterestingIntegers{0,
                                                     1,
                                                     -1,
                                                     2,
                                                     3,
                                                     4,
                                                     5,
                                                     6,
                                                     7,
                                                     8,
                                                     9,
                                                     10,
                                                     11,
                                                     12,
                                                     13,
                                                     14,
                                                     15,
                                                     16,
                                                     20,
                                                     30,
                                                     40,
                                                     41,
                                                     64,
                                                     100,
                                                     101,
                                                     102,
                                                     103,
                                                     255,
                                                     256,
                                                     1000,
                                                     65535,
                                                     65536,
                                                     1 << 20,
                                                     kI32Max,
                                                     kI32Max - 1,
                                                     kI32Min,
                                                     kI32Min + 1,
                                                     kI32Max + 1LL,
                                                     1LL << 32,
                                                     -(1LL << 32),
                                                     kI64Max,
                                                     kI64Min,
                                                     kI64Max / 10,
                                                     1LL << 40};
// Candidate values for the rate-type header slot, written by edit case 2.
const std::vector<std::int64_t> kRateTypes{0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 40, 41, 2, 10, 15, 99, 102, 103};
// Reals that pick_real takes whole: signed zeros, tiny values down to the smallest denormal
// (5e-324), huge and infinite values, NaN, and values just outside the 32-bit range or near the
// 64-bit range (9.3e18, 1e19), where a conversion to an integer would overflow.
const std::vector<double> kInterestingReals{0.0,
                                            -0.0,
                                            1.0,
                                            -1.0,
                                            0.5,
                                            2.0,
                                            13.6,
                                            1e-30,
                                            1e30,
                                            1e308,
                                            -1e308,
                                            5e-324,
                                            1e-300,
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            2147483648.0,
                                            -2147483649.0,
                                            9.3e18,
                                            1e19};

// Unpacks the bundled example once per process. choose_base returns a vector by value, so the
// edits act on a copy and the cached records stay intact across runs.
const std::vector<EditableRecord>& example_records() {
  static const std::vector<EditableRecord> records = ovira_fuzz::unpack_records(ovira_tool::example_database());
  return records;
}

// A few bases of different size: one element, two, one heavy ion chain, all.
std::vector<EditableRecord> choose_base(FuzzedDataProvider& input) {
  // Case 4 returns a copy of the whole cached example, the largest base; the other cases take a
  // subset by element.
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return ovira_fuzz::select_elements(example_records(), {1});
    case 1:
      return ovira_fuzz::select_elements(example_records(), {1, 2});
    case 2:
      return ovira_fuzz::select_elements(example_records(), {8});
    case 3:
      return ovira_fuzz::select_elements(example_records(), {26});
    default:
      return example_records();
  }
}

// Precondition: values is not empty. On an empty vector size() - 1 wraps to SIZE_MAX, and the
// range would then reach past the end. Every caller either checks for emptiness first or passes a
// non-empty constant table.
template <typename T>
std::size_t pick_index(FuzzedDataProvider& input, const std::vector<T>& values) {
  return input.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1);
}

// Four equally likely strategies: a table edge value, the current value moved by -3 to 3, any
// 32-bit value widened, or any 64-bit value.
std::int64_t pick_integer(FuzzedDataProvider& input, std::int64_t near) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kInterestingIntegers[pick_index(input, kInterestingIntegers)];
    case 1:
      // The offset is added in unsigned arithmetic, so it wraps instead of overflowing as a signed
      // value. For example, near = kI64Max plus 1 gives kI64Min.
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(near) +
                                       static_cast<std::uint64_t>(input.ConsumeIntegralInRange<std::int64_t>(-3, 3)));
    case 2:
      return input.ConsumeIntegral<std::int32_t>();
    default:
      return input.ConsumeIntegral<std::int64_t>();
  }
}

// Half the time a table value, otherwise any double the provider builds from the input.
double pick_real(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return kInterestingReals[pick_index(input, kInterestingReals)];
  return input.ConsumeFloatingPoint<double>();
}

// An empty integer list gets one fresh value and returns, so the index pick below always has an
// element.
void edit_payload_integer(FuzzedDataProvider& input, EditableRecord& record) {
  if (record.ints.empty()) {
    record.ints.push_back(pick_integer(input, 0));
    return;
  }
  // Favour the local level (second to last) and the first integer (Z, tag).
  std::size_t k = pick_index(input, record.ints);
  // which 0 targets the second to last integer, 1 targets the first, and 2 keeps the random index.
  // With five integers, which 0 gives k = 3. With one integer, which 0 keeps the random index 0.
  const int which = input.ConsumeIntegralInRange<int>(0, 2);
  if (which == 0 && record.ints.size() >= 2) k = record.ints.size() - 2;
  if (which == 1) k = 0;
  // Passing the old value lets case 1 of pick_integer nudge it, for example a level index of 4
  // becoming 3 to 7.
  record.ints[k] = pick_integer(input, record.ints[k]);
}

// Applies one edit to one randomly chosen record; records may grow, shrink or be reordered by the
// call.
void edit_record(FuzzedDataProvider& input, std::vector<EditableRecord>& records) {
  if (records.empty()) return;
  EditableRecord& record = records[pick_index(input, records)];
  switch (input.ConsumeIntegralInRange<int>(0, 10)) {
    case 0: {  // any header field, raw
      // The raw value goes into header_override, not into header. The pick still starts from the
      // current header value, so nearby values are likely.
      const auto field = input.ConsumeIntegralInRange<std::size_t>(0, ovira_atdb_format::kHeaderSlots - 1);
      record.header_override[field] = pick_integer(input, record.header[field]);
      break;
    }
    case 1:
      // Data types from -2 to 105, spanning negatives and values beyond the usual ones.
      record.header[ovira_atdb_format::kSlotDataType] = input.ConsumeIntegralInRange<std::int64_t>(-2, 105);
      break;  // data type
    case 2:
      record.header[ovira_atdb_format::kSlotRateType] = kRateTypes[pick_index(input, kRateTypes)];
      break;
    case 3:
      edit_payload_integer(input, record);
      break;
    case 4:
      // An empty real list gets one element first, so pick_index has something to choose.
      if (record.reals.empty()) record.reals.push_back(0.0);
      record.reals[pick_index(input, record.reals)] = pick_real(input);
      break;
    case 5:  // grow or shrink the integers
      // Shrinks when asked and possible; an empty list always grows by one value near 1.
      if (input.ConsumeBool() && !record.ints.empty())
        record.ints.pop_back();
      else
        record.ints.push_back(pick_integer(input, 1));
      break;
    case 6:
      if (input.ConsumeBool() && !record.reals.empty())
        record.reals.pop_back();
      else
        record.reals.insert(record.reals.end(), input.ConsumeIntegralInRange<std::size_t>(1, 300), pick_real(input));
      break;
    case 7: {
      // Any bytes up to 24 long, embedded NUL included, replace the record's characters.
      const std::string text = input.ConsumeRandomLengthString(24);
      record.chars.assign(text.begin(), text.end());
      break;
    }
    case 8:
      // record refers into records, so its index is taken from the pointer before the erase. After
      // the erase the reference is dangling, and the switch leaves at once.
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(&record - records.data()));
      break;
    case 9: {
      // The copy is made before insert because insert can reallocate and invalidate record.
      const EditableRecord copy = record;
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(pick_index(input, records)), copy);
      break;
    }
    default:
      // The partner may be the same record, in which case the swap changes nothing.
      std::swap(record, records[pick_index(input, records)]);
      break;
  }
}

// For each of the four columns, half the inputs keep the writer's default. The others get a random
// form, a repeat of 1 to 70, and an EXTNAME in 7 of 8 cases.
ovira_atdb_writer::AtdbWriterOptions choose_options(FuzzedDataProvider& input, std::size_t record_count) {
  ovira_atdb_writer::AtdbWriterOptions options;
  // The default pointer repeat is 10, the same as the seed maker's example form.
  options.pointers.repeat = 10;
  for (ovira_atdb_writer::ColumnOptions* column :
       {&options.pointers, &options.reals, &options.integers, &options.chars}) {
    if (input.ConsumeBool()) continue;
    column->form = input.ConsumeBool() ? ovira_atdb_writer::ColumnForm::variable_length
                                       : ovira_atdb_writer::ColumnForm::fixed_repeat;
    column->repeat = input.ConsumeIntegralInRange<std::int64_t>(1, 70);
    column->extname = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  }
  // One input in four sets LENGTH explicitly, written or not, to the record count plus -3 to 3.
  // For 40 records that gives 37 to 43.
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    options.write_length = input.ConsumeBool();
    options.length = static_cast<std::int64_t>(record_count) + input.ConsumeIntegralInRange<std::int64_t>(-3, 3);
  }
  return options;
}

}  // namespace

// The scratch path and the all-active parameters are built once and reused by every run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = ovira_fuzz::scratch_path("records.fits");
  static const ovira_atdb_runtime::ProductionParameters params = ovira_fuzz::all_elements_active();
  FuzzedDataProvider input(data, size);
  std::vector<EditableRecord> records = choose_base(input);
  const int edits = input.ConsumeIntegralInRange<int>(0, 24);
  // Editing stops once the input is used up, since further picks would only repeat the provider's
  // default values.
  for (int k = 0; k < edits && input.remaining_bytes() > 0; ++k) edit_record(input, records);
  const ovira_atdb_writer::AtdbWriterOptions options = choose_options(input, records.size());
  try {
    // Packing comes inside the try as well: it may throw std::runtime_error, which ends the run
    // like a writer refusal.
    ovira_atdb_writer::PackedAtdb packed = ovira_fuzz::pack_records(records);
    // The reader rejects a table without rows: an empty payload gets one
    // unused element, as the test fixture does.
    if (packed.reals.empty()) packed.reals.push_back(0.0);
    if (packed.integers.empty()) packed.integers.push_back(0);
    if (packed.chars.empty()) packed.chars.push_back(0);
    ovira_atdb_writer::write_atdb_fits(path, packed, options);
  } catch (const std::runtime_error&) {
    return 0;  // a value the writer cannot store in the chosen column type
  }
  try {
    // Only std::runtime_error is an expected refusal; any other exception escaping the lowering or
    // bundle() is reported.
    const ovira_atdb_runtime::ProgramStorage storage = ovira_atdb_runtime::lower_atdb_in_memory(path, params);
    (void)storage.bundle();
  } catch (const std::runtime_error&) {
  } catch (const std::exception& error) {
    ovira_fuzz::report_escaped(error);
  }
  return 0;
}
