// The program dump: one JSON object holding a lowered program storage field
// by field, in the storage's own orders, under the keys of
// ovira/program_dump_fields.hpp. `ovira-atdb lower --json` writes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ovira/export.h"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// Receives the dump's text piece by piece, in order; an exception thrown here
// ends the dump.
using DumpSink = std::function<void(std::string_view)>;

// Writes the dump while walking the storage, through a buffer of 1 MiB that
// goes to `sink` whenever it fills. Doubles in their shortest round-trip form
// ("nan", "inf" and "-inf" as strings); strings escaped byte by byte so any
// byte sequence survives. No newline follows the closing brace. Throws
// std::runtime_error when memory runs out, or what the sink throws.
OVIRA_API void write_program_dump(const ProgramStorage& storage, const DumpSink& sink);

// The whole dump as one string.
OVIRA_API std::string program_dump_json(const ProgramStorage& storage);

// One string as the dump writes it, quotes included: `"` and `\` escaped,
// every byte outside 0x20..0x7e as \u00XX. Messages quote text read from a
// file with it, so a carriage return, line feed, tab, NUL or non-UTF-8 byte
// keeps the message on one line and whole.
OVIRA_API std::string json_string_literal(std::string_view text);

}  // namespace ovira_atdb_runtime
