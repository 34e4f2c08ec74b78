// Shards of a grid for the tasks of a job array, the line that names a CSV
// part's shard and grid, and the checksum line that ends every part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovira_tool {

// Shard `index` (0-based) of `count`: the zones whose 0-based index modulo
// count is index. `base` is how the shard was numbered on the command line
// (0, or 1 for a 1-based job array); messages number shards the same way.
struct Shard {
  std::size_t index = 0;
  std::size_t count = 1;
  int base = 0;
};

// "I/N" with base <= I < N + base; nullopt for anything else.
std::optional<Shard> parse_shard(const std::string& text, int base);

// "I/N" as the command line gave it.
std::string shard_text(const Shard& shard);
// Shard `index` (0-based) numbered in `base`.
std::string shard_number(std::size_t index, int base);

// Throws std::runtime_error when `shard` counts more shards than the zones
// file has zones (a shard count beyond the zones' index range leaves shards
// without zones, or wraps around the index).
void check_shard_count(const Shard& shard, std::size_t zones, const std::string& zones_file);

// What a part of a sharded grid states about itself: its shard, the zone
// count and the grid's fingerprint.
struct PartIdentity {
  Shard shard;
  std::size_t zones = 0;
  std::string fingerprint;
};

// What a part states, `shard` numbered from `base` as the part numbers it.
// Throws std::runtime_error with the first thing wrong (a base other than 0
// and 1, no shards, a shard outside the count, more shards than zones, a
// fingerprint that is no 32 hex digits) unless grid --shard could have
// written it.
PartIdentity stated_part(std::size_t shard, std::size_t count, std::size_t base, std::size_t zones,
                         const std::string& fingerprint);

constexpr std::string_view kPartPrefix = "# ovira-atdb grid part:";
// The part line is far shorter; a first line beyond this is none.
constexpr std::size_t kPartLineLimit = 4096;

// The first line of a CSV part, a comment that CSV readers skip with
// comment='#' (pandas) or by skipping one line:
//   # ovira-atdb grid part: shard=I/N base=B zones=Z fingerprint=HEX
std::string part_line(const PartIdentity& part);
// The identity in such a line; nullopt when the line does not start with
// kPartPrefix. Throws std::runtime_error with the first check it fails when
// it does (a word that is no key=value, an unknown or repeated key, a
// missing key, a value that is no number, check_part_identity); values read
// from the line are quoted as JSON strings.
std::optional<PartIdentity> parse_part_line(const std::string& line);

// The last line of every part, CSV and netCDF alike: the ContentHash of all
// the bytes before it. CSV readers skip it with comment='#'; netCDF readers
// never reach it.
//   # ovira-atdb grid part checksum: xxh3-128=HEX
constexpr std::string_view kChecksumPrefix = "# ovira-atdb grid part checksum: xxh3-128=";
constexpr std::size_t kHashDigits = 32;
constexpr std::size_t kChecksumLineBytes = kChecksumPrefix.size() + kHashDigits + 1;
std::string checksum_line(const std::string& hash);
// Throws std::runtime_error("<path>: <what>") unless the file ends in a
// checksum line that matches the bytes before it: a part cut short, a
// flipped byte or a file that is no part.
void check_part_checksum(const std::filesystem::path& path);

}  // namespace ovira_tool
