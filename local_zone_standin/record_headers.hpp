// Header words of the solver records: each record starts with its size
// (uint32) and a version word (uint32). The bundle keeps both in its 8-byte
// header, size in the low half.
#pragma once

#include <cstdint>

#include "local_zone_interface/local_zone_interface.h"

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  inline constexpr std::uint32_t kRecordVersion = 1;
  inline constexpr std::uint32_t kBundleVersion = 1;
  inline constexpr std::uint64_t kBundleHeader =
      (std::uint64_t{kBundleVersion} << 32) | sizeof(ovira_fixed_program_bundle_v1);

  template <class Record>
  void write_header(Record * record, std::uint32_t version = kRecordVersion) {
    record->struct_size = sizeof(Record);
    record->version = version;
  }

  template <class Record>
  bool header_ok(const Record* record, std::uint32_t version = kRecordVersion) {
    return record != nullptr && record->struct_size == sizeof(Record) && record->version == version;
  }

}  // namespace )
