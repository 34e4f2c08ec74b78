// Shards of a grid for the tasks of a job array, and the line that names a
// CSV part's shard and grid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

// The first line of a CSV part, a comment that CSV readers skip with
// comment='#' (pandas) or by skipping one line:
//   # ovira-atdb grid part: shard=I/N base=B zones=Z fingerprint=HEX
std::string part_line(const PartIdentity& part);
// The identity in such a line; nullopt when the line is none.
std::optional<PartIdentity> parse_part_line(const std::string& line);

}  // namespace ovira_tool
