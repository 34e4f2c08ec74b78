// The layout of a program image file: every constant and fixed record of the
// format. Little-endian, natural alignment, x86-64.
//
// A file is a 96-byte header, a table of sections and the sections, each
// starting at a multiple of 64 bytes (zero bytes between them). Every section
// kind appears exactly once; the identities come last. Two XXH3-64 checksums
// (seed 0) cover every byte from offset 32 on: `checksum` the rest of the
// header, the table and every section a run reads, up to the identities;
// `identities_checksum` the identities, which only the dumps read, so that
// opening hashes only what runs use and the first dump hashes the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ovira/final_recompute.h"

namespace ovira_atdb_runtime::image_format {

inline constexpr std::array<char, 8> kMagic = {'O', 'V', 'I', 'R', 'A', 'P', 'R', 'G'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint64_t kSectionAlignment = 64;
inline constexpr std::uint64_t kChecksumFrom = 32;
// The file name suffix of the program cache's entries.
inline constexpr char kCacheSuffix[] = ".program";

struct Header {
  char magic[8];                      // 0: kMagic
  std::uint32_t format_version;       // 8: kFormatVersion
  std::uint32_t abi_version;          // 12: OVIRA_FINAL_RECOMPUTE_ABI_VERSION of the writer
  std::uint64_t file_size;            // 16: the whole file
  std::uint64_t checksum;             // 24: XXH3-64 of bytes [32, identities)
  std::uint64_t database_size;        // 32: bytes of the database lowered
  std::uint64_t database_hash_low;    // 40: XXH3-128 of the database's bytes
  std::uint64_t database_hash_high;   // 48
  std::uint32_t section_count;        // 56
  std::uint32_t reserved_0;           // 60: zero
  std::uint64_t section_table;        // 64: offset of the first Section
  std::uint64_t identities;           // 72: offset of the identities section
  std::uint64_t identities_checksum;  // 80: XXH3-64 of bytes [identities, file_size)
  std::uint64_t library_build;        // 88: library_build_identity() of the writer
};
static_assert(sizeof(Header) == 96);
static_assert(offsetof(Header, format_version) == 8);
static_assert(offsetof(Header, abi_version) == 12);
static_assert(offsetof(Header, file_size) == 16);
static_assert(offsetof(Header, checksum) == 24);
static_assert(offsetof(Header, database_size) == 32);
static_assert(offsetof(Header, database_hash_low) == 40);
static_assert(offsetof(Header, database_hash_high) == 48);
static_assert(offsetof(Header, section_count) == 56);
static_assert(offsetof(Header, section_table) == 64);
static_assert(offsetof(Header, identities) == 72);
static_assert(offsetof(Header, identities_checksum) == 80);
static_assert(offsetof(Header, library_build) == 88);
static_assert(offsetof(Header, database_size) == kChecksumFrom);

// What each section holds; `count` is its number of entries.
enum class SectionKind : std::uint32_t {
  database_path = 1,  // the path prepared from, then a NUL; count = bytes
  abundances,         // AbundanceEntry, ascending Z
  program_name,       // the bundle's name, then a NUL; count = bytes
  counts,             // one ProgramCounts
  sizes,              // one ovira_final_recompute_program_sizes_v1
  row_labels,         // ovira_final_recompute_row_label_v1 per population row
  element_records,    // the bundle's arrays, record for record
  compact_rows,
  program_records,
  terminal_levels,
  leveltemp_levels,
  reals,
  integers,
  identities,  // the storage's other fields, field by field (program_image.cpp); last
};
inline constexpr std::uint32_t kSectionKinds = 14;

struct Section {
  std::uint32_t kind;      // 0: SectionKind
  std::uint32_t reserved;  // 4: zero
  std::uint64_t offset;    // 8: from the file's start, a multiple of 64
  std::uint64_t size;      // 16: bytes
  std::uint64_t count;     // 24: entries
};
static_assert(sizeof(Section) == 32);
static_assert(offsetof(Section, offset) == 8);
static_assert(offsetof(Section, size) == 16);
static_assert(offsetof(Section, count) == 24);

struct AbundanceEntry {
  std::int32_t z;          // 0
  std::uint32_t reserved;  // 4: zero
  double value;            // 8
};
static_assert(sizeof(AbundanceEntry) == 16);
static_assert(offsetof(AbundanceEntry, value) == 8);

struct ProgramCounts {
  std::int64_t structure_record_count;    // 0
  std::int64_t unsupported_type_count;    // 8
  std::int64_t database_line_count;       // 16
  std::int64_t database_continuum_count;  // 24
};
static_assert(sizeof(ProgramCounts) == 32);

}  // namespace ovira_atdb_runtime::image_format
