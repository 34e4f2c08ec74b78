// The active data types, one row each: the family whose file holds the
// type's rules, whether the stock model lowers the type natively (legacy),
// the payload a record must carry, how it is lowered, under which endpoints
// the stock rate routine sees it, and how long its lowered payload is. The
// active lists, the dispatch, the native kind, the stock endpoints and the
// storage sizing all read the rows; changing a data type means changing its
// row (and its lowerer, when it has one of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovira_atdb_runtime {

struct LoweringFrame;

using Lowerer = void (*)(LoweringFrame&);

// The lowerer files: line_lowerers.cpp, level_pair_lowerers.cpp,
// destination_lowerers.cpp, quantum_number_lowerers.cpp, inert_lowerers.cpp,
// continuum_lowerers.cpp, all_element_lowerers.cpp.
enum class Family : std::uint8_t { line, level_pair, destination, quantum_number, inert, continuum, all_element };

// The payload a record must carry before it is lowered; a shorter one fails
// with "Type-<T> record <R> <failure>".
struct PayloadMinimum {
  std::uint8_t ints = 0;
  std::uint8_t reals = 0;
  const char* failure = nullptr;  // nullptr: no demand

  // Whether a record of `int_count` integers and `real_count` reals carries
  // what the demand asks for.
  constexpr bool met_by(std::size_t int_count, std::size_t real_count) const {
    return failure == nullptr || (int_count >= ints && real_count >= reals);
  }
};

// The lowering of a row without a lowerer of its own, on the first two
// integers i[0], i[1] or the second-to-last i[n-2]; the payload reaches the
// solver unchanged.
enum class Generic : std::uint8_t {
  none,          // the row has a lowerer of its own
  inert,         // no rows, inactive
  as_given,      // endpoints i[0], i[1]
  swapped,       // endpoints i[1], i[0]
  ascending,     // i[0], i[1] ordered by endpoint energy, lower first
  descending,    // i[0], i[1] ordered by endpoint energy, higher first
  bound_to_top,  // endpoints i[n-2] and the ion's top level
};

// The (lower, upper) local levels under which the stock rate routine sees a
// record, from its integers i (n of them) and the ion's level count nlev.
// Each rule needs at least the integers it names; with fewer, and for
// lowered_rows, the lowered rows are read back as local levels.
enum class StockEndpoints : std::uint8_t {
  lowered_rows,
  first_two_descending,     // i[0], i[1] by level energy, higher first
  third_second_descending,  // i[2], i[1] by level energy, higher first
  first_two_ascending,      // i[0], i[1] by level energy, lower first
  bound_to_top,             // (i[n-2], nlev)
  open_destination,         // (i[n-2], nlev + i[n-4] - 1, or 1 when not positive)
  bound_to_destination,     // (i[n-2], nlev + i[n-4] - 1)
  pair_from_end,            // (i[n-4], i[n-3])
  positive_destination,     // (i[n-4], nlev + i[n-2] - 1), each 1 when not positive
  capped_continuum,         // (min(i[n-2], max(nlev - 1, 1)), max(nlev + i[n-4] - 1, nlev))
  rate_type_5_destination,  // (1, nlev + c - 1) for rate type 5, c = i[1] when n >= 3 else 1; (1, 1) otherwise
};

// The length of one lowered payload vector: the record's own length when
// `keep`, plus `add`. Exact for every record the type's lowering accepts.
struct LoweredLength {
  bool keep = true;
  std::uint16_t add = 0;

  constexpr std::size_t of(std::size_t own) const { return (keep ? own : 0) + add; }
};

// What lowering one record of the type leaves in its reals and integers.
struct LoweredShape {
  LoweredLength reals;
  LoweredLength ints;
};

struct DataType {
  std::int32_t type = 0;
  Family family = Family::all_element;
  bool legacy = false;  // one of the 32 types the stock model lowers natively
  PayloadMinimum payload;
  Lowerer lowerer = nullptr;  // nullptr for a generic row
  Generic generic = Generic::none;
  StockEndpoints endpoints = StockEndpoints::lowered_rows;
  LoweredShape shape;
  // The kind the solver dispatches on: the type itself for a legacy type,
  // the legacy type it reads as (91 as 50, 52 as 59), else 200.
  std::int32_t native_kind = 200;
};

// The row of an active data type; nullptr for any other value.
const DataType* find_data_type(int data_type);

bool is_active_type(int data_type);                         // member of the 78 active data types
bool is_legacy_active_type(int data_type);                  // member of the 32 legacy active types
extern const std::vector<std::int32_t> kActiveTypes;        // ascending
extern const std::vector<std::int32_t> kLegacyActiveTypes;  // ascending

}  // namespace ovira_atdb_runtime
