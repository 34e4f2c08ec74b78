// What the lint reads in a record of each data type: which integers name
// local levels of the record's ion, whether it is a radiative line or a
// photoionization continuum, and which reals hold collision strengths or
// rate coefficients. The lowerers of the same data types read the same
// slots (lowering/data_types.cpp and the lowerer files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovira_atdb_runtime {

// The integers that name local levels, i[k] counted from 0 and i[n-k] from
// the end of the record's n integers.
enum class LevelSlots : std::uint8_t {
  no_levels,
  first_two,      // i[0], i[1]
  third_second,   // i[2], i[1]
  pair_from_end,  // i[n-4], i[n-3]
  bound,          // i[n-2]
};

// The reals that hold collision strengths or rate coefficients.
enum class RateReals : std::uint8_t {
  no_rates,
  first,        // r[0]
  odd,          // r[1], r[3], ...: (temperature, value) pairs
  second_half,  // the temperatures first, then as many values
};

enum class RecordRole : std::uint8_t { other, line, continuum };

struct RecordKind {
  std::int32_t data_type = 0;
  LevelSlots levels = LevelSlots::no_levels;
  RecordRole role = RecordRole::other;
  RateReals rates = RateReals::no_rates;
};

// The kind of a data type; a kind with no slots, role or rates for a data
// type the lint reads nothing of.
const RecordKind& record_kind(int data_type);

struct NamedLevels {
  std::array<std::int64_t, 2> levels{};
  std::size_t count = 0;
  std::span<const std::int64_t> view() const { return std::span<const std::int64_t>(levels).first(count); }
};

// The local levels the record's integers name, by `slots`; none when the
// record is too short for them (the lint reports a record short of its data
// type's payload demand before it reads any slot).
NamedLevels named_levels(LevelSlots slots, std::span<const std::int64_t> ints);

}  // namespace ovira_atdb_runtime
