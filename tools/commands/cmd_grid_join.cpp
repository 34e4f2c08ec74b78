// ovira-atdb grid-join: the parts of a sharded grid as one results file,
// only when every shard of one grid is there exactly once.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "commands.hpp"
#include "grid_join.hpp"
#include "grid_output.hpp"
#include "grid_shard.hpp"
#include "ovira/input_file.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// The command-line fields the grid-join subcommand fills in before its callback runs run_join.
struct JoinOptions {
  // Part paths as given, in any order; run_join reads each one's identity in this order, and the
  // first decides the file kind in check_kinds.
  std::vector<std::string> parts;
  std::string out;
  bool quiet = false;
};

// A part's path paired with the identity read from its part line or its netCDF file.
struct Part {
  std::string path;
  PartIdentity identity;
};

using GridKey = std::tuple<std::string, std::size_t, std::size_t>;  // fingerprint, shard count, zones

// Two parts belong to the same grid only when fingerprint, shard count and zone count all match;
// the shard index and base are left out so that the shards of one grid share a key.
GridKey key_of(const PartIdentity& identity) {
  return {identity.fingerprint, identity.shard.count, identity.zones};
}

bool is_netcdf(const std::string& path) {
  return std::filesystem::path(path).extension() == ".nc";
}

// The first line of a CSV part with its line break, read within
// kPartLineLimit bytes through the input rule, so that no FIFO blocks.
std::string first_line(const std::string& path) {
  std::string line;
  try {
    line = ovira_atdb_runtime::InputFile(path).read_prefix(kPartLineLimit);
  } catch (const ovira_atdb_runtime::InputFileError& e) {
    throw std::runtime_error("cannot read " + path + ": " + e.what());
  }
  // The line break is kept so that read_identity can tell a line that ended from one that was cut
  // off at the limit or at the end of the file.
  const auto end = line.find('\n');
  return end == std::string::npos ? line : line.substr(0, end + 1);
}

// A part's identity once its checksum holds. A CSV part's part line is
// checked first, so that a damaged one is named for what is wrong with it.
Part read_identity(const std::string& path) {
  // A netCDF part has its checksum checked before its identity is read; a CSV part's order is the
  // reverse.
  if (is_netcdf(path)) {
    check_part_checksum(path);
    return {path, netcdf_part_identity(path)};
  }
  std::string line = first_line(path);
  const bool ended = !line.empty() && line.back() == '\n';
  if (ended) line.pop_back();
  std::optional<PartIdentity> identity;
  try {
    // A part line with no break is refused: shorter than the limit means the file ended there, and
    // at the limit means the line did not fit.
    if (line.starts_with(kPartPrefix) && !ended) {
      throw std::runtime_error(line.size() < kPartLineLimit ? "no line break after it: the part is cut short"
                                                            : "longer than " + std::to_string(kPartLineLimit) + " bytes");
    }
    // An empty result here means the first line is not a part line; that is reported below with
    // its own message.
    identity = parse_part_line(line);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": part line: " + e.what());
  }
  if (!identity) {
    throw std::runtime_error(path + ": not a part of a sharded grid (its first line is no '# ovira-atdb grid part:' "
                                    "line; write parts with grid --shard)");
  }
  // The checksum is checked only after the part line parses, so a damaged part line is reported as
  // itself rather than as a checksum mismatch.
  check_part_checksum(path);
  return {path, *identity};
}

// The key most parts share; on a tie the first part's.
GridKey grid_of(const std::vector<Part>& parts) {
  // Example: parts with keys A, B, B give votes A=1 and B=2, so B is chosen and the A part is then
  // reported as belonging to another grid.
  std::map<GridKey, std::size_t> votes;
  for (const auto& part : parts) ++votes[key_of(part.identity)];
  // Starts from the first part's key and switches only on a strictly larger count, so the first
  // part's grid wins any tie it is part of.
  GridKey best = key_of(parts.front().identity);
  for (const auto& [key, count] : votes) {
    if (count > votes[best]) best = key;
  }
  return best;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string text;
  // The separator goes only between pieces that follow non-empty text.
  for (const auto& piece : texts) text += (text.empty() ? "" : separator) + piece;
  return text;
}

// The missing shards named, at most kMissingNamed of them: a part may
// claim far more shards than the parts given.
constexpr std::size_t kMissingNamed = 10;

