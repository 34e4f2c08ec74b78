// The CSV results of `ovira-atdb grid`.
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "grid_results.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Always quotes the text and doubles any inner quote: a"b becomes "a""b".
std::string csv_text(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Writes N header cells name_0 to name_{N-1}, each after a comma.
template <std::size_t N>
void named_columns(std::ostream& out, const char* name) {
  for (std::size_t k = 0; k < N; ++k) out << ',' << name << '_' << k;
}

// A failed zone gets empty cells, which keeps every row at the header's column count.
template <std::size_t N>
void values(std::ostream& out, const double (&array)[N], bool ok) {
  for (const double value : array) out << ',' << (ok ? format_double(value) : "");
}

// Text collects in text_ and leaves through put_text, which adds it to the hash when writing a
// part. The header goes out in the constructor, and then one chunk per block.
class CsvResultWriter final : public ResultWriter {
 public:
  CsvResultWriter(std::ostream& out, const GridDescription& grid) : out_(out), grid_(grid) {
    if (grid.part) {
      hash_.emplace();
      // A part opens with a line giving the shard, the number of zone rows and the fingerprint;
      // that line is hashed along with the rest.
      text_ << part_line({grid.shard, grid.zones->rows.size(), grid.identity.fingerprint}) << '\n';
    }
    write_header();
    put_text();
  }

  bool wants_populations() const override { return false; }

  void write(const std::vector<ZoneOutcome>& block) override {
    for (const auto& zone : block) write_row(zone);
    put_text();
  }

  // A part ends in the checksum of everything above it.
  void finish() override {
    // The checksum line itself is written directly, so it is not part of the hash it carries.
    if (hash_) out_ << checksum_line(hash_->hex());
    out_.flush();
    if (!out_) throw std::runtime_error("cannot write the results");
  }

 private:
  void put_text() {
    // Moving str() out and resetting it empties the buffer for the next block.
    const std::string text = std::move(text_).str();
    text_.str({});
    if (hash_) hash_->add(text.data(), text.size());
    out_ << text;
    if (!out_) throw std::runtime_error("cannot write the results");
  }

  void write_header() {
    text_ << "zone";
    for (const auto name : kZoneColumns) text_ << ',' << name;
    for (const auto& column : grid_.zones->columns) {
      // Only columns with a nonzero z become abundance headers.
      if (column.z != 0) text_ << ',' << column.name;
    }
    text_ << ",status,message";
    // These counts must match the array lengths in the output record, because values writes every
    // element of each array.
    named_columns<9>(text_, "state_results");
    named_columns<10>(text_, "thermal_components");
    named_columns<6>(text_, "run_statistics");
    text_ << ",population_count";
    named_columns<OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS>(text_, "source_output_count");
    text_ << ",continuum_diagnostic_count\n";
  }

  // Result columns stay empty for a zone that failed.
  void write_row(const ZoneOutcome& z) {
    const bool ok = z.status == 0;
    const auto& o = z.output;
    text_ << z.zone;
    for (const double value :
         {z.inputs.temperature_k, z.inputs.density_cm3, z.inputs.electron_fraction, z.inputs.cfrac, z.inputs.vturbi}) {
      text_ << ',' << format_double(value);
    }
    // Abundances are looked up by the zone number in the grid's rows, not by the outcome's
    // position in the block.
    for (const double value : grid_.zones->rows[z.zone].abundances) text_ << ',' << format_double(value);
    // The status and the quoted message are written even for a failed zone.
    text_ << ',' << z.status << ',' << csv_text(z.message);
    values(text_, o.state_results, ok);
    values(text_, o.thermal_components, ok);
    values(text_, o.run_statistics, ok);
    text_ << ',' << (ok ? std::to_string(o.population_count) : "");
    for (const auto& entry : o.source_outputs) text_ << ',' << (ok ? std::to_string(entry.count) : "");
    text_ << ',' << (ok ? std::to_string(o.continuum_diagnostic_count) : "") << '\n';
  }

  std::ostream& out_;
  const GridDescription& grid_;
  std::ostringstream text_;          // the rows of a block, before they are hashed and written
  std::optional<ContentHash> hash_;  // parts only
};

}  // namespace

std::unique_ptr<ResultWriter> csv_result_writer(std::ostream& out, const GridDescription& grid) {
  return std::make_unique<CsvResultWriter>(out, grid);
}

}  // namespace ovira_tool
