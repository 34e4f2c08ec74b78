/*
 * Implements the frame's lookups and endpoint rules. The constructor copies the record's payload
 * into the caller's output vectors. The assign_* methods set lower_row, upper_row and energy:
 * assign_ascending and assign_descending pick an order by endpoint energy and hand it to
 * assign_endpoints, which makes the record inert on a non-positive index. Level numbers resolve to
 * rows on the record's own ion through the layout. Destination indices resolve through
 * row_for_idest on the record's block.
 */
#include "lowering/lowering_frame.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "layout/layout.hpp"
#include "lowering/source_endpoints.hpp"

namespace ovira_atdb_runtime {

namespace {

// E'(x, R(x)); a non-positive x fails in row_for_idest.
double endpoint_energy(const Layout& layout, const Block& block, int index) {
  return source_endpoint_energy(layout, block, index, row_for_idest(layout, block, index));
}

}  // namespace

LoweringFrame::LoweringFrame(const AtdbReader& reader_, const Derived& derived_, const Layout& layout_,
                             const Block& block_, BinemisDamping& damping_, int record_, int data_type_, int rate_type_,
                             int ion_, std::span<const double> own_reals_, std::span<const std::int64_t> own_ints_,
                             std::vector<double>& out_reals, std::vector<std::int64_t>& out_ints)
    : reader(reader_),
      derived(derived_),
      layout(layout_),
      block(block_),
      damping(damping_),
      record(record_),
      data_type(data_type_),
      rate_type(rate_type_),
      ion(ion_),
      own_reals(own_reals_),
      own_ints(own_ints_),
      reals(out_reals),
      ints(out_ints) {
  // assign replaces whatever the reused vectors held from an earlier record.
  reals.assign(own_reals.begin(), own_reals.end());
  ints.assign(own_ints.begin(), own_ints.end());
}

void LoweringFrame::require(bool condition, const char* text) const {
  if (!condition) {
    // For example, data type 54, record 12 and text "missing quantum numbers" give "Type-54 record
    // 12 missing quantum numbers".
    throw std::runtime_error("Type-" + std::to_string(data_type) + " record " + std::to_string(record) + " " + text);
  }
}

int LoweringFrame::nlev() const {
  return block.level_count;
}

void LoweringFrame::assign_endpoints(std::int64_t a, std::int64_t b) {
  // Either index at or below zero makes the record inert instead of failing. The test sees all 64
  // bits, and only the later lookups get the low 32.
  if (a <= 0 || b <= 0) {
    make_inert();
    return;
  }
  assign_endpoints_unchecked(wrap32(a), wrap32(b));
}

// a always becomes the lower row and b the upper, whatever their energies. The energy is the
// magnitude of the difference, so it does not depend on that order.
void LoweringFrame::assign_endpoints_unchecked(int a, int b) {
  const int row_a = row_for_idest(layout, block, a);
  const int row_b = row_for_idest(layout, block, b);
  lower_row = row_a;
  upper_row = row_b;
  const double energy_b = source_endpoint_energy(layout, block, b, row_b);
  const double energy_a = source_endpoint_energy(layout, block, a, row_a);
  energy = std::fabs(energy_b - energy_a);
}

// Non-positive indices fail in row_for_idest here instead of making the
// record inert.
void LoweringFrame::assign_ascending(std::int64_t a, std::int64_t b) {
  const double energy_a = endpoint_energy(layout, block, wrap32(a));
  const double energy_b = endpoint_energy(layout, block, wrap32(b));
  // Equal energies keep a below b. A NaN on either side takes the swapped order. For example,
  // energy_a 5 and energy_b 3 give assign_endpoints(b, a), so b's row is the lower one.
  if (energy_b < energy_a || std::isunordered(energy_a, energy_b)) {
    assign_endpoints(b, a);
  } else {
    assign_endpoints(a, b);
  }
}

void LoweringFrame::assign_descending(std::int64_t a, std::int64_t b) {
  const double energy_a = endpoint_energy(layout, block, wrap32(a));
  const double energy_b = endpoint_energy(layout, block, wrap32(b));
  // The mirror of assign_ascending: b goes first when it lies above a or when either energy is
  // NaN.
  if (energy_a < energy_b || std::isunordered(energy_a, energy_b)) {
    assign_endpoints(b, a);
  } else {
    assign_endpoints(a, b);
  }
}

// Energy and width are left as they are.
void LoweringFrame::make_inert() {
  lower_row = 0;
  upper_row = 0;
  active = 0;
}

int LoweringFrame::row_of_level(std::int64_t local_level) const {
  return row_for_local(layout, ion, wrap32(local_level));
}

double LoweringFrame::row_energy(int row) const {
  return row_level(layout, row).energy;
}

double LoweringFrame::row_energy_difference() const {
  const double upper = row_energy(upper_row);
  const double lower = row_energy(lower_row);
  return std::fabs(upper - lower);
}

void LoweringFrame::assign_pair(std::int64_t a, std::int64_t b) {
  // local_pair decides which of the two rows is the lower one. The energy is then taken from those
  // rows.
  const auto [first, second] = local_pair(layout, ion, wrap32(a), wrap32(b));
  lower_row = first;
  upper_row = second;
  energy = row_energy_difference();
}

void LoweringFrame::keep_first_reals(std::size_t count) {
  // count must not exceed the payload's real count.
  reals.assign(own_reals.begin(), own_reals.begin() + static_cast<std::ptrdiff_t>(count));
}

void LoweringFrame::odd_scaled_reals() {
  reals.assign(own_reals.begin(), own_reals.end());
  // For example, the payload {1, 2, 3, 4} becomes {1, 2e-18, 3, 4e-18}.
  for (std::size_t k = 1; k < reals.size(); k += 2) reals[k] *= 1e-18;
}

}  // namespace ovira_atdb_runtime