// Example: count 5, holders of indices 0, 2 and 3 give missing 2, naming shards 1 and 4 through
// shard_number and ending "of 5 (numbered from …)". With count 1000 and a single holder, only ten
// are named, followed by "and 989 more".
std::string missing_text(const std::map<std::size_t, std::vector<std::string>>& holders, std::size_t count, int base) {
  std::vector<std::string> named;
  for (std::size_t k = 0; k < count && named.size() < kMissingNamed; ++k) {
    if (holders.contains(k)) continue;
    named.push_back(shard_number(k, base));
  }
  const std::size_t missing = count - holders.size();
  // Checked after the naming loop, so a complete set yields an empty string, which problems_of
  // takes to mean nothing is missing.
  if (missing == 0) return {};
  std::string text = "missing shard" + std::string(missing > 1 ? "s " : " ") + joined(named, ", ");
  if (missing > named.size()) text += " and " + std::to_string(missing - named.size()) + " more";
  return text + " of " + std::to_string(count) + " (numbered from " + std::to_string(base) + ")";
}

// Every reason the parts are not one whole grid, or nothing. Sized by the
// parts given, whatever count they claim.
std::vector<std::string> problems_of(const std::vector<Part>& parts, const GridKey& grid) {
  std::vector<std::string> problems;
  const std::size_t count = std::get<1>(grid);
  // The base is taken from the first part in the chosen grid; grid_of always returns some part's
  // key, so find_if finds one.
  const int base = std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return key_of(p.identity) == grid; })
                       ->identity.shard.base;
  std::map<std::size_t, std::vector<std::string>> holders;
  for (const auto& part : parts) {
    if (key_of(part.identity) != grid) {
      problems.push_back(part.path + " is a part of another grid (fingerprint " + part.identity.fingerprint + ", " +
                         std::to_string(part.identity.shard.count) + " shards, " +
                         std::to_string(part.identity.zones) + " zones)");
      continue;
    }
    // Parts of other grids are skipped here, so they are reported once as belonging to another
    // grid and not also as duplicates.
    holders[part.identity.shard.index].push_back(part.path);
  }
  for (const auto& [k, paths] : holders) {
    if (paths.size() > 1) {
      problems.push_back("shard " + shard_number(k, base) + " is given " + std::to_string(paths.size()) + " times (" +
                         joined(paths, ", ") + ")");
    }
  }
  if (std::string missing = missing_text(holders, count, base); !missing.empty()) {
    // The missing-shards message is put first, ahead of the other-grid and duplicate messages.
    problems.insert(problems.begin(), std::move(missing));
  }
  return problems;
}

// The part of each shard, by index, of parts that passed problems_of.
std::vector<const Part*> shards_of(const std::vector<Part>& parts) {
  std::vector<const Part*> shards(parts.size(), nullptr);
  // Sized by the number of parts given; once problems_of reports nothing, each shard of the grid
  // is held by exactly one part, so each index fills one slot.
  for (const auto& part : parts) shards[part.identity.shard.index] = &part;
  return shards;
}

// One part's rows, read in turn.
class PartReader {
 public:
  // Opens the part at its path and moves past its first line, so the reader stands at the header.
  explicit PartReader(const Part& part) : part_(part), in_(part.path) {
    std::string skipped;
    std::getline(in_, skipped);  // the part line
    if (!std::getline(in_, header_)) fail("no header line");
  }
  const std::string& header() const { return header_; }
  // The row of `zone`; throws when the part holds another row or none.
  const std::string& row(std::size_t zone) {
    // The checksum line counts as the end of the rows, so it is never taken as a row.
    if (!std::getline(in_, line_) || line_.starts_with(kChecksumPrefix)) {
      fail("ends before zone " + std::to_string(zone));
    }
    // The row's first comma-separated field must be the zone number written in decimal; a line
    // with no comma is compared as a whole.
    if (line_.substr(0, line_.find(',')) != std::to_string(zone)) fail("holds another row where zone " + std::to_string(zone) + " belongs");
    return line_;
  }
  // Only the checksum line follows the last row.
  void expect_end() {
    // Reaching the end of the file with no further line also passes; only a further line that is
    // not the checksum line fails.
    if (std::getline(in_, line_) && !line_.starts_with(kChecksumPrefix)) fail("holds more rows than its shard's zones");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(part_.path + ": " + what); }
  const Part& part_;
  std::ifstream in_;
  std::string header_;
  std::string line_;
};

