// The library's program dump and its JSON value forms under the tool's names.
#pragma once

#include "ovira/program_dump.hpp"

namespace ovira_tool {

using ovira_atdb_runtime::DumpSink;
using ovira_atdb_runtime::json_double;
using ovira_atdb_runtime::json_string_literal;
using ovira_atdb_runtime::program_dump_json;
using ovira_atdb_runtime::write_program_dump;

}  // namespace ovira_tool
