/*
 * Joins the netCDF parts of a sharded grid back into the file one unsharded run would write. The
 * Joiner constructor opens every part and checks its dimension lengths against its byte size and
 * its zone count against its shard's share. It then builds the union of population rows and
 * defines the output from the first part's dimensions, variables and attributes. run copies each
 * variable in turn. Zone variables are interleaved back, with row j of part p becoming zone p +
 * j·N. Row variables take each joined row from the part that has it first, and other variables
 * come from the first part.
 */
#include <algorithm>
#include <array>
#include <type_traits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "grid_join.hpp"
#include "netcdf_file.hpp"
#include "ovira/grid_variables.hpp"
#include "ovira/program_dump.hpp"
#include "tool_output.hpp"

namespace ovira_tool {

using ovira_atdb_runtime::kGridRowCoordinates;
using ovira_atdb_runtime::kRowDimension;
using ovira_atdb_runtime::kZoneDimension;

namespace {

using netcdf::File;
using netcdf::VariableInfo;

constexpr const char* kRowFirstZone = "row_first_zone";
// This is the byte budget for one block of zones read from all parts and written at once.
constexpr std::size_t kBlockBytes = std::size_t{64} << 20;
// Global attributes of a part that the joined file does not carry.
constexpr std::array<const char*, 4> kPartAttributes{"shard", "shard_count", "shard_base", "zone_count"};

bool is_part_attribute(const std::string& name) {
  return std::find(kPartAttributes.begin(), kPartAttributes.end(), name) != kPartAttributes.end();
}

// The rows of every part as one list: for each part, the joined row of each
// of its rows.
struct RowUnion {
  std::size_t size = 0;
  std::vector<std::vector<std::size_t>> columns;       // per part
  std::vector<std::pair<std::size_t, std::size_t>> source;  // per joined row: part and row there
};

// The key of a row joins all its coordinate values, each followed by the unit separator '\x1f', so
// "ab","c" and "a","bc" give different keys. Text or integer is chosen by empty units, as the
// writer does.
std::vector<std::string> row_keys(const File& part) {
  const std::size_t rows = part.dimension_length(part.dimension(std::string(kRowDimension)));
  std::vector<std::string> keys(rows);
  if (rows == 0) return keys;
  for (const auto& coordinate : kGridRowCoordinates) {
    const int id = part.variable(std::string(coordinate.name));
    if (coordinate.units.empty()) {
      const auto values = part.get_strings(id, {0}, {rows});
      for (std::size_t r = 0; r < rows; ++r) keys[r] += values[r] + '\x1f';
    } else {
      std::vector<long long> values(rows);
      part.get(id, {0}, {rows}, values.data());
      for (std::size_t r = 0; r < rows; ++r) keys[r] += std::to_string(values[r]) + '\x1f';
    }
  }
  return keys;
}

// A row's place: the first zone that has it, then its place in that part.
RowUnion row_union(const std::vector<std::unique_ptr<File>>& parts) {
  // For each key, this keeps the smallest (first zone, part, row). Tuples compare zone first, so
  // among parts that share a row, the one with the earliest zone wins, and a tie in zone goes to
  // the lower part.
  std::map<std::string, std::tuple<long long, std::size_t, std::size_t>> first;  // zone, part, row
  std::vector<std::vector<std::string>> keys;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    keys.push_back(row_keys(*parts[p]));
    std::vector<long long> first_zone(keys.back().size());
    // row_first_zone is required in every part that has rows; only parts written with grid --shard
    // define it.
    if (!first_zone.empty()) parts[p]->get(parts[p]->variable(kRowFirstZone), {0}, {first_zone.size()}, first_zone.data());
    for (std::size_t r = 0; r < first_zone.size(); ++r) {
      const auto candidate = std::tuple{first_zone[r], p, r};
      const auto [place, added] = first.try_emplace(keys[p][r], candidate);
      if (!added && candidate < place->second) place->second = candidate;
    }
  }
  std::vector<std::pair<std::tuple<long long, std::size_t, std::size_t>, std::string>> order;
  for (const auto& [key, place] : first) order.emplace_back(place, key);
  // Sorting by place orders joined rows by the first zone that has them. Two distinct keys never
  // share a (part, row), so the key never breaks a tie.
  std::sort(order.begin(), order.end());
  RowUnion rows;
  rows.size = order.size();
  std::map<std::string, std::size_t> column;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // column maps each key to its joined index. rows.columns then turns every part's local rows
    // into joined indices for scatter.
    column[order[k].second] = k;
    rows.source.emplace_back(std::get<1>(order[k].first), std::get<2>(order[k].first));
  }
  for (const auto& part_keys : keys) {
    auto& columns = rows.columns.emplace_back();
    for (const auto& key : part_keys) columns.push_back(column.at(key));
  }
  return rows;
}

