// ovira-atdb params: read a parameters file the way the library does and
// list the resulting record.
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "ovira/production_parameters.hpp"
#include "params_report.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"

namespace ovira_tool {
namespace {

void print_line(const char* key, const std::string& value) {
  std::printf("%s = %s\n", key, value.c_str());
}

void print_number(const char* key, double value) {
  print_line(key, format_double(value));
}

void print_integer(const char* key, long long value) {
  print_line(key, std::to_string(value));
}

std::string abundance_key(int z) {
  std::string symbol = element_symbol(z);
  if (symbol == "?") {
    return "abundance.z" + std::to_string(z);
  }
  for (char& c : symbol) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "abundance." + symbol;
}

void print_record(const ovira_atdb_runtime::ProductionParameters& p) {
  print_line("parameters_file", p.parameters_file.string());
  print_line("parameters_text", "(" + std::to_string(p.parameters_text.size()) + " bytes)");
  print_number("density", p.density);
  print_number("runtime_density_cm3", p.runtime_density_cm3);
  print_number("pressure", p.pressure);
  print_number("temperature_k", p.temperature_k);
  print_number("column", p.column);
  print_number("rlogxi", p.rlogxi);
  print_number("radius_cm", p.radius_cm);
  print_number("cfrac", p.cfrac);
  print_number("emult", p.emult);
  print_number("taumax", p.taumax);
  print_number("vturbi", p.vturbi);
  print_number("initial_electron_fraction", p.initial_electron_fraction);
  print_number("xeemin", p.xeemin);
  print_number("rlrad38", p.rlrad38);
  print_number("trad", p.trad);
  print_number("radexp", p.radexp);
  print_integer("lcpres", p.lcpres);
  print_integer("spectun", p.spectun);
  print_line("spectrum_file", p.spectrum_file);
  print_line("input_dir", p.input_dir);
  print_number("critf", p.critf);
  print_number("standalone_charge_tolerance", p.standalone_charge_tolerance);
  print_number("standalone_thermal_tolerance", p.standalone_thermal_tolerance);
  print_integer("ncn2", p.ncn2);
  print_integer("nsteps", p.nsteps);
  print_integer("npass", p.npass);
  print_integer("niter", p.niter);
  print_integer("niter_copy", p.niter_copy);
  print_integer("lwrite", p.lwrite);
  print_integer("lprint", p.lprint);
  print_integer("lstep", p.lstep);
  print_integer("loopcontrol", p.loopcontrol);
  print_line("modelname", p.modelname);
  print_line("abundtbl", p.abundtbl);
  print_line("mode", p.mode);
  print_line("spectrum", p.spectrum);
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
  auto file = std::make_shared<std::string>();
  auto strict = std::make_shared<bool>(false);
  // The file as a plain argument, or after --params as the other commands take it.
  cmd->add_option("FILE,--params", *file, "Parameters file to read")->required();
  add_strict_option(cmd, *strict);
  cmd->callback([file, strict, &exit_code] {
    try {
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
