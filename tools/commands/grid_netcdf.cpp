// The netCDF-4 results of `ovira-atdb grid`: the file the Python grid
// runner writes, zone by zone in blocks.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "about.hpp"
#include "grid_results.hpp"
#include "netcdf_file.hpp"
#include "ovira/final_recompute.h"
#include "ovira/grid_variables.hpp"

namespace ovira_tool {

using ovira_atdb_runtime::GridVariable;
using ovira_atdb_runtime::kGridAbundance;
using ovira_atdb_runtime::kGridConventions;
using ovira_atdb_runtime::kGridIndexDimensions;
using ovira_atdb_runtime::kGridPopulations;
using ovira_atdb_runtime::kGridRowCoordinates;
using ovira_atdb_runtime::kGridVariables;
using ovira_atdb_runtime::kGridZoneInputs;
using ovira_atdb_runtime::kRowDimension;
using ovira_atdb_runtime::kZoneDimension;

namespace {

// This is the fill and missing value for every double variable, so failed zones and population
// rows that a zone lacks read as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// This name is repeated in the joiner, which reads the variable to order rows and drops it from
// the joined file.
constexpr const char* kRowFirstZone = "row_first_zone";

std::string text_of(std::string_view view) {
  return std::string(view);
}

// The storage type of a result variable: the index fields and their counts
// are doubles (NaN for a failed zone), the status an int, the message a
// string, the scalar counts 64-bit integers (0 for a failed zone).
nc_type result_type(const GridVariable& variable) {
  if (!variable.dimension.empty()) return NC_DOUBLE;
  if (variable.name == "status") return NC_INT;
  if (variable.name == "message") return NC_STRING;
  return NC_INT64;
}

// Slot k of an index field of one zone's output.
double slot(const GridVariable& variable, const ovira_final_recompute_output_v1& o, std::size_t k) {
  // The variable is selected by name; any other index-dimensioned variable is read as the count of
  // the source output in slot k.
  if (variable.name == "state_results") return o.state_results[k];
  if (variable.name == "thermal_components") return o.thermal_components[k];
  if (variable.name == "run_statistics") return o.run_statistics[k];
  return static_cast<double>(o.source_outputs[k].count);
}

long long count_of(const GridVariable& variable, const ovira_final_recompute_output_v1& o) {
  // Any scalar count other than population_count is taken to be continuum_diagnostic_count.
  if (variable.name == "population_count") return static_cast<long long>(o.population_count);
  return static_cast<long long>(o.continuum_diagnostic_count);
}

void describe(netcdf::File& file, int id, std::string_view units, const std::string& long_name) {
  if (!units.empty()) file.put_text(id, "units", text_of(units));
  file.put_text(id, "long_name", long_name);
}

class NetcdfResultWriter final : public ResultWriter {
 public:
  // netCDF needs every dimension, variable and attribute defined before end_definitions. For that
  // reason, the fixed data (row labels and index numbers) is written only after all the define_*
  // steps.
  NetcdfResultWriter(const std::filesystem::path& path, const GridDescription& grid, const PopulationRows& rows,
                     std::size_t zones)
      : file_(netcdf::File::create(path)), path_(path), grid_(grid), rows_(rows) {
    // The zone dimension is sized to the number of zones this writer will receive, not to the
    // whole zones table; write fills it from the front.
    zone_ = file_.add_dimension(text_of(kZoneDimension), zones);
    row_ = file_.add_dimension(text_of(kRowDimension), rows.labels.size());
    for (const auto& index : kGridIndexDimensions) index_[index.name] = file_.add_dimension(text_of(index.name), index.size);
    define_inputs();
    define_results();
    define_coordinates();
    define_index_coordinates();
    define_attributes();
    file_.end_definitions();
    write_rows();
    write_index_coordinates();
  }

  bool wants_populations() const override { return true; }

  // Each block is stored at zone offset written_ in arrival order. The zone variable records which
  // table zone each entry came from, so a block need not hold consecutive zones.
  void write(const std::vector<ZoneOutcome>& block) override {
    const std::vector<std::size_t> start{written_};
    const std::vector<std::size_t> count{block.size()};
    write_inputs(block, start, count);
    write_results(block, start, count);
    // Populations are written before written_ is advanced, because write_populations uses written_
    // as its start.
    write_populations(block);
    std::vector<long long> zone;
    for (const auto& z : block) zone.push_back(static_cast<long long>(z.zone));
    file_.put(zone_variable_, start, count, zone.data());
    written_ += block.size();
  }

