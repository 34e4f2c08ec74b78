// Joining the netCDF parts of a sharded grid (`ovira-atdb grid-join`).
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "grid_shard.hpp"

namespace ovira_tool {

// The shard and grid a netCDF part names in its global attributes. Throws
// std::runtime_error("<path>: <what>") for a file that is no part or names
// no shard that grid --shard writes (stated_part).
PartIdentity netcdf_part_identity(const std::filesystem::path& path);

// Writes to `out` the file that one run of the grid writes: every variable
// of the parts over all `zones` zones, in zone order, and the union of the
// parts' population rows in the order the whole grid has them. `shards`
// holds the part of each shard, by index.
void join_netcdf_parts(const std::vector<std::filesystem::path>& shards, std::size_t zones,
                       const std::filesystem::path& out);

}  // namespace ovira_tool
