/*
 * Holds the compile-time table of active data types and the lookups built from it. Each row comes
 * from row(), which fills a DataType from a payload demand, a lowerer or a generic lowering, stock
 * endpoints, lowered shape and native kind. static_asserts check the row count, legacy count,
 * ordering, limit and lowering consistency before anything runs. kRowOfType maps a type number to
 * its row index, so find_data_type is a bounds check and one array read. The two active lists are
 * filled from the table in row order during static initialization.
 */
#include "lowering/data_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "lowering/lowerers.hpp"

namespace ovira_atdb_runtime {
namespace {

using enum Family;
using enum StockEndpoints;

// Named values for the legacy column, so table rows read as words rather than bare bools.
constexpr bool kLegacy = true;
constexpr bool kNotLegacy = false;

// A null failure text means met_by accepts any record, whatever its lengths.
constexpr PayloadMinimum kNoDemand{};

// At least `ints` integers and `reals` reals.
constexpr PayloadMinimum payload(std::uint8_t ints, std::uint8_t reals) {
  // Every demand built here carries failure text, so demands_have_texts holds for it.
  return {ints, reals, "short payload"};
}

// At least `ints` integers.
constexpr PayloadMinimum integers(std::uint8_t ints) {
  return {ints, 0, "short integer payload"};
}

// Both ask for one integer and differ only in the failure text that a short record reports.
constexpr PayloadMinimum kLevelIndex{1, 0, "missing level index"};
constexpr PayloadMinimum kNmax{1, 0, "missing nmax"};

// The record's own length plus `add`, or `add` alone.
constexpr LoweredLength kKept{};
// With a ten-real record, kept_plus(40) gives 50 and exactly(7) gives 7 whatever the record held;
// kKept gives the record's own length.
constexpr LoweredLength kept_plus(std::uint16_t add) {
  return {true, add};
}
constexpr LoweredLength exactly(std::uint16_t add) {
  return {false, add};
}

// A lowerer of the type's own, or a generic lowering.
struct Lowering {
  // A bare lowerer name converts implicitly in a table cell. A Generic converts only by explicit
  // construction, as in the k constants below.
  constexpr Lowering(Lowerer own) : lowerer(own) {}  // NOLINT(google-explicit-constructor): table cells
  constexpr explicit Lowering(Generic generic_lowering) : generic(generic_lowering) {}