  // A part ends in the checksum of the netCDF file's bytes, after them:
  // netCDF readers stop at the file's own end.
  void finish() override {
    // The file is closed first so that all its bytes are on disk before they are hashed, and the
    // checksum line lands after netCDF's own end.
    file_.close();
    // Only parts carry a checksum line; the output of a whole-grid run ends at netCDF's own end.
    if (!grid_.part) return;
    const std::string line = checksum_line(file_content_hash(path_));
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << line;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path_.string());
  }

 private:
  int add(std::string_view name, nc_type type, const std::vector<int>& dimensions) {
    const int id = file_.add_variable(text_of(name), type, dimensions);
    // Every double variable gets a NaN _FillValue, so any cell that is never written reads as
    // missing.
    if (type == NC_DOUBLE) file_.put_double(id, "_FillValue", kNaN);
    return id;
  }

  void define_inputs() {
    // Columns are defined in table order, and inputs_[c] keeps the id of column c for
    // write_inputs. Input columns take their description from kGridVariables; the others are
    // abundances.
    for (const auto& column : grid_.zones->columns) {
      const int id = add(column.name, NC_DOUBLE, {zone_});
      if (column.input) {
        const GridVariable& variable = kGridVariables[*column.input];
        describe(file_, id, variable.units, text_of(variable.long_name));
      } else {
        // For an abundance column, the long name is the abundance long name followed by the
        // element number, for example z 26 appends "26".
        describe(file_, id, kGridAbundance.units, text_of(kGridAbundance.long_name) + std::to_string(column.z));
      }
      inputs_.push_back(id);
    }
  }

  void define_results() {
    // Results start at index kGridZoneInputs, so results_[k - kGridZoneInputs] holds the id of
    // variable k. Both define_index_coordinates and write_results index it this way.
    for (std::size_t k = kGridZoneInputs; k < kGridVariables.size(); ++k) {
      const GridVariable& variable = kGridVariables[k];
      std::vector<int> dimensions{zone_};
      if (!variable.dimension.empty()) dimensions.push_back(index_.at(variable.dimension));
      const int id = add(variable.name, result_type(variable), dimensions);
      describe(file_, id, variable.units, text_of(variable.long_name));
      if (variable.name == "status") {
        file_.put_ints(id, "flag_values", {0, 1});
        file_.put_text(id, "flag_meanings", "success failure");
      }
      results_.push_back(id);
    }
    populations_ = add(kGridPopulations.name, NC_DOUBLE, {zone_, row_});
    describe(file_, populations_, kGridPopulations.units, text_of(kGridPopulations.long_name));
    std::string coordinates;
    for (const auto& coordinate : kGridRowCoordinates) {
      // The names are joined with single spaces, in kGridRowCoordinates order, as the value of the
      // population variable's coordinates attribute.
      coordinates += (coordinates.empty() ? "" : " ") + text_of(coordinate.name);
    }
    file_.put_text(populations_, "coordinates", coordinates);
  }

  void define_coordinates() {
    zone_variable_ = add(kZoneDimension, NC_INT64, {zone_});
    file_.put_text(zone_variable_, "long_name", "index of the zone in the zones table (0-based)");
    for (const auto& coordinate : kGridRowCoordinates) {
      // A row coordinate without units is stored as text and any other as a 64-bit integer.
      // row_keys in the joiner decides the same way.
      const bool text = coordinate.units.empty();
      const int id = add(coordinate.name, text ? NC_STRING : NC_INT64, {row_});
      describe(file_, id, coordinate.units, text_of(coordinate.long_name));
      row_coordinates_.push_back(id);
    }
    // row_first_zone exists only in parts, where the joiner uses it to order the union of rows; it
    // stays -1 otherwise.
    if (grid_.part) row_first_zone_ = add(kRowFirstZone, NC_INT64, {row_});
  }

  // Each index dimension numbered from 0, and named slot by slot with the
  // solver's own labels when the solver library provides them.
  void define_index_coordinates() {
    // The label function may be null, in which case no label variables or coordinates attributes
    // are defined.
    const ResultLabelFunction label = loaded_solver_library().result_label;
    for (const auto& index : kGridIndexDimensions) {
      IndexCoordinate coordinate;
      coordinate.size = index.size;
      coordinate.number = add(index.name, NC_INT64, {index_.at(index.name)});
      file_.put_text(coordinate.number, "long_name", text_of(index.long_name));
      if (label != nullptr) {
        const std::string field = text_of(index.field);
        for (std::uint32_t k = 0; k < index.size; ++k) {
          const char* text = label(field.c_str(), k);
          // A null label from the solver is stored as an empty string, so labels keeps one entry
          // per slot.
          coordinate.labels.emplace_back(text != nullptr ? text : "");
        }
        // The label variable is named after the field with "_label" appended. It is attached as
        // the coordinates attribute of every result variable over this index dimension.
        coordinate.label = add(field + "_label", NC_STRING, {index_.at(index.name)});
        file_.put_text(coordinate.label, "long_name", "what the solver puts in each " + text_of(index.long_name));
        for (std::size_t k = kGridZoneInputs; k < kGridVariables.size(); ++k) {
          if (kGridVariables[k].dimension == index.name) {
            file_.put_text(results_[k - kGridZoneInputs], "coordinates", field + "_label");
          }
        }
      }
      index_coordinates_.push_back(std::move(coordinate));
    }
  }

