// The atdb.fits format as this library reads it: the four tables with their
// fallback HDU numbers, the ten slots of a record header in POINTERS, and the
// rate types with a fixed role. Header-only and free of cfitsio, so the
// reader, the writer, the generators, the fixtures and the fuzzers share it.
#pragma once

#include <array>
#include <cstdint>

namespace ovira_atdb_format {

struct TableSpec {
  const char* name;  // EXTNAME of the BINTABLE
  int fallback_hdu;  // absolute HDU number used when no table has that name
};

inline constexpr TableSpec kPointersTable{"POINTERS", 2};
inline constexpr TableSpec kRealsTable{"REALS", 3};
inline constexpr TableSpec kIntegersTable{"INTEGERS", 4};
inline constexpr TableSpec kCharsTable{"CHARS", 5};
// In file order.
inline constexpr std::array<TableSpec, 4> kTables{kPointersTable, kRealsTable, kIntegersTable, kCharsTable};

// Integer keyword of the POINTERS HDU that may state the record count.
inline constexpr const char* kLengthKeyword = "LENGTH";

// The ten 64-bit values of one record in the POINTERS packed vector.
enum HeaderSlot : int {
  kSlotRecordWord = 0,
  kSlotDataType = 1,
  kSlotRateType = 2,
  kSlotRecordFlag = 3,
  kSlotRealCount = 4,
  kSlotIntegerCount = 5,
  kSlotCharCount = 6,
  kSlotRealPointer = 7,
  kSlotIntegerPointer = 8,
  kSlotCharPointer = 9,
};
inline constexpr int kHeaderSlots = 10;

// Rate types with a fixed role in the record list.
inline constexpr int kEndRateType = 0;
inline constexpr int kElementRateType = 11;
inline constexpr int kIonRateType = 12;
inline constexpr int kLevelRateType = 13;
inline constexpr std::array<int, 2> kContinuumRateTypes{7, 1};
inline constexpr std::array<int, 3> kLineRateTypes{4, 9, 14};
inline constexpr std::array<int, 5> kGroupedRateTypes{6, 8, 3, 5, 40};
// The chain searched for damping constants and bound-bound emissivities.
inline constexpr int kBinemisRateType = 41;

}  // namespace ovira_atdb_format
