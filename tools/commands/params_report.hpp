// A strict reading of a parameters file, as a report beside the library's
// own lenient reading (which searches the text key by key and never sees
// structure): JSON syntax, unknown, duplicate and nested keys, abundance
// entries the reader skips, and values outside their rule.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace ovira_tool {

struct ParamsWarning {
  int line = 0;  // 1-based; 0 when the warning has no position
  int column = 0;
  std::string message;
};

std::vector<ParamsWarning> strict_params_report(const std::string& text);

// "line L, column C: message", or the message alone without a position.
std::string params_warning_text(const ParamsWarning& warning);

// The one check of a parameters file before a command uses it: prints each
// warning of strict_params_report on stderr as
// "ovira-atdb: warning: FILE: TEXT". With `strict`, any warning throws
// std::runtime_error naming the file and the count. A file that cannot be
// read draws nothing here; the library's reader reports it.
void warn_about_parameters(const std::string& params_file, bool strict);

// The --strict flag of the commands that read a parameters file.
void add_strict_option(CLI::App* command, bool& strict);

// Every key the library reads from a parameters file.
const std::vector<std::string>& known_parameter_keys();

// The known key with the smallest edit distance to key (first in table order on ties).
std::string nearest_known_key(const std::string& key);

}  // namespace ovira_tool
