// Working state of one record lowering and the endpoint rules every lowerer
// shares. A lowerer runs once its data type's payload demand holds; it reads
// the record's own payload through the frame, sets the endpoints, energy,
// width and active flag, and rewrites `reals`/`ints` (which start as copies
// of the payload, in vectors the caller owns and may reuse from record to
// record, so that their capacity saves an allocation per record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;
class BinemisDamping;
struct Derived;
struct Layout;
struct Block;

// Payload integers and the arithmetic on them are 64-bit; a value is cut to
// its low 32 bits only where it becomes a 32-bit argument or field (a level
// number handed to a layout lookup, a destination index, an int32 field of
// the program record). Tests and comparisons see the 64-bit value.

// The low 32 bits of a 64-bit value.
inline int wrap32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// a + b and a - b in 64-bit two's complement: they wrap instead of
// overflowing, as 64-bit integer arithmetic of the payload does.
inline std::int64_t add64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t sub64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

struct LoweringFrame {
  // Fills out_reals and out_ints with copies of the record's own payload;
  // the lowerer rewrites them there.
  LoweringFrame(const AtdbReader& reader, const Derived& derived, const Layout& layout, const Block& block,
                BinemisDamping& damping, int record, int data_type, int rate_type, int ion,
                std::span<const double> own_reals, std::span<const std::int64_t> own_ints,
                std::vector<double>& out_reals, std::vector<std::int64_t>& out_ints);

  const AtdbReader& reader;
  const Derived& derived;
  const Layout& layout;
  const Block& block;
  BinemisDamping& damping;
  int record;
  int data_type;
  int rate_type;
  int ion;  // pointer-table ion number of the record's ion
  std::span<const double> own_reals;
  std::span<const std::int64_t> own_ints;

  int lower_row = 0;
  int upper_row = 0;
  int active = 1;
  double energy = 0.0;
  double width = 0.0;
  std::vector<double>& reals;
  std::vector<std::int64_t>& ints;

  // Throws "Type-<T> record <R> <text>" when the condition is false.
  void require(bool condition, const char* text) const;

  std::size_t int_count() const { return own_ints.size(); }
  std::size_t real_count() const { return own_reals.size(); }
  // i[k], all 64 bits.
  std::int64_t i(std::size_t k) const { return own_ints[k]; }
  // i[n-k], all 64 bits.
  std::int64_t i_end(std::size_t k) const { return own_ints[own_ints.size() - k]; }
  double r(std::size_t k) const { return own_reals[k]; }
  int nlev() const;
  // nlev + k - 1 in 64 bits: level k of the next ion in the destination
  // numbering of the record's block.
  std::int64_t destination(std::int64_t k) const { return add64(std::int64_t{nlev()} - 1, k); }

  // Endpoint rules on level indices a and b (destination numbering of the
  // record's block; energies from source_endpoint_energy). The tests for
  // non-positive indices see all 64 bits; the row and energy lookups get
  // the low 32 bits.
  void assign_endpoints(std::int64_t a, std::int64_t b);
  void assign_endpoints_unchecked(int a, int b);
  void assign_ascending(std::int64_t a, std::int64_t b);
  void assign_descending(std::int64_t a, std::int64_t b);
  void make_inert();

  // Lookups on the record's own ion; level numbers are cut to their low 32
  // bits, the width of the layout's level numbers.
  int row_of_level(std::int64_t local_level) const;
  double row_energy(int row) const;
  // |E(upper_row) - E(lower_row)|.
  double row_energy_difference() const;
  // Sets the endpoints to local_pair(a, b) and the energy to the row
  // energy difference.
  void assign_pair(std::int64_t a, std::int64_t b);

  void keep_first_reals(std::size_t count);
  // reals: the payload reals with every odd-positioned value (1, 3, 5, ...)
  // scaled by 1e-18.
  void odd_scaled_reals();
};

}  // namespace ovira_atdb_runtime
