// ovira-atdb params: read a parameters file the way the library does and
// list the resulting record.
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "ovira/production_parameter_fields.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"

namespace ovira_tool {
namespace {

void print_line(const char* key, const std::string& value) {
  std::printf("%s = %s\n", key, value.c_str());
}

// format_double supplies the number's text form.
void print_number(const char* key, double value) {
  print_line(key, format_double(value));
}

void print_integer(const char* key, long long value) {
  print_line(key, std::to_string(value));
}

// Builds the key from the element's lower-cased symbol, so a symbol "Fe" gives "abundance.fe".
// When element_symbol answers "?", the key falls back to the atomic number, such as
// "abundance.z150".
std::string abundance_key(int z) {
  std::string symbol = element_symbol(z);
  if (symbol == "?") {
    return "abundance.z" + std::to_string(z);
  }
  for (char& c : symbol) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "abundance." + symbol;
}

// One line per field of the record's table; the text of the file shows as
// its size.
void print_record(const ovira_atdb_runtime::ProductionParameters& p) {
  using ovira_atdb_runtime::ProductionParameters;
  // Visits each named field of the parameter table. The member pointer reads the value, and if
  // constexpr chooses how to print it by the field's type at compile time.
  ovira_atdb_runtime::for_each_named_field(ovira_atdb_runtime::production_parameter_fields(), [&](const auto& field) {
    const auto& value = p.*field.member;
    using Value = std::remove_cvref_t<decltype(value)>;
    const std::string key(field.name);
    if constexpr (std::is_same_v<Value, std::filesystem::path>) {
      print_line(key.c_str(), value.string());
    } else if constexpr (std::is_same_v<Value, std::string>) {
      // Only the raw file text is shown by its size. Every other string prints as it is.
      const bool text = field.member == &ProductionParameters::parameters_text;
      print_line(key.c_str(), text ? "(" + std::to_string(value.size()) + " bytes)" : value);
    } else if constexpr (std::is_floating_point_v<Value>) {
      print_number(key.c_str(), value);
    } else {
      // A new field of any other type stops the build here, rather than being printed wrongly.
      static_assert(std::is_integral_v<Value>);
      print_integer(key.c_str(), value);
    }
  });
  // Each entry of physical_abundances is printed after the table, in the order that map iterates.
  for (const auto& [z, abundance] : p.physical_abundances) {
    print_number(abundance_key(z).c_str(), abundance);
  }
}

}  // namespace

void add_params_command(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand("params",
                                 "Read a parameters file and list every parameter the library takes from it.\n"
                                 "The file is JSON-like text of \"key\": value pairs, e.g.\n"
                                 "  {\"density\": 1e5, \"temperature\": 2, \"abundtbl\": \"angr\"}\n"
                                 "Keys not given keep their stock defaults; values are checked against the\n"
                                 "stock limits. Output is one `key = value` line per field, numbers in the\n"
                                 "shortest form that reads back exactly, then one `abundance.<element>` line\n"
                                 "per element with a positive abundance (by number, relative to hydrogen).\n"
                                 "Warnings about the file (unknown or duplicate keys, values of the wrong type\n"
                                 "or outside their rule) go to standard error first.\n"
                                 "Exit status 0 on success, 1 with the reason on standard error when the\n"
                                 "file cannot be read or a value is invalid (or draws a warning, with --strict).");
  // Held in shared_ptrs so that the callback's copies and the option bindings point to the same
  // objects after this function returns.
  auto file = std::make_shared<std::string>();
  auto strict = std::make_shared<bool>(false);
  // The file as a plain argument, or after --params as the other commands take it.
  cmd->add_option("FILE,--params", *file, "Parameters file to read")->required();
  add_strict_option(cmd, *strict);
  cmd->callback([file, strict, &exit_code] {
    try {
      // Warnings are issued before the record is printed, so they reach stderr first. With strict,
      // a failure here skips the listing.
      warn_about_parameters(*file, *strict);
      print_record(load_parameters(*file));
      exit_code = finish_stdout(0);
    } catch (const std::exception& e) {
      // Every failure names the file already.
      report_error(e.what());
      exit_code = 1;
    }
  });
}

}  // namespace ovira_tool