// Shard s of N holds zones s, s+N, s+2N and so on below `zones`, which is ceil((zones − s) / N) of
// them. For 10 zones and N = 3, shard 0 holds 4 zones (0, 3, 6, 9) and shards 1 and 2 hold 3 each.
std::size_t zones_of_shard(std::size_t shard, std::size_t count, std::size_t zones) {
  return shard < zones ? (zones - shard + count - 1) / count : 0;
}

class Joiner {
 public:
  Joiner(const std::vector<std::filesystem::path>& shards, std::size_t zones, const std::filesystem::path& out)
      : zones_(zones) {
    // The position in `shards` is taken as the shard index: check_length and scatter both treat
    // parts_[p] as shard p of parts_.size().
    for (const auto& path : shards) parts_.push_back(std::make_unique<File>(File::open(path)));
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      check_dimensions(p, shards[p]);
      check_length(p, shards[p]);
    }
    // The union must exist before define, because the row dimension of the output is sized by it.
    rows_ = row_union(parts_);
    out_ = std::make_unique<File>(File::create(out));
    define();
  }

  void run() {
    // The output is complete only after every variable is copied and the file is closed; the
    // constructor alone leaves it defined but empty.
    for (const auto& variable : variables_) copy(variable);
    out_->close();
  }

 private:
  const File& first() const { return *parts_.front(); }
  // Dimension and variable ids come from the first part and are used on every part, so all parts
  // must share the first part's layout.
  bool over_zone(const VariableInfo& v) const { return !v.dimensions.empty() && v.dimensions[0] == zone_in_; }
  bool over_row(const VariableInfo& v, std::size_t k) const {
    return v.dimensions.size() > k && v.dimensions[k] == row_in_;
  }

  // Every length the join sizes a buffer by is bounded by the part's bytes:
  // each entry of a dimension takes at least one.
  void check_dimensions(std::size_t p, const std::filesystem::path& path) const {
    const File& part = *parts_[p];
    // file_size throws std::filesystem::filesystem_error if the size cannot be read.
    const std::uintmax_t bytes = std::filesystem::file_size(path);
    int count = 0;
    netcdf::check(nc_inq_ndims(part.id(), &count), "dimensions");
    for (int d = 0; d < count; ++d) {
      const std::size_t length = part.dimension_length(d);
      // A dimension longer than the file's byte count cannot be real. For example, 10^12 zones in
      // a 4 KiB file is refused here before any buffer is sized by it.
      if (length <= bytes) continue;
      throw std::runtime_error(path.string() + ": dimension " +
                               ovira_atdb_runtime::json_string_literal(part.dimension_name(d)) + " of " +
                               std::to_string(length) + " entries in a file of " + std::to_string(bytes) + " bytes");
    }
  }

  void check_length(std::size_t p, const std::filesystem::path& path) const {
    const File& part = *parts_[p];
    const std::size_t held = part.dimension_length(part.dimension(std::string(kZoneDimension)));
    const std::size_t expected = zones_of_shard(p, parts_.size(), zones_);
    if (held != expected) {
      throw std::runtime_error(path.string() + ": holds " + std::to_string(held) + " zones where its shard has " +
                               std::to_string(expected));
    }
  }

  void define() {
    zone_in_ = first().dimension(std::string(kZoneDimension));
    row_in_ = first().dimension(std::string(kRowDimension));
    std::map<int, int> dimension;
    int count = 0;
    netcdf::check(nc_inq_ndims(first().id(), &count), "dimensions");
    for (int d = 0; d < count; ++d) {
      // Only the zone and row dimensions change length: zones becomes the whole grid and rows
      // become the union; every other dimension keeps the first part's length.
      const std::size_t length = d == zone_in_ ? zones_ : d == row_in_ ? rows_.size : first().dimension_length(d);
      dimension[d] = out_->add_dimension(first().dimension_name(d), length);
    }
    for (const auto& variable : first().variables()) {
      // row_first_zone only serves the join, and the joined file leaves it out as an unsharded run
      // would.
      if (variable.name == kRowFirstZone) continue;
      std::vector<int> dimensions;
      for (const int d : variable.dimensions) dimensions.push_back(dimension.at(d));
      const int id = out_->add_variable(variable.name, variable.type, dimensions);
      // Variable attributes come from the first part only; the other parts' attributes are never
      // compared.
      for (const auto& name : first().attribute_names(variable.id)) first().copy_attribute(variable.id, name, *out_, id);
      variables_.push_back(variable);
      out_ids_.push_back(id);
    }
    for (const auto& name : first().attribute_names(NC_GLOBAL)) {
      // Global attributes are copied except the shard ones, so the joined file keeps the
      // fingerprint and identity attributes of the parts.
      if (!is_part_attribute(name)) first().copy_attribute(NC_GLOBAL, name, *out_, NC_GLOBAL);
    }
    out_->end_definitions();
  }

  int out_id(const VariableInfo& variable) const {
    // The index comes from pointer arithmetic, so v must be an element of variables_ itself, as
    // run passes it, and not a copy.
    const auto at = static_cast<std::size_t>(&variable - variables_.data());
    return out_ids_[at];
  }

  std::vector<std::size_t> shape(const File& file, const VariableInfo& v) const {
    std::vector<std::size_t> lengths;
    for (const int d : v.dimensions) lengths.push_back(file.dimension_length(d));
    return lengths;
  }

  void copy(const VariableInfo& v) {
    switch (v.type) {
      // The fills match the writer: NaN for doubles and 0 for integer counts. They are what a zone
      // or row lacking from every part ends up holding.
      case NC_DOUBLE: return copy_as<double>(v, std::numeric_limits<double>::quiet_NaN());
      case NC_INT: return copy_as<int>(v, 0);
      case NC_INT64: return copy_as<long long>(v, 0);
      case NC_STRING: return copy_as<std::string>(v, std::string());
      default: throw std::runtime_error("netCDF: " + message_text(v.name) + ": a type the join does not take");
    }
  }

  template <typename T>
  std::vector<T> read(const File& file, const VariableInfo& v, const std::vector<std::size_t>& start,
                      const std::vector<std::size_t>& count) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return file.get_strings(v.id, start, count);
    } else {
      std::size_t total = 1;
      for (const std::size_t n : count) total *= n;
      std::vector<T> values(total);
      // A zero-element read is skipped; the vector is returned empty.
      if (total > 0) file.get(v.id, start, count, values.data());
      return values;
    }
  }

  template <typename T>
  void write(const VariableInfo& v, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
             const std::vector<T>& values) {
    for (const std::size_t n : count) {
      // Any zero count means there is nothing to write, so the put is skipped entirely.
      if (n == 0) return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      out_->put(out_id(v), start, count, values);
    } else {
      out_->put(out_id(v), start, count, values.data());
    }
  }

  template <typename T>
  void copy_as(const VariableInfo& v, const T& fill) {
    if (over_zone(v)) return copy_zones<T>(v, fill);
    const auto lengths = shape(first(), v);
    const std::vector<std::size_t> start(lengths.size(), 0);
    // A variable over neither zones nor rows is taken to be the same in every part and is copied
    // from the first.
    if (!over_row(v, 0)) return write(v, start, lengths, read<T>(first(), v, start, lengths));
    std::vector<std::vector<T>> held;
    for (const auto& part : parts_) {
      const auto own = shape(*part, v);
      held.push_back(read<T>(*part, v, start, own));
    }
    std::vector<T> values;
    // Each joined row is read from the part and local row that rows_.source names for it.
    for (const auto& [p, r] : rows_.source) values.push_back(held[p][r]);
    write(v, start, {rows_.size}, values);
  }

  // Blocks of whole rounds of the shards: part p's local zones [j0, j1)
  // are the zones p + j * N.
  template <typename T>
  void copy_zones(const VariableInfo& v, const T& fill) {
    const std::size_t shards = parts_.size();
    const bool rows = over_row(v, 1);
    std::size_t width = 1;
    for (std::size_t k = 1; k < v.dimensions.size(); ++k) {
      width *= rows ? rows_.size : first().dimension_length(v.dimensions[k]);
    }
    // Shard 0 holds the most zones, so its share is the number of rounds that covers every shard.
    const std::size_t rounds_total = zones_of_shard(0, shards, zones_);
    const std::size_t per_round = std::max<std::size_t>(1, shards * width * sizeof(double));
    // per_round assumes 8 bytes per value for every type. With 4 shards and a width of 1000, one
    // round is 32000 bytes, so a block spans 2097 rounds, or 8388 zones.
    const std::size_t rounds = std::max<std::size_t>(1, kBlockBytes / per_round);
    for (std::size_t j0 = 0; j0 < rounds_total; j0 += rounds) {
      const std::size_t j1 = std::min(rounds_total, j0 + rounds);
      // Rounds [j0, j1) cover zones j0·N up to j1·N − 1, capped at the grid's zone count for the
      // last block.
      const std::size_t z0 = j0 * shards;
      const std::size_t z1 = std::min(zones_, j1 * shards);
      // Cells left unwritten by any part keep the fill, such as population rows that a zone's part
      // never had.
      std::vector<T> block((z1 - z0) * width, fill);
      for (std::size_t p = 0; p < shards; ++p) scatter<T>(v, p, j0, j1, z0, z1, width, block);
      std::vector<std::size_t> start(v.dimensions.size(), 0);
      std::vector<std::size_t> count{z1 - z0};
      start[0] = z0;
      for (std::size_t k = 1; k < v.dimensions.size(); ++k) {
        count.push_back(rows && k == 1 ? rows_.size : first().dimension_length(v.dimensions[k]));
      }
      write(v, start, count, block);
    }
  }

  template <typename T>
  void scatter(const VariableInfo& v, std::size_t p, std::size_t j0, std::size_t j1, std::size_t z0, std::size_t z1,
               std::size_t width, std::vector<T>& block) const {
    const File& part = *parts_[p];
    const std::size_t held = zones_of_shard(p, parts_.size(), zones_);
    // A shard with a shorter share holds fewer rounds, so reading stops at its own count.
    const std::size_t end = std::min(j1, held);
    if (end <= j0) return;
    auto count = shape(part, v);
    std::vector<std::size_t> start(count.size(), 0);
    start[0] = j0;
    count[0] = end - j0;
    std::size_t own_width = 1;
    for (std::size_t k = 1; k < count.size(); ++k) own_width *= count[k];
    const auto values = read<T>(part, v, start, count);
    const bool rows = over_row(v, 1);
    for (std::size_t j = j0; j < end; ++j) {
      // Local entry j of part p is zone p + j·N; for example, with N = 3, p = 1 and j = 2, it is
      // zone 7.
      const std::size_t zone = p + j * parts_.size();
      if (zone < z0 || zone >= z1) continue;
      const T* from = values.data() + (j - j0) * own_width;
      T* to = block.data() + (zone - z0) * width;
      // For row variables, each local row is moved to its joined column, and own_width is the
      // part's own row count. Other variables are copied position for position.
      for (std::size_t c = 0; c < own_width; ++c) to[rows ? rows_.columns[p][c] : c] = from[c];
    }
  }

  std::size_t zones_;
  std::vector<std::unique_ptr<File>> parts_;
  RowUnion rows_;
  std::unique_ptr<File> out_;
  int zone_in_ = -1;
  int row_in_ = -1;
  std::vector<VariableInfo> variables_;
  std::vector<int> out_ids_;
};

}  // namespace

