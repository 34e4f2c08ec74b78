/*
 * Turns a record into the (lower, upper) local level pair that the stock rate routine uses, and
 * gives the energy of one endpoint. The endpoint routine dispatches on the record's data type.
 * Some rules order two leading integers by the energies that find_level reports for the block's
 * ion. Others read integers counted from the record's end, or offsets above the block's level
 * count. An unknown data type, the lowered_rows rule, or a record too short for its rule falls
 * back to the lowered compact rows rebased to the block. Level arithmetic wraps at 32 bits.
 */
#include "lowering/source_endpoints.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "layout/layout.hpp"
#include "lowering/data_types.hpp"
#include "lowering/record_rules.hpp"

namespace ovira_atdb_runtime {
namespace {

using Endpoints = std::pair<int, int>;

// Ascending puts the lower-energy level first; descending puts the higher-energy level first.
enum class Direction { ascending, descending };

// Stock integer arithmetic: 32-bit with wrap-around.
int wrap32(std::int64_t value) {
  // Keeps only the low 32 bits, so 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(value);
}

// Level 1 replaces any non-positive level: -3 gives 1, while 5 stays 5.
int positive_or_one(int value) {
  return value > 0 ? value : 1;
}

// Integers of the record seen from the front (i[k]) and from the end (i[n-k]).
class RecordInts {
 public:
  explicit RecordInts(std::span<const std::int64_t> ints) : ints_(ints) {}
  std::size_t size() const { return ints_.size(); }
  int front(std::size_t k) const { return static_cast<std::int32_t>(ints_[k]); }
  // back(1) is the last integer, and back(k) needs 1 <= k <= size(); each rule below checks n
  // before reading.
  int back(std::size_t k) const { return static_cast<std::int32_t>(ints_[ints_.size() - k]); }

 private:
  std::span<const std::int64_t> ints_;
};

Endpoints order(const Layout& layout, const Block& block, int a, int b, Direction direction) {
  const LevelValue* level_a = find_level(layout, block.ion, a);
  const LevelValue* level_b = find_level(layout, block.ion, b);
  // A level missing for the ion leaves the pair in record order, whatever the direction.
  if (level_a == nullptr || level_b == nullptr) return {a, b};
  // Both directions swap on b >= a, which fails on a NaN: ascending keeps
  // (a, b) only when Eb >= Ea, descending keeps it unless Eb >= Ea.
  const bool b_not_below = level_b->energy >= level_a->energy;
  if (direction == Direction::ascending) return b_not_below ? Endpoints{a, b} : Endpoints{b, a};
  return b_not_below ? Endpoints{b, a} : Endpoints{a, b};
}

Endpoints default_endpoints(const Block& block, int lower_row, int upper_row) {
  // Row r becomes r - first_row + 1, so row 105 of a block starting at row 101 is level 5; rows <=
  // 0 become 0.
  auto local = [&](int row) { return row > 0 ? wrap32(static_cast<std::int64_t>(row) - block.first_row + 1) : 0; };
  return {local(lower_row), local(upper_row)};
}

}  // namespace

double source_endpoint_energy(const Layout& layout, const Block& block, int index, int row) {
  if (row >= 1 && row <= layout.row_count) return row_level(layout, row).energy;
  if (index > 0) {
    if (const LevelValue* snapshot = find_snapshot(layout, block.ion, index)) return snapshot->energy;
    if (const LevelValue* level = find_level(layout, block.ion, index)) return level->energy;
  }
  // With no valid row and no level found for the index, the nearest end is used: a row <= 0 takes
  // row 1, and a row past row_count takes the last row.
  const int clamped = row <= 0 ? 1 : layout.row_count;
  return row_level(layout, clamped).energy;
}

std::pair<int, int> source_ucalc_endpoints_v06822936(const Layout& layout, const Block& block, int data_type,
                                                     int rate_type, std::span<const std::int64_t> ints, int lower_row,
                                                     int upper_row) {
  const RecordInts i(ints);
  const std::size_t n = i.size();
  const int nlev = block.level_count;
  // Computes nlev + offset - 1, so with 40 levels an offset of 3 gives 42.
  auto above_nlev = [&](int offset) { return wrap32(std::int64_t{nlev} + offset - 1); };
  const DataType* type = find_data_type(data_type);
  // An unknown data type takes the default rows.
  switch (type != nullptr ? type->endpoints : StockEndpoints::lowered_rows) {
    case StockEndpoints::first_two_descending:
      if (n >= 2) return order(layout, block, i.front(0), i.front(1), Direction::descending);
      break;
    case StockEndpoints::third_second_descending:
      if (n >= 3) return order(layout, block, i.front(2), i.front(1), Direction::descending);
      break;
    case StockEndpoints::first_two_ascending:
      if (n >= 2) return order(layout, block, i.front(0), i.front(1), Direction::ascending);
      break;
    case StockEndpoints::bound_to_top:
      if (n >= 2) return {i.back(2), nlev};
      break;
    case StockEndpoints::open_destination:
      if (n >= 4) return {i.back(2), positive_or_one(above_nlev(i.back(4)))};
      break;
    case StockEndpoints::bound_to_destination:
      if (n >= 4) return {i.back(2), above_nlev(i.back(4))};
      break;
    case StockEndpoints::pair_from_end:
      if (n >= 4) return {i.back(4), i.back(3)};
      break;
    case StockEndpoints::positive_destination:
      if (n >= 4) return {positive_or_one(i.back(4)), positive_or_one(above_nlev(i.back(2)))};
      break;
    case StockEndpoints::capped_continuum:
      if (n >= 4) {
        const auto bound = static_cast<int>(capped_bound_level(i.back(2), nlev));
        // The upper level is never below nlev.
        return {bound, std::max(above_nlev(i.back(4)), nlev)};
      }
      break;
    case StockEndpoints::rate_type_5_destination:
      // Any other rate type gives (1, 1) before the record length is checked.
      if (rate_type != kDestinationRateType) return {1, 1};
      if (n >= 2) return {1, above_nlev(wrap32(destination_offset(ints)))};
      break;
    case StockEndpoints::lowered_rows:
      break;
  }
  // Reached on lowered_rows and on any record shorter than its rule needs.
  return default_endpoints(block, lower_row, upper_row);
}

}  // namespace ovira_atdb_runtime
