// ovira-atdb describe: how a database is stored and what each element holds,
// without a parameters file and without lowering.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "commands.hpp"
#include "element_symbols.hpp"
#include "ovira/atdb_survey.hpp"
#include "program_dump.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

// Filled by CLI11 during parsing and read by the command's callback.
struct DescribeOptions {
  std::string atdb;
  bool json = false;
};

// Joins numbers with the separator, e.g. {1, 4, 7} with " " gives "1 4 7". An empty list gives "".
std::string join(const std::vector<int>& values, const char* separator) {
  std::string text;
  for (const int v : values) text += (text.empty() ? "" : separator) + std::to_string(v);
  return text;
}

void print_text(const ovira_atdb_runtime::AtdbSurvey& s) {
  std::printf("database   %s\n", s.path.string().c_str());
  // The LENGTH keyword is optional and is printed as "absent" when missing. The temporary string
  // from to_string lives until printf returns.
  std::printf("records    %lld (LENGTH %s), element records %d\n", static_cast<long long>(s.record_count),
              s.length_keyword ? std::to_string(*s.length_keyword).c_str() : "absent", s.element_records);
  // The header widths match the row format in the loop below.
  std::printf("%-9s %4s %10s %-14s %8s %6s %12s\n", "table", "hdu", "rows", "column", "repeat", "width", "elements");
  for (const auto& t : s.tables) {
    std::printf("%-9s %4d %10lld %-14s %8lld %6lld %12lld\n", t.name.c_str(), t.hdu, static_cast<long long>(t.rows),
                t.variable_length ? "variable" : "fixed", static_cast<long long>(t.repeat),
                static_cast<long long>(t.width), static_cast<long long>(t.element_count));
  }
  std::printf("%-4s %3s %5s %7s %8s %6s %8s  %s\n", "el", "Z", "ions", "levels", "records", "lines", "continua",
              "records by data type");
  for (const auto& e : s.elements) {
    std::string types;
    // Each data type is printed as "type:count", e.g. "1:40 3:12".
    for (const auto& [type, count] : e.records_by_data_type) {
      types += (types.empty() ? "" : " ") + std::to_string(type) + ":" + std::to_string(count);
    }
    std::printf("%-4s %3d %5d %7d %8lld %6d %8d  %s\n", element_symbol(e.z), e.z, e.ions, e.levels,
                static_cast<long long>(e.records), e.lines, e.continua, types.c_str());
    // The extra line appears only for elements with data types the lowering does not support.
    if (!e.unsupported_data_types.empty()) {
      std::printf("     unsupported by the lowering: data types %s\n", join(e.unsupported_data_types, " ").c_str());
    }
  }
}

// Builds the JSON by hand as one line with a trailing newline: strings go through
// json_string_literal and numbers through to_string.
void print_json(const ovira_atdb_runtime::AtdbSurvey& s) {
  std::string text = "{\"database\":" + json_string_literal(s.path.string());
  text += ",\"record_count\":" + std::to_string(s.record_count);
  // The key is always present, with JSON null when the keyword is absent.
  text += ",\"length_keyword\":" + (s.length_keyword ? std::to_string(*s.length_keyword) : std::string("null"));
  text += ",\"element_records\":" + std::to_string(s.element_records);
  text += ",\"tables\":[";
  for (std::size_t k = 0; k < s.tables.size(); ++k) {
    const auto& t = s.tables[k];
    // A comma goes before every object except the first.
    text += (k ? ",{" : "{") + std::string("\"name\":") + json_string_literal(t.name) +
            ",\"hdu\":" + std::to_string(t.hdu) + ",\"rows\":" + std::to_string(t.rows) +
            ",\"variable_length\":" + (t.variable_length ? "true" : "false") +
            ",\"type_code\":" + std::to_string(t.type_code) + ",\"repeat\":" + std::to_string(t.repeat) +
            ",\"width\":" + std::to_string(t.width) + ",\"element_count\":" + std::to_string(t.element_count) + "}";
  }
  text += "],\"elements\":[";
  for (std::size_t k = 0; k < s.elements.size(); ++k) {
    const auto& e = s.elements[k];
    text += (k ? ",{" : "{") + std::string("\"symbol\":") + json_string_literal(element_symbol(e.z)) +
            ",\"z\":" + std::to_string(e.z) + ",\"ions\":" + std::to_string(e.ions) +
            ",\"levels\":" + std::to_string(e.levels) + ",\"records\":" + std::to_string(e.records) +
            ",\"lines\":" + std::to_string(e.lines) + ",\"continua\":" + std::to_string(e.continua) +
            ",\"records_by_data_type\":{";
    bool first = true;
    for (const auto& [type, count] : e.records_by_data_type) {
      // JSON keys must be strings, so data types become quoted keys, e.g. {"1":40,"3":12}.
      text += (first ? "\"" : ",\"") + std::to_string(type) + "\":" + std::to_string(count);
      first = false;
    }
    // Joining with "," yields a valid JSON array of numbers, or [] when there are none.
    text += "},\"unsupported_data_types\":[" + join(e.unsupported_data_types, ",") + "]}";
  }
  text += "]}\n";
  std::fputs(text.c_str(), stdout);
}

}  // namespace

void add_describe_command(CLI::App& app, int& exit_code) {
  // The shared_ptr keeps the options alive for the callback after this function returns.
  auto options = std::make_shared<DescribeOptions>();
  auto* cmd = app.add_subcommand("describe",
                                 "Show how an atdb.fits is stored (the four tables: HDU, rows, fixed or\n"
                                 "variable-length column, LENGTH) and, per element present, its ions, levels,\n"
                                 "records by data type, lines, continua and the data types the lowering does\n"
                                 "not support. Needs no parameters file. Exit status 0, 1 when the file cannot\n"
                                 "be read.");
  cmd->add_option("ATDB", options->atdb, "atdb.fits to describe")->required();
  cmd->add_flag("--json", options->json, "print one JSON object");
  cmd->callback([options, &exit_code] {
    try {
      const auto survey = ovira_atdb_runtime::survey_atdb(options->atdb);
      if (options->json) {
        print_json(survey);
      } else {
        print_text(survey);
      }
      // The exit code is whatever finish_stdout returns for 0, so trouble writing stdout can still
      // change it.
      exit_code = finish_stdout(0);
    } catch (const std::exception& e) {
      // Any failure is reported with the database path in front and gives exit status 1.
      report_error(options->atdb + ": " + e.what());
      exit_code = 1;
    }
  });
}

}  // namespace ovira_tool
