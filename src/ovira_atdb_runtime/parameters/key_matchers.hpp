// Linear-time matchers for the parameters-file key patterns.
//
// Each matcher finds the leftmost position of the text where the ECMAScript
// pattern \"KEY followed by the matcher's suffix matches, and returns what
// the pattern's capture group holds there (an empty view for the key-only
// pattern); std::nullopt when the pattern matches nowhere. Results equal
// those of std::regex_search with the same pattern; \s is the space class of
// the "C" locale (space, \t, \n, \v, \f, \r) applied byte by byte. No
// recursion and no backtracking: a value of any length is scanned once.
// Keys are non-empty and hold no double quote.
#pragma once

#include <optional>
#include <string_view>

namespace ovira_atdb_runtime {

// \"KEY\"\s*:
std::optional<std::string_view> match_key_colon(std::string_view text, std::string_view key);

// \"KEY\"\s*:\s*\"([^\"]*)\"
std::optional<std::string_view> match_string_value(std::string_view text, std::string_view key);

// \"KEY\"\s*:\s*(?:\")?([-+0-9.eE]+)(?:\")?
std::optional<std::string_view> match_number_value(std::string_view text, std::string_view key);

// \"KEY\"\s*:\s*\[([^\]]*)\]
std::optional<std::string_view> match_array_value(std::string_view text, std::string_view key);

}  // namespace ovira_atdb_runtime
