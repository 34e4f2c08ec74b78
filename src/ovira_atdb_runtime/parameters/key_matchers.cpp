// Linear-time matchers for the parameters-file key patterns.
#include "parameters/key_matchers.hpp"

#include <cstddef>
#include <string>

namespace ovira_atdb_runtime {
namespace {

// std::regex's \s on char: ctype<char>::is(space) of the "C" locale.
bool is_space(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

// [-+0-9.eE]
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) {
    ++pos;
  }
  return pos;
}

enum class Outcome { Matched, NotHere, NowhereLater };

struct SuffixResult {
  Outcome outcome;
  std::string_view capture;
};

// The part every suffix starts with: \s*: after the key's closing quote.
// Returns the position after the colon, or npos.
std::size_t match_colon(std::string_view text, std::size_t pos) {
  pos = skip_spaces(text, pos);
  if (pos < text.size() && text[pos] == ':') {
    return pos + 1;
  }
  return std::string_view::npos;
}

// Tries each occurrence of "KEY" from the left; suffix(text, pos) matches
// the rest of the pattern from pos, just after the key's closing quote.
// A suffix answers NowhereLater when it ran out of text looking for a
// terminator: no later occurrence can then find one either.
template <typename Suffix>
std::optional<std::string_view> search(std::string_view text, std::string_view key, Suffix suffix) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.append(1, '"').append(key).append(1, '"');
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const SuffixResult result = suffix(text, at + needle.size());
    if (result.outcome == Outcome::Matched) {
      return result.capture;
    }
    if (result.outcome == Outcome::NowhereLater) {
      break;
    }
  }
  return std::nullopt;
}

// \s*: then \s* then open, then everything up to the first close.
SuffixResult delimited_value(std::string_view text, std::size_t pos, char open, char close) {
  pos = match_colon(text, pos);
  if (pos == std::string_view::npos) {
    return {Outcome::NotHere, {}};
  }
  pos = skip_spaces(text, pos);
  if (pos >= text.size() || text[pos] != open) {
    return {Outcome::NotHere, {}};
  }
  const std::size_t begin = pos + 1;
  const std::size_t end = text.find(close, begin);
  if (end == std::string_view::npos) {
    return {Outcome::NowhereLater, {}};
  }
  return {Outcome::Matched, text.substr(begin, end - begin)};
}

}  // namespace

std::optional<std::string_view> match_key_colon(std::string_view text, std::string_view key) {
  return search(text, key, [](std::string_view t, std::size_t pos) -> SuffixResult {
    const std::size_t after = match_colon(t, pos);
    if (after == std::string_view::npos) {
      return {Outcome::NotHere, {}};
    }
    return {Outcome::Matched, t.substr(after, 0)};
  });
}

std::optional<std::string_view> match_string_value(std::string_view text, std::string_view key) {
  return search(text, key, [](std::string_view t, std::size_t pos) { return delimited_value(t, pos, '"', '"'); });
}

std::optional<std::string_view> match_array_value(std::string_view text, std::string_view key) {
  return search(text, key, [](std::string_view t, std::size_t pos) { return delimited_value(t, pos, '[', ']'); });
}

std::optional<std::string_view> match_number_value(std::string_view text, std::string_view key) {
  return search(text, key, [](std::string_view t, std::size_t pos) -> SuffixResult {
    pos = match_colon(t, pos);
    if (pos == std::string_view::npos) {
      return {Outcome::NotHere, {}};
    }
    pos = skip_spaces(t, pos);
    // The optional opening quote is taken only when a run follows it; the
    // run is greedy and the closing quote optional, so the run is maximal.
    if (pos + 1 < t.size() && t[pos] == '"' && is_number_char(t[pos + 1])) {
      ++pos;
    }
    std::size_t end = pos;
    while (end < t.size() && is_number_char(t[end])) {
      ++end;
    }
    if (end == pos) {
      return {Outcome::NotHere, {}};
    }
    return {Outcome::Matched, t.substr(pos, end - pos)};
  });
}

}  // namespace ovira_atdb_runtime
