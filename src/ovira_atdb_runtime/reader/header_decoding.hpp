// The record header as the POINTERS table stores it: ten 64-bit values.
#pragma once

#include <cstdint>

#include "format/atdb_format.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

inline constexpr int kHeaderValues = ovira_atdb_format::kHeaderSlots;

// Record header from its ten POINTERS values; counts keep their low 32 bits.
// Fails with "ATDB negative record span" and "ATDB positive record span has
// non-positive packed pointer".
AtdbRecordHeader decode_header(const std::int64_t* values);

}  // namespace ovira_atdb_runtime
