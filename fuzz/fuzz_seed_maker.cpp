// Writes the seed corpora of the fuzz targets under OUTPUT_DIR, one folder
// per target: parameters files, atdb.fits files made from the bundled
// example (whole and element by element, in several table forms) and short
// byte strings for the structure-aware targets.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "format/atdb_format.hpp"
#include "generate/example_database.hpp"
#include "lowering/data_types.hpp"
#include "synthetic_database.hpp"
#include "writer/atdb_fits_writer.hpp"
#include "writer/fits_file_edits.hpp"

namespace {

namespace fs = std::filesystem;
using ovira_atdb_writer::AtdbWriterOptions;
using ovira_atdb_writer::ColumnForm;

// The flush result is checked, so a failed write throws instead of leaving a short seed.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void parameter_seeds(const fs::path& dir) {
  write_text(dir / "example.json", ovira_tool::example_parameters_json());
  write_text(dir / "empty_object.json", "{}\n");
  // Valid JSON with keys and values of mixed types: a string density, an integer flag and real
  // values.
  write_text(dir / "table_abundances.json",
             R"({"abundtbl": "wilm", "feabund": 2.5, "liabund": 1, "temperature": 3.5, "density": "1e5"})");
  write_text(dir / "constant_pressure.json",
             R"({"lcpres": 1, "pressure": 0.5, "temperature": 2, "rlogxi": 1.5, "niter": 7, "modelname": "m",
"spectrum_file": "a.dat", "input_dir": "/data", "xee": 0.5, "column": 1e21, "critf": 1e-6})");
  // Deliberately malformed text, with an empty array element and non-JSON tokens, so the reader's
  // error paths get seeds too.
  write_text(dir / "bad_values.json",
             R"({"density": "abc", "niter": 7.5, "physical_abundances": [1, , -1, inf, "x"]})");
}

// The shape of the bundled example: variable-length real and integer columns with repeat 64,
// pointers repeat 10, chars repeat 16.
AtdbWriterOptions example_form() {
  AtdbWriterOptions options;
  options.pointers.repeat = 10;
  options.reals.form = ColumnForm::variable_length;
  options.reals.repeat = 64;
  options.integers.form = ColumnForm::variable_length;
  options.integers.repeat = 64;
  options.chars.repeat = 16;
  return options;
}

void write_database(const fs::path& path, const std::vector<ovira_fuzz::EditableRecord>& records,
                    const AtdbWriterOptions& options) {
  ovira_atdb_writer::PackedAtdb packed = ovira_fuzz::pack_records(records);
  // Only an empty character payload is padded with one zero before writing.
  if (packed.chars.empty()) packed.chars.push_back(0);
  ovira_atdb_writer::write_atdb_fits(path, packed, options);
}

// LENGTH values cfitsio does not read as a plain integer: the reader's own
// keyword decoding takes them.
void length_keyword_seeds(const fs::path& dir, const std::vector<ovira_fuzz::EditableRecord>& records) {
  AtdbWriterOptions options;
  // The writer leaves LENGTH out, and each seed then gets its own LENGTH card appended with
  // append_header_cards.
  options.write_length = false;
  const std::pair<const char*, const char*> cards[] = {
      {"length_real.fits", "LENGTH  =                 12.0"},
      {"length_text.fits", "LENGTH  = 'twelve'"},
      {"length_long.fits", "LENGTH  = 0000000000000000000000000000000012"},
      {"length_huge.fits", "LENGTH  = 99999999999999999999999999999999999"},
      {"length_negative.fits", "LENGTH  =                   -3"},
  };
  for (const auto& [name, card] : cards) {
    write_database(dir / name, records, options);
    ovira_atdb_writer::append_header_cards(dir / name, 2, {card});
  }
}

