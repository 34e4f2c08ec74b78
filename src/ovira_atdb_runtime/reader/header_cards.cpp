/*
 * Parses FITS header cards the way cfitsio does, working on raw 80-byte cards read with plain I/O.
 * scan_header_cards reads 2880-byte blocks and hands each card to a visitor until an END card.
 * parse_card splits a card into keyword and value field, card_value extracts the value text from
 * that field, and parse_size_value turns a field into an overflow-checked 64-bit integer. The
 * returned string_views point into the caller's card, so they must not outlive it.
 */
#include "reader/header_cards.hpp"

#include <algorithm>

#include "reader/trim.hpp"

namespace ovira_atdb_runtime::fits_header {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view strip_blanks(std::string_view text) {
  return trim_view(text, " ");
}

bool is_integer_literal(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    value.remove_prefix(1);
  }
  return !value.empty() && std::all_of(value.begin(), value.end(), is_digit);
}

bool has_number_suffix(std::string_view keyword, std::string_view prefix) {
  // substr clamps, so a keyword shorter than the prefix fails the compare; the bare prefix leaves
  // an empty suffix, which is not a literal.
  return keyword.substr(0, prefix.size()) == prefix && is_integer_literal(keyword.substr(prefix.size()));
}

std::optional<std::int64_t> parse_size_value(std::string_view field) {
  // With no '/', npos makes substr keep the whole field.
  const std::size_t slash = field.find('/');
  const std::string_view value = strip_blanks(field.substr(0, slash));
  if (!is_integer_literal(value)) {
    return std::nullopt;
  }
  std::size_t pos = 0;
  bool negative = false;
  if (value[pos] == '+' || value[pos] == '-') {
    negative = value[pos] == '-';
    ++pos;
  }
  std::int64_t result = 0;
  // The sign is applied to each digit, so "-9223372036854775808" fits; one more digit in either
  // direction overflows and yields nothing.
  for (; pos < value.size(); ++pos) {
    const int digit = value[pos] - '0';
    if (__builtin_mul_overflow(result, 10, &result) ||
        __builtin_add_overflow(result, negative ? -digit : digit, &result)) {
      return std::nullopt;
    }
  }
  return result;
}

ParsedCard parse_card(std::string_view card) {
  // With no blank or '=', npos is clamped to 8; a card starting with a blank gets an empty
  // keyword.
  const std::size_t name_end = std::min<std::size_t>(card.find_first_of(" ="), 8);
  ParsedCard parsed{card.substr(0, name_end), std::nullopt};
  // "NAXIS   = 2" has '=' at byte 9 (index 8), giving the field " 2".
  if (card.size() > kValueStart && card[kValueStart - 1] == '=') {
    parsed.field = card.substr(kValueStart);
    return parsed;
  }
  // Otherwise the first non-blank after the keyword must be '='; "A=5" gives keyword "A" and field
  // "5".
  const std::size_t equals = card.find_first_not_of(' ', name_end);
  if (equals != std::string_view::npos && card[equals] == '=') {
    parsed.field = card.substr(equals + 1);
  }
  return parsed;
}

std::string card_value(std::string_view field) {
  const std::size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return {};
  }
  field.remove_prefix(start);
  // Text from a NUL byte on is ignored.
  field = field.substr(0, field.find('\0'));
  if (field.empty()) {
    return {};
  }
  if (field.front() == '(') {
    const std::size_t close = field.find(')');
    // A complex value without ')' yields no value.
    return close == std::string_view::npos ? std::string() : std::string(field.substr(0, close + 1));
  }
  if (field.front() != '\'') {
    // "42 / count" gives "42".
    return std::string(field.substr(0, field.find_first_of(" /")));
  }
  for (std::size_t pos = 1; pos < field.size(); ++pos) {
    if (field[pos] == '\'') {
      // A doubled quote is an escaped quote inside the string, not its end.
      if (pos + 1 < field.size() && field[pos + 1] == '\'') {
        ++pos;
        continue;
      }
      return std::string(field.substr(0, pos + 1));
    }
  }
  // No closing quote: trailing blanks are dropped and a quote is appended.
  return std::string(strip_blanks(field)) + "'";
}

bool scan_header_cards(std::ifstream& in, const std::function<void(std::string_view card, bool first)>& visit) {
  std::string block(static_cast<std::size_t>(kBlock), ' ');
  bool first_card = true;
  bool truncated = false;
  while (!truncated) {
    in.read(block.data(), kBlock);
    const auto read = static_cast<std::size_t>(in.gcount());
    // A short read ends the loop after this block; its whole cards are still visited, and a
    // trailing partial card is not.
    truncated = read < block.size();
    for (std::size_t offset = 0; offset + kCard <= read; offset += kCard) {
      const std::string_view card(block.data() + offset, kCard);
      // cfitsio ends the header at the card whose keyword, read up to a
      // blank or '=', is END: a card starting with blanks is not one.
      if (card.substr(0, 4) == "END ") {
        return true;
      }
      visit(card, first_card);
      first_card = false;
    }
  }
  return false;
}

}  // namespace ovira_atdb_runtime::fits_header