PartIdentity netcdf_part_identity(const std::filesystem::path& path) {
  const File file = File::open(path);
  const auto where = [&path](const std::string& what) { return std::runtime_error(path.string() + ": " + what); };
  // The attributes are read in this order. A missing first one means the file is no part at all,
  // and a later one missing means a damaged part.
  constexpr std::array<const char*, 4> kNumbers{"shard", "shard_count", "shard_base", "zone_count"};
  std::array<std::size_t, kNumbers.size()> numbers{};
  for (std::size_t k = 0; k < kNumbers.size(); ++k) {
    const auto value = file.integer(NC_GLOBAL, kNumbers[k]);
    if (!value) {
      if (k == 0) throw where("not a part of a sharded grid (no shard attributes; write parts with grid --shard)");
      throw where(std::string("part attributes: no integer ") + kNumbers[k]);
    }
    if (*value < 0) {
      throw where(std::string("part attributes: ") + kNumbers[k] + " " + std::to_string(*value) + " is negative");
    }
    numbers[k] = static_cast<std::size_t>(*value);
  }
  const auto fingerprint = file.text(NC_GLOBAL, "grid_fingerprint");
  if (!fingerprint) throw where("part attributes: no text grid_fingerprint");
  const auto [shard, count, base, zones] = numbers;
  try {
    // stated_part receives the shard attribute plus shard_base as its shard, with the count, base,
    // zone count and fingerprint as stored. Its errors are rethrown with the path in front.
    return stated_part(shard + base, count, base, zones, *fingerprint);
  } catch (const std::exception& e) {
    throw where(std::string("part attributes: ") + e.what());
  }
}

void join_netcdf_parts(const std::vector<std::filesystem::path>& shards, std::size_t zones,
                       const std::filesystem::path& out) {
  // Construction opens, checks and defines everything; run then copies the data and closes the
  // output.
  Joiner(shards, zones, out).run();
}

}  // namespace ovira_tool