  // Each constructor sets exactly one of these; the other keeps its default, which
  // lowerings_complete relies on for generic rows.
  Lowerer lowerer = nullptr;
  Generic generic = Generic::none;
};

// One constant per Generic value except none, for the lowering column.
constexpr Lowering kInert{Generic::inert};
constexpr Lowering kAsGiven{Generic::as_given};
constexpr Lowering kSwapped{Generic::swapped};
constexpr Lowering kAscending{Generic::ascending};
constexpr Lowering kDescending{Generic::descending};
constexpr Lowering kBoundToTop{Generic::bound_to_top};

// `kind`: the native kind of a non-legacy type that reads as a legacy one.
constexpr DataType row(std::int32_t type, Family family, bool legacy, PayloadMinimum demand, Lowering lowering,
                       StockEndpoints endpoints = lowered_rows, LoweredShape shape = {}, std::int32_t kind = 0) {
  DataType entry;
  entry.type = type;
  entry.family = family;
  entry.legacy = legacy;
  entry.payload = demand;
  entry.lowerer = lowering.lowerer;
  entry.generic = lowering.generic;
  entry.endpoints = endpoints;
  entry.shape = shape;
  // An explicit kind wins; otherwise a legacy row uses its own type and any other row 200. So row
  // 91 gives 50, row 88 gives 88 and row 4 gives 200.
  entry.native_kind = kind != 0 ? kind : (legacy ? type : 200);
  return entry;
}

// One row per active data type, ascending. The shape is the exact length of
// the lowered reals and integers (data_types_test checks it); a row without
// one keeps its payload's lengths.
// clang-format off
constexpr DataType kDataTypes[] = {
//  type family          legacy      payload         lowering                     endpoints                shape                           kind
row(1,   inert,          kLegacy,    payload(0, 2),  lower_type_1,                lowered_rows,            {exactly(2), exactly(0)}),
row(2,   level_pair,     kLegacy,    payload(0, 4),  lower_type_2,                lowered_rows,            {exactly(4), exactly(0)}),
row(3,   all_element,    kNotLegacy, kNoDemand,      lower_type_3),
row(4,   all_element,    kNotLegacy, payload(2, 5),  kDescending),
row(5,   all_element,    kNotLegacy, payload(2, 6),  kSwapped),
row(6,   all_element,    kNotLegacy, integers(2),    kInert),
row(7,   inert,          kLegacy,    payload(0, 4),  lower_type_7,                lowered_rows,            {exactly(4), exactly(0)}),
row(8,   all_element,    kNotLegacy, payload(0, 8),  kInert),
row(9,   destination,    kLegacy,    payload(0, 4),  lower_type_9,                lowered_rows,            {exactly(4), exactly(1)}),
row(10,  destination,    kLegacy,    payload(1, 4),  lower_type_10,               lowered_rows,            {kKept, exactly(1)}),
row(11,  all_element,    kNotLegacy, payload(2, 4),  kSwapped),
row(12,  all_element,    kNotLegacy, integers(2),    kBoundToTop),
row(15,  all_element,    kNotLegacy, payload(5, 14), lower_type_15),
row(16,  all_element,    kNotLegacy, kNoDemand,      lower_type_16),
row(17,  all_element,    kNotLegacy, payload(2, 2),  kAscending),
row(18,  all_element,    kNotLegacy, payload(1, 4),  kInert),
row(19,  all_element,    kNotLegacy, payload(1, 5),  lower_type_19),
row(20,  all_element,    kNotLegacy, payload(0, 5),  lower_type_20),
row(21,  all_element,    kNotLegacy, payload(0, 3),  kInert),
row(22,  all_element,    kNotLegacy, payload(0, 5),  kInert),
row(23,  all_element,    kNotLegacy, kLevelIndex,    lower_type_23),
row(25,  all_element,    kNotLegacy, payload(0, 5),  lower_type_25),
row(26,  all_element,    kNotLegacy, kNoDemand,      kInert),
row(27,  all_element,    kNotLegacy, kNoDemand,      lower_type_27),
row(28,  all_element,    kNotLegacy, payload(2, 5),  kAscending),
row(30,  inert,          kLegacy,    kNmax,          lower_type_30,               lowered_rows,            {exactly(0), exactly(1)}),
row(31,  all_element,    kNotLegacy, payload(2, 2),  kSwapped),
row(32,  all_element,    kNotLegacy, kLevelIndex,    kInert),
row(33,  all_element,    kNotLegacy, payload(2, 4),  kAsGiven),
row(34,  all_element,    kNotLegacy, payload(2, 5),  kDescending),
row(35,  all_element,    kNotLegacy, payload(3, 5),  lower_type_35),
row(36,  all_element,    kNotLegacy, integers(2),    kBoundToTop),
row(37,  all_element,    kNotLegacy, kNoDemand,      kInert),
row(38,  inert,          kLegacy,    payload(0, 4),  lower_type_38,               lowered_rows,            {kKept, exactly(0)}),
row(39,  inert,          kLegacy,    payload(0, 2),  lower_type_39,               lowered_rows,            {kKept, exactly(0)}),
row(49,  continuum,      kLegacy,    payload(4, 4),  lower_milne,                 lowered_rows,            {kept_plus(40), exactly(5)}),
row(50,  line,           kLegacy,    payload(2, 3),  lower_line,                  first_two_descending,    {exactly(6), exactly(2)}),
row(51,  level_pair,     kLegacy,    integers(3),    lower_type_51,               third_second_descending, {kKept, exactly(1)}),
row(52,  continuum,      kNotLegacy, payload(4, 6),  lower_destination_continuum, open_destination,        {kept_plus(2), exactly(7)},     59),
row(53,  continuum,      kLegacy,    payload(4, 4),  lower_milne,                 bound_to_destination,    {kept_plus(40), exactly(4)}),
row(54,  quantum_number, kLegacy,    integers(4),    lower_type_54,               lowered_rows,            {exactly(1), exactly(10)}),
row(55,  all_element,    kNotLegacy, integers(2),    kBoundToTop),
row(56,  level_pair,     kLegacy,    integers(2),    lower_type_56_69,            first_two_ascending,     {kKept, exactly(0)}),
row(57,  quantum_number, kLegacy,    integers(2),    lower_type_57,               bound_to_top,            {exactly(4), exactly(3)}),
row(59,  continuum,      kLegacy,    payload(4, 6),  lower_destination_continuum, open_destination,        {kept_plus(2), exactly(7)}),
row(60,  level_pair,     kLegacy,    payload(2, 3),  lower_type_60,               first_two_ascending,     {kKept, exactly(0)}),
row(62,  level_pair,     kLegacy,    payload(2, 6),  lower_type_62,               first_two_ascending,     {kKept, exactly(0)}),
row(63,  quantum_number, kLegacy,    integers(4),    lower_type_63,               pair_from_end,           {exactly(0), exactly(7)}),
row(64,  all_element,    kNotLegacy, integers(3),    kBoundToTop),
row(65,  all_element,    kNotLegacy, payload(2, 1),  kBoundToTop),
row(66,  level_pair,     kLegacy,    payload(2, 6),  lower_type_66,               lowered_rows,            {kKept, exactly(2)}),
row(67,  all_element,    kNotLegacy, payload(2, 3),  kAscending),
row(68,  level_pair,     kLegacy,    payload(3, 3),  lower_type_68,               lowered_rows,            {exactly(3), exactly(1)}),
row(69,  level_pair,     kLegacy,    integers(2),    lower_type_56_69,            first_two_ascending,     {kKept, exactly(0)}),
row(70,  all_element,    kNotLegacy, integers(5),    lower_type_70,               lowered_rows,            {kKept, kept_plus(2)}),
row(71,  level_pair,     kLegacy,    integers(4),    lower_type_71_77),
row(72,  level_pair,     kLegacy,    payload(4, 2),  lower_type_72,               pair_from_end,           {kKept, exactly(4)}),
row(73,  level_pair,     kLegacy,    payload(3, 7),  lower_type_73,               lowered_rows,            {exactly(7), exactly(1)}),
row(74,  level_pair,     kLegacy,    integers(2),    lower_type_74,               bound_to_top,            {kKept, exactly(0)}),
row(75,  all_element,    kNotLegacy, payload(4, 2),  lower_type_75,               positive_destination),
row(76,  level_pair,     kLegacy,    payload(2, 1),  lower_type_76,               first_two_descending,    {exactly(1), exactly(0)}),
row(77,  level_pair,     kLegacy,    integers(4),    lower_type_71_77,            pair_from_end),
row(79,  all_element,    kNotLegacy, payload(2, 5),  kDescending),
row(81,  all_element,    kNotLegacy, payload(2, 1),  kAscending),
row(82,  all_element,    kNotLegacy, payload(2, 4),  kAscending),
row(85,  all_element,    kNotLegacy, payload(3, 5),  lower_type_85),
row(86,  destination,    kLegacy,    payload(5, 2),  lower_type_86,               lowered_rows,            {exactly(1), exactly(0)}),
row(88,  continuum,      kLegacy,    payload(2, 4),  lower_type_88,               lowered_rows,            {kept_plus(2), exactly(4)}),
row(89,  all_element,    kNotLegacy, payload(2, 3),  kDescending),
row(91,  line,           kNotLegacy, payload(2, 3),  lower_line,                  first_two_descending,    {exactly(6), exactly(2)},       50),
row(92,  all_element,    kNotLegacy, payload(3, 42), kAsGiven),
row(95,  destination,    kLegacy,    payload(2, 6),  lower_type_95,               rate_type_5_destination, {kKept, kept_plus(1)}),
row(96,  all_element,    kNotLegacy, payload(4, 3),  lower_type_96,               positive_destination),
row(97,  all_element,    kNotLegacy, payload(0, 4),  lower_type_97),
row(98,  all_element,    kNotLegacy, payload(2, 5),  kAscending),
row(99,  continuum,      kLegacy,    payload(4, 8),  lower_type_99,               capped_continuum,        {kept_plus(192), kept_plus(8)}),
row(101, all_element,    kNotLegacy, payload(2, 2),  kAscending),
row(102, all_element,    kNotLegacy, payload(4, 7),  lower_type_102),
};
// clang-format on

constexpr std::size_t kTypeLimit = 103;  // every active type is below

// Strictly ascending from above 0 also rules out duplicates and type 0. A duplicate would make
// kRowOfType keep only the later row, and a type at or above kTypeLimit would index past its
// array.
constexpr bool ascending_within_limit() {
  std::int32_t previous = 0;
  for (const DataType& entry : kDataTypes) {
    if (entry.type <= previous || static_cast<std::size_t>(entry.type) >= kTypeLimit) return false;
    previous = entry.type;
  }
  return true;
}

// Counted at compile time for the static_assert on 32 legacy rows.
constexpr std::size_t legacy_count() {
  std::size_t count = 0;
  for (const DataType& entry : kDataTypes) count += entry.legacy ? 1 : 0;
  return count;
}

// Exactly one of a lowerer and a generic lowering; the generic endpoint
// rules read two integers, which the payload demand must guarantee.
constexpr bool lowerings_complete() {
  for (const DataType& entry : kDataTypes) {
    // A function's address is not a constant under every compiler's sanitizer
    // flags, so only generic rows are compared with null here; the tests check
    // that every other row has its lowerer.
    if (entry.generic != Generic::none && entry.lowerer != nullptr) return false;
    // Generic rules other than inert read i[0], i[1] or i[n-2], so those rows must demand at least
    // two integers.
    if (entry.generic != Generic::none && entry.generic != Generic::inert && entry.payload.ints < 2) return false;
  }
  return true;
}

constexpr bool demands_have_texts() {
  for (const DataType& entry : kDataTypes) {
    // A row with a nonzero demand but null text would pass met_by for every record, silently
    // dropping its demand.
    if ((entry.payload.ints > 0 || entry.payload.reals > 0) && entry.payload.failure == nullptr) return false;
  }
  return true;
}

// Adding or removing a row means updating these counts; a new legacy row raises both 78 and 32.
static_assert(std::size(kDataTypes) == 78, "78 active data types");
static_assert(legacy_count() == 32, "32 of them legacy");
static_assert(ascending_within_limit(), "rows in ascending data type, each below the limit");
static_assert(lowerings_complete(), "every row lowers its records one way");
static_assert(demands_have_texts(), "every payload demand has its failure text");

// Built at compile time, with -1 for numbers that have no row. An int8_t index holds up to 127,
// which covers the 78 rows.
constexpr std::array<std::int8_t, kTypeLimit> kRowOfType = [] {
  std::array<std::int8_t, kTypeLimit> row_of{};
  row_of.fill(-1);
  for (std::size_t k = 0; k < std::size(kDataTypes); ++k) {
    row_of[static_cast<std::size_t>(kDataTypes[k].type)] = static_cast<std::int8_t>(k);
  }
  return row_of;
}();

// Keeps table order, so both lists come out ascending, as the header states.
std::vector<std::int32_t> types_where(bool legacy_only) {
  std::vector<std::int32_t> types;
  for (const DataType& entry : kDataTypes) {
    if (!legacy_only || entry.legacy) types.push_back(entry.type);
  }
  return types;
}

}  // namespace

const DataType* find_data_type(int data_type) {
  // Out-of-range values are rejected before indexing, so -1 and 103 return nullptr, as does 13,
  // which is in range but has no row.
  if (data_type < 0 || static_cast<std::size_t>(data_type) >= kTypeLimit) return nullptr;
  const std::int8_t k = kRowOfType[static_cast<std::size_t>(data_type)];
  return k < 0 ? nullptr : &kDataTypes[static_cast<std::size_t>(k)];
}

bool is_active_type(int data_type) {
  return find_data_type(data_type) != nullptr;
}

bool is_legacy_active_type(int data_type) {
  const DataType* row = find_data_type(data_type);
  return row != nullptr && row->legacy;
}

// These vectors are filled during this file's dynamic initialization, so initializers in other
// files cannot rely on them being filled yet.
const std::vector<std::int32_t> kActiveTypes = types_where(false);
const std::vector<std::int32_t> kLegacyActiveTypes = types_where(true);

}  // namespace ovira_atdb_runtime
