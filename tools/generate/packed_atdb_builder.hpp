// Building blocks of the synthetic database generators: the rate types that
// shape an atdb.fits and a builder that appends records straight into the
// packed vectors, with no per-record objects. Header-only, so that tests can
// compile a generator without further sources.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "format/atdb_format.hpp"
#include "writer/atdb_fits_writer.hpp"

namespace ovira_tool {

namespace format = ovira_atdb_format;

// Rate types of the database structure and of the record families the
// generators write, named after those families.
enum RateType : int {
  kContinuum = format::kContinuumRateTypes[0],
  kLine = format::kLineRateTypes[0],
  kCollisionalIonization = format::kGroupedRateTypes[0],
  kRecombination = format::kGroupedRateTypes[1],
  kCollisionalExcitation = format::kGroupedRateTypes[2],
  kTwoBody = format::kGroupedRateTypes[3],
  kAuxiliary = format::kGroupedRateTypes[4],
  kElement = format::kElementRateType,
  kIon = format::kIonRateType,
  kLevel = format::kLevelRateType,
  kDamping = format::kBinemisRateType,
};
static_assert(kContinuum == 7 && kLine == 4 && kCollisionalIonization == 6 && kRecombination == 8 &&
              kCollisionalExcitation == 3 && kTwoBody == 5 && kAuxiliary == 40 && kDamping == 41);

class PackedAtdbBuilder {
 public:
  // Appends one record: its header (record word = record number, flag 0,
  // pointers 1-based, 0 for an empty payload) and its three payloads.
  void add(int data_type, int rate_type, std::span<const double> reals, std::span<const std::int64_t> ints,
           std::string_view chars) {
    const std::int64_t number = record_count() + 1;
    const std::int64_t real_pointer = reals.empty() ? 0 : static_cast<std::int64_t>(packed_.reals.size()) + 1;
    const std::int64_t int_pointer = ints.empty() ? 0 : static_cast<std::int64_t>(packed_.integers.size()) + 1;
    const std::int64_t char_pointer = chars.empty() ? 0 : static_cast<std::int64_t>(packed_.chars.size()) + 1;
    packed_.pointers.insert(packed_.pointers.end(),
                            {number, data_type, rate_type, 0, static_cast<std::int64_t>(reals.size()),
                             static_cast<std::int64_t>(ints.size()), static_cast<std::int64_t>(chars.size()),
                             real_pointer, int_pointer, char_pointer});
    packed_.reals.insert(packed_.reals.end(), reals.begin(), reals.end());
    packed_.integers.insert(packed_.integers.end(), ints.begin(), ints.end());
    packed_.chars.insert(packed_.chars.end(), chars.begin(), chars.end());
  }

  std::int64_t record_count() const {
    return static_cast<std::int64_t>(packed_.pointers.size() / format::kHeaderSlots);
  }
  void reserve(std::int64_t records, std::int64_t reals, std::int64_t ints, std::int64_t chars) {
    packed_.pointers.reserve(static_cast<std::size_t>(records) * format::kHeaderSlots);
    packed_.reals.reserve(static_cast<std::size_t>(reals));
    packed_.integers.reserve(static_cast<std::size_t>(ints));
    packed_.chars.reserve(static_cast<std::size_t>(chars));
  }
  ovira_atdb_writer::PackedAtdb take() { return std::move(packed_); }

 private:
  ovira_atdb_writer::PackedAtdb packed_;
};

}  // namespace ovira_tool
