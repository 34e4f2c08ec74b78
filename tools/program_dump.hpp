// The program dump of `ovira-atdb lower --json`: one JSON object holding a
// lowered program storage field by field, in the storage's own orders.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

// Receives the dump's text piece by piece, in order; an exception thrown here
// ends the dump.
using DumpSink = std::function<void(std::string_view)>;

// Writes the dump while walking the storage, through a buffer of 1 MiB that
// goes to `sink` whenever it fills. Doubles in their shortest round-trip form
// ("nan", "inf" and "-inf" as strings); strings escaped byte by byte so any
// byte sequence survives. No newline follows the closing brace.
void write_program_dump(const ovira_atdb_runtime::ProgramStorage& storage, const DumpSink& sink);

// The whole dump as one string (for tests and small programs).
std::string program_dump_json(const ovira_atdb_runtime::ProgramStorage& storage);

// The JSON text of one string value, quotes included.
std::string json_string_literal(std::string_view text);

// The JSON text of one double value.
std::string json_double(double value);

}  // namespace ovira_tool