// The whole example plus single-element databases in fixed, variable, wide-descriptor, stored-type
// and narrow forms, all in the atdb_bytes folder.
void database_seeds(const fs::path& dir) {
  const auto all = ovira_fuzz::unpack_records(ovira_tool::example_database());
  const auto hydrogen = ovira_fuzz::select_elements(all, {1});
  write_database(dir / "example.fits", all, example_form());
  write_database(dir / "hydrogen_fixed.fits", hydrogen, AtdbWriterOptions{});
  write_database(dir / "hydrogen_variable.fits", hydrogen, example_form());
  AtdbWriterOptions wide;
  wide.all_tables(ColumnForm::variable_length, 7);
  wide.pointers.wide_descriptors = true;
  wide.write_length = false;
  write_database(dir / "helium_wide_descriptors.fits", ovira_fuzz::select_elements(all, {2}), wide);
  AtdbWriterOptions stored;
  stored.pointers.stored_type = 'J';
  stored.integers.stored_type = 'J';
  stored.reals.stored_type = 'E';
  stored.reals.extra_columns = 1;
  stored.chars.extname = false;
  write_database(dir / "oxygen_stored_types.fits", ovira_fuzz::select_elements(all, {8}), stored);
  AtdbWriterOptions narrow;
  narrow.integers.stored_type = 'I';
  narrow.reals.form = ColumnForm::variable_length;
  // Rows of lengths 0, 3, 0 and 1 give the variable-length reals empty rows between filled ones.
  narrow.reals.row_lengths = {0, 3, 0, 1};
  narrow.reals.wide_descriptors = true;
  write_database(dir / "hydrogen_narrow_and_empty_rows.fits", hydrogen, narrow);
  length_keyword_seeds(dir, hydrogen);
}

// One database per active data type the example lacks: hydrogen with its
// first line record turned into that type, its payload grown to eight level
// numbers and eight reals, so the type's own lowerer is reached.
void data_type_seeds(const fs::path& dir) {
  // Selected from a freshly unpacked example, so the copies edited below start from the same
  // records each time.
  const auto hydrogen = ovira_fuzz::select_elements(ovira_fuzz::unpack_records(ovira_tool::example_database()), {1});
  std::set<std::int64_t> present;
  for (const auto& record : hydrogen) present.insert(record.header[ovira_atdb_format::kSlotDataType]);
  const auto line = std::find_if(hydrogen.begin(), hydrogen.end(), [](const ovira_fuzz::EditableRecord& r) {
    // The hydrogen record whose data type is 50 becomes the template; without one the seed maker
    // stops with an error.
    return r.header[ovira_atdb_format::kSlotDataType] == 50;
  });
  if (line == hydrogen.end()) throw std::runtime_error("the example has no hydrogen line record");
  // Only active types absent from hydrogen get a file, named after the type number.
  for (const std::int32_t type : ovira_atdb_runtime::kActiveTypes) {
    if (present.count(type) != 0) continue;
    auto records = hydrogen;
    auto& record = records[static_cast<std::size_t>(line - hydrogen.begin())];
    record.header[ovira_atdb_format::kSlotDataType] = type;
    while (record.ints.size() < 8) record.ints.push_back(record.ints.size() % 2 == 0 ? 1 : 2);
    while (record.reals.size() < 8) record.reals.push_back(1.0);
    write_database(dir / ("type_" + std::to_string(type) + ".fits"), records, AtdbWriterOptions{});
  }
}

// FuzzedDataProvider takes its choices from the end of the input: these
// strings select each base database with a few edits.
void byte_seeds(const fs::path& dir) {
  // The last byte is read first and picks the base: for bases 0 to 4 the byte equals the base. The
  // byte before it gives 3 edits. The filler bytes feed the edits' own choices.
  for (int base = 0; base < 5; ++base) {
    std::string bytes(48, '\x5a');
    bytes.push_back(static_cast<char>(3));     // edits
    bytes.push_back(static_cast<char>(base));  // base
    write_text(dir / ("base_" + std::to_string(base)), bytes);
  }
  // An empty input drives every choice to its default.
  write_text(dir / "empty", "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_maker OUTPUT_DIR\n";
    return 2;
  }
  try {
    const fs::path out = argv[1];
    // Six folders are created; atomic_data_resolution's folder gets no seeds from this program.
    for (const char* target :
         {"parameters_reader", "atdb_bytes", "atdb_records", "run_entry", "batch_entry", "atomic_data_resolution"}) {
      fs::create_directories(out / target);
    }
    parameter_seeds(out / "parameters_reader");
    database_seeds(out / "atdb_bytes");
    data_type_seeds(out / "atdb_bytes");
    byte_seeds(out / "atdb_records");
    byte_seeds(out / "run_entry");
    byte_seeds(out / "batch_entry");
  } catch (const std::exception& error) {
    std::cerr << "fuzz_seed_maker: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