// Shards interleave zones: zone z is read from shard z % n. Example: 3 shards and 7 zones give
// shard 0 zones 0, 3 and 6, shard 1 zones 1 and 4, and shard 2 zones 2 and 5.
void join_csv(const std::vector<const Part*>& shards, std::size_t zones, std::ostream& out) {
  std::vector<std::unique_ptr<PartReader>> readers;
  for (const Part* part : shards) readers.push_back(std::make_unique<PartReader>(*part));
  for (const auto& reader : readers) {
    // Every part must have the same header line as shard 0, since the output writes that header
    // just once.
    if (reader->header() != readers.front()->header()) {
      // The reader's position in readers is its shard index, so it names the failing part's path.
      throw std::runtime_error("the parts have other columns: " + shards[static_cast<std::size_t>(&reader - readers.data())]->path);
    }
  }
  out << readers.front()->header() << '\n';
  // Each reader's rows are read in order, so zones come out ascending and a row out of place fails
  // in row.
  for (std::size_t zone = 0; zone < zones; ++zone) out << readers[zone % readers.size()]->row(zone) << '\n';
  // Only after all zones are read can each part be checked for extra rows.
  for (const auto& reader : readers) reader->expect_end();
  // The stream state is checked once at the end, covering every write above.
  if (!out) throw std::runtime_error("cannot write the joined results");
}

// Whether the parts are netCDF; they and --out are all of one kind.
bool check_kinds(const JoinOptions& options) {
  const bool netcdf = is_netcdf(options.parts.front());
  for (const auto& path : options.parts) {
    if (is_netcdf(path) != netcdf) throw std::runtime_error("cannot join CSV and netCDF parts: " + path);
  }
  // netCDF parts need a .nc output, and CSV parts need a non-.nc output, which includes - for
  // standard output.
  if (netcdf && !is_netcdf(options.out)) {
    throw std::runtime_error("--out " + options.out + ": the parts are netCDF; name a .nc file");
  }
  if (!netcdf && is_netcdf(options.out)) {
    throw std::runtime_error("--out " + options.out + ": the parts are CSV; join netCDF parts into a .nc file");
  }
  return netcdf;
}

int run_join(const JoinOptions& options) {
  try {
    std::vector<Part> parts;
    // Each part's identity and checksum are read before anything is compared, so an unreadable or
    // damaged part stops the join first.
    for (const auto& path : options.parts) parts.push_back(read_identity(path));
    const GridKey grid = grid_of(parts);
    const auto problems = problems_of(parts, grid);
    // All problems are reported together in one error, not just the first one found.
    if (!problems.empty()) throw std::runtime_error("cannot join: " + joined(problems, "; "));
    const std::vector<const Part*> shards = shards_of(parts);
    std::vector<NamedInput> inputs;
    for (const auto& path : options.parts) inputs.emplace_back("part", path);
    // Kinds are checked only after the grid checks have passed.
    const bool netcdf = check_kinds(options);
    // The output is created only once every check has passed; commit runs only after the join
    // finishes, so any throw in between skips it.
    GridOutput output(options.out, inputs);
    if (netcdf) {
      std::vector<std::filesystem::path> paths;
      for (const Part* part : shards) paths.emplace_back(part->path);
      // The netCDF join writes to the output's temporary path, while the CSV join writes to its
      // stream.
      join_netcdf_parts(paths, std::get<2>(grid), output.temporary_path());
    } else {
      join_csv(shards, std::get<2>(grid), output.stream());
    }
    output.commit();
    if (!options.quiet) {
      std::fprintf(stderr, "ovira-atdb: joined %zu parts, %zu zones into %s\n", parts.size(), std::get<2>(grid),
                   output.to_stdout() ? "standard output" : options.out.c_str());
    }
    return finish_stdout(0);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

}  // namespace

void add_grid_join_command(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr that the callback holds, so they outlive this function until
  // the command runs; exit_code is captured by reference, so it must outlive parsing.
  auto options = std::make_shared<JoinOptions>();
  auto* cmd = app.add_subcommand(
      "grid-join",
      "Join the parts of a sharded grid (grid --shard) into one results file, the one\n"
      "grid without --shard writes. Each part names its shard, the shard count and the\n"
      "grid's fingerprint (zones, parameters, database, bridge and solver libraries);\n"
      "the join refuses, naming them, missing shards, a shard given twice and parts of\n"
      "another grid. Each part ends in a checksum of its bytes; a part cut short or\n"
      "damaged is refused by name. --out is replaced only when complete; - is\n"
      "standard output. On success one line on stderr tells what was joined.");
  cmd->add_option("parts", options->parts, "the parts, in any order")->required();
  cmd->add_option("--out", options->out, "joined results file, or - for standard output")->required();
  cmd->add_flag("-q,--quiet", options->quiet, "no line on stderr on success");
  cmd->callback([options, &exit_code] { exit_code = run_join(*options); });
}

}  // namespace ovira_tool