  void write_index_coordinates() {
    for (const auto& coordinate : index_coordinates_) {
      std::vector<long long> numbers;
      for (std::size_t k = 0; k < coordinate.size; ++k) numbers.push_back(static_cast<long long>(k));
      file_.put(coordinate.number, {0}, {coordinate.size}, numbers.data());
      // label stays -1 when the solver provides no label function, so only the numbers are
      // written.
      if (coordinate.label >= 0) file_.put(coordinate.label, {0}, {coordinate.size}, coordinate.labels);
    }
  }

  void define_attributes() {
    const GridIdentity& id = grid_.identity;
    file_.put_text(NC_GLOBAL, "Conventions", text_of(kGridConventions));
    file_.put_text(NC_GLOBAL, "database", id.database);
    file_.put_text(NC_GLOBAL, "database_xxh3_128", id.database_hash);
    file_.put_text(NC_GLOBAL, "library", id.library);
    file_.put_text(NC_GLOBAL, "library_xxh3_128", id.library_hash);
    file_.put_text(NC_GLOBAL, "library_backend", ovira_final_recompute_bridge_backend_name());
    file_.put_int(NC_GLOBAL, "library_abi_version", ovira_final_recompute_bridge_abi_version());
    file_.put_text(NC_GLOBAL, "package_version", OVIRA_PACKAGE_VERSION);
    file_.put_text(NC_GLOBAL, "solver_library", id.solver_library);
    file_.put_text(NC_GLOBAL, "solver_library_xxh3_128", id.solver_library_hash);
    file_.put_text(NC_GLOBAL, "grid_fingerprint", id.fingerprint);
    // Shard attributes mark a file as a part; the joiner reads them through netcdf_part_identity
    // and leaves them out of the joined file.
    if (!grid_.part) return;
    file_.put_int(NC_GLOBAL, "shard", static_cast<long long>(grid_.shard.index));
    file_.put_int(NC_GLOBAL, "shard_count", static_cast<long long>(grid_.shard.count));
    file_.put_int(NC_GLOBAL, "shard_base", grid_.shard.base);
    file_.put_int(NC_GLOBAL, "zone_count", static_cast<long long>(grid_.zones->rows.size()));
  }

  void write_rows() {
    const std::vector<std::size_t> start{0};
    const std::vector<std::size_t> count{rows_.labels.size()};
    // With no population rows there is nothing to write, so the row variables are left empty.
    if (rows_.labels.empty()) return;
    const auto integers = [&](auto member) {
      std::vector<long long> values;
      for (const auto& label : rows_.labels) values.push_back(label.*member);
      return values;
    };
    const auto strings = [&](auto member) {
      std::vector<std::string> values;
      for (const auto& label : rows_.labels) values.emplace_back(label.*member);
      return values;
    };
    using Label = ovira_final_recompute_row_label_v1;
    // Coordinates are addressed by position. This assumes kGridRowCoordinates lists z, element,
    // ion_label, charge, level_label, level_number and row in this order, matching the types
    // chosen in define_coordinates.
    file_.put(row_coordinates_[0], start, count, integers(&Label::z).data());
    file_.put(row_coordinates_[1], start, count, strings(&Label::element));
    file_.put(row_coordinates_[2], start, count, strings(&Label::ion_label));
    file_.put(row_coordinates_[3], start, count, integers(&Label::charge).data());
    file_.put(row_coordinates_[4], start, count, strings(&Label::level_label));
    file_.put(row_coordinates_[5], start, count, integers(&Label::level_number).data());
    file_.put(row_coordinates_[6], start, count, integers(&Label::row).data());
    if (row_first_zone_ >= 0) {
      std::vector<long long> first(rows_.first_zone.begin(), rows_.first_zone.end());
      file_.put(row_first_zone_, start, count, first.data());
    }
  }

