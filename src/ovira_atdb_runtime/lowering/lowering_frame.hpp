// Working state of one record lowering and the endpoint rules every lowerer
// shares. A lowerer runs once its data type's payload demand holds; it reads
// the record's own payload through the frame, sets the endpoints, energy,
// width and active flag, and rewrites `reals`/`ints` (which start as copies
// of the payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;
class DampingCache;
struct Derived;
struct Layout;
struct Block;

// 32-bit wrap of a value computed in 64 bits, as 32-bit level arithmetic
// of the database integers gives it.
inline int wrap32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

struct LoweringFrame {
  // reals and ints start as copies of the record's own payload.
  LoweringFrame(const AtdbReader& reader, const Derived& derived, const Layout& layout, const Block& block,
                DampingCache& damping, int record, int data_type, int rate_type, int ion,
                std::span<const double> own_reals, std::span<const std::int64_t> own_ints);

  const AtdbReader& reader;
  const Derived& derived;
  const Layout& layout;
  const Block& block;
  DampingCache& damping;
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
  std::vector<double> reals;
  std::vector<std::int64_t> ints;

  // Throws "Type-<T> record <R> <text>" when the condition is false.
  void require(bool condition, const char* text) const;

  std::size_t int_count() const { return own_ints.size(); }
  std::size_t real_count() const { return own_reals.size(); }
  // i[k], truncated to 32 bits.
  int i(std::size_t k) const { return static_cast<std::int32_t>(own_ints[k]); }
  // i[n-k], truncated to 32 bits.
  int i_end(std::size_t k) const { return static_cast<std::int32_t>(own_ints[own_ints.size() - k]); }
  double r(std::size_t k) const { return own_reals[k]; }
  int nlev() const;

  // Endpoint rules on level indices a and b (destination numbering of the
  // record's block; energies from source_endpoint_energy).
  void assign_endpoints(int a, int b);
  void assign_endpoints_unchecked(int a, int b);
  void assign_ascending(int a, int b);
  void assign_descending(int a, int b);
  void make_inert();

  // Lookups on the record's own ion.
  int row_of_level(int local_level) const;
  double row_energy(int row) const;
  // |E(upper_row) - E(lower_row)|.
  double row_energy_difference() const;
  // Sets the endpoints to local_pair(a, b) and the energy to the row
  // energy difference.
  void assign_pair(int a, int b);

  void keep_first_reals(std::size_t count);
};

// The payload reals with every odd-positioned value (1, 3, 5, ...) scaled by 1e-18.
std::vector<double> odd_scaled_reals(std::span<const double> reals);

}  // namespace ovira_atdb_runtime