  void write_inputs(const std::vector<ZoneOutcome>& block, const std::vector<std::size_t>& start,
                    const std::vector<std::size_t>& count) {
    // abundance counts the non-input columns passed so far, which is the index into each row's
    // abundances. With columns [T, n, Fe, O], Fe reads abundances[0] and O reads abundances[1].
    std::size_t abundance = 0;
    for (std::size_t c = 0; c < grid_.zones->columns.size(); ++c) {
      const auto& column = grid_.zones->columns[c];
      std::vector<double> values;
      for (const auto& z : block) {
        const ZoneRow& row = grid_.zones->rows[z.zone];
        values.push_back(column.input ? *row.values[*column.input] : row.abundances[abundance]);
      }
      abundance += column.input ? 0 : 1;
      file_.put(inputs_[c], start, count, values.data());
    }
  }

  void write_results(const std::vector<ZoneOutcome>& block, const std::vector<std::size_t>& start,
                     const std::vector<std::size_t>& count) {
    for (std::size_t k = kGridZoneInputs; k < kGridVariables.size(); ++k) {
      const GridVariable& variable = kGridVariables[k];
      const int id = results_[k - kGridZoneInputs];
      const nc_type type = result_type(variable);
      // The branches follow result_type: the only int variable is status and the only string
      // variable is message.
      if (type == NC_INT) {
        std::vector<int> values;
        for (const auto& z : block) values.push_back(z.status);
        file_.put(id, start, count, values.data());
      } else if (type == NC_STRING) {
        std::vector<std::string> values;
        for (const auto& z : block) values.push_back(z.message);
        file_.put(id, start, count, values);
      } else if (type == NC_INT64) {
        std::vector<long long> values;
        // A failed zone (non-zero status) stores 0 for its scalar counts instead of whatever its
        // output holds.
        for (const auto& z : block) values.push_back(z.status == 0 ? count_of(variable, z.output) : 0);
        file_.put(id, start, count, values.data());
      } else {
        // The width is the length of the variable's index dimension. A failed zone's slots stay
        // NaN.
        const std::size_t width = file_.dimension_length(index_.at(variable.dimension));
        std::vector<double> values(block.size() * width, kNaN);
        for (std::size_t n = 0; n < block.size(); ++n) {
          if (block[n].status != 0) continue;
          for (std::size_t s = 0; s < width; ++s) values[n * width + s] = slot(variable, block[n].output, s);
        }
        file_.put(id, {start[0], 0}, {count[0], width}, values.data());
      }
    }
  }

  void write_populations(const std::vector<ZoneOutcome>& block) {
    const std::size_t width = rows_.labels.size();
    if (width == 0) return;
    std::vector<double> values(block.size() * width, kNaN);
    for (std::size_t n = 0; n < block.size(); ++n) {
      // rows_.columns maps each population entry of a zone's abundance set to its row in the file.
      // With columns {3, 0}, populations[0] goes to row 3 and populations[1] to row 0, and
      // unmapped rows stay NaN.
      const auto& columns = rows_.columns[block[n].abundance_set];
      const auto& populations = block[n].populations;
      // The loop stops at the shorter of the two lists, so extra populations or extra columns are
      // ignored.
      for (std::size_t r = 0; r < populations.size() && r < columns.size(); ++r) {
        values[n * width + columns[r]] = populations[r];
      }
    }
    file_.put(populations_, {written_, 0}, {block.size(), width}, values.data());
  }

  // Holds one index dimension's variable ids (-1 while absent) and its labels. The labels are
  // gathered while defining and written after end_definitions.
  struct IndexCoordinate {
    std::size_t size = 0;
    int number = -1;
    int label = -1;
    std::vector<std::string> labels;
  };

  netcdf::File file_;
  std::filesystem::path path_;
  const GridDescription& grid_;
  const PopulationRows& rows_;
  int zone_ = -1;
  int row_ = -1;
  // Maps an index dimension's name to its dimension id; the string_view keys refer to the names in
  // kGridIndexDimensions.
  std::map<std::string_view, int> index_;
  std::vector<int> inputs_;
  std::vector<int> results_;
  std::vector<IndexCoordinate> index_coordinates_;
  int populations_ = -1;
  int zone_variable_ = -1;
  std::vector<int> row_coordinates_;
  int row_first_zone_ = -1;
  // This is the number of zone entries written so far, which is also the start offset of the next
  // block.
  std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<ResultWriter> netcdf_result_writer(const std::filesystem::path& path, const GridDescription& grid,
                                                   const PopulationRows& rows, std::size_t zones) {
  return std::make_unique<NetcdfResultWriter>(path, grid, rows, zones);
}

}  // namespace ovira_tool
