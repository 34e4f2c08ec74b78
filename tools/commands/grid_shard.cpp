/*
 * Handles shard numbering, the part line that heads CSV parts, and the checksum line that ends
 * every part. A Shard is stored 0-based and keeps the base given on the command line, so text can
 * be printed back in the user's numbering. parse_shard and stated_part check ranges before
 * subtracting the base. parse_part_line collects each of the four known keys exactly once, then
 * passes the values through stated_part, so a parsed line meets the same rules as a shard given
 * directly. check_part_checksum compares the hash written in a file's last line with the hash
 * computed by file_digest.
 */
#include "grid_shard.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

#include "grid_fingerprint.hpp"
#include "ovira/program_dump.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::json_string_literal;

// parse_part_line checks for missing keys in this order and reports the first one absent.
constexpr std::array<std::string_view, 4> kPartKeys{"shard", "base", "zones", "fingerprint"};

[[noreturn]] void fault(const std::string& what) {
  throw std::runtime_error(what);
}

// Only lowercase hex passes. A 32-digit hash written in uppercase is rejected.
bool is_hash(std::string_view text) {
  return text.size() == kHashDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// from_chars rejects signs and blanks, and overflow sets a non-zero errc. The end test rejects
// trailing text, so "12x" gives nullopt.
std::optional<std::size_t> whole_number(std::string_view text) {
  std::size_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "I/N" as two whole numbers.
std::optional<std::pair<std::size_t, std::size_t>> fraction(std::string_view text) {
  // Only the first slash splits the text. In "1/2/3" the count "2/3" is no whole number, so the
  // result is nullopt.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto i = whole_number(text.substr(0, slash));
  const auto n = whole_number(text.substr(slash + 1));
  if (!i || !n) return std::nullopt;
  return std::pair{*i, *n};
}

}  // namespace

// For "3/4" with base 1: 3 ≥ 1 and 3−1 = 2 < 4, giving Shard{2, 4, 1}. Testing i < b before
// subtracting avoids an unsigned wrap, so "0/4" with base 1 gives nullopt.
std::optional<Shard> parse_shard(const std::string& text, int base) {
  const auto parts = fraction(text);
  if (!parts || base < 0 || base > 1) return std::nullopt;
  const auto [i, n] = *parts;
  const auto b = static_cast<std::size_t>(base);
  if (n == 0 || i < b || i - b >= n) return std::nullopt;
  return Shard{i - b, n, base};
}

std::string shard_number(std::size_t index, int base) {
  return std::to_string(index + static_cast<std::size_t>(base));
}

std::string shard_text(const Shard& shard) {
  return shard_number(shard.index, shard.base) + "/" + std::to_string(shard.count);
}

void check_shard_count(const Shard& shard, std::size_t zones, const std::string& zones_file) {
  // A count equal to the zone count passes, giving each shard exactly one zone.
  if (shard.count <= zones) return;
  throw std::runtime_error("--shard " + shard_text(shard) + ": " + std::to_string(shard.count) +
                           " shards for the " + std::to_string(zones) + " zones of " + zones_file +
                           "; use at most one shard per zone");
}

// The checks run in a fixed order and the first failure throws. For example, shard 0, count 4,
// base 1 gives "shard 0/4 is outside 1..4".
PartIdentity stated_part(std::size_t shard, std::size_t count, std::size_t base, std::size_t zones,
                         const std::string& fingerprint) {
  if (base > 1) fault("base " + std::to_string(base) + " is neither 0 nor 1");
  if (count == 0) fault("shard count 0: no shards");
  const std::string numbered = std::to_string(shard) + "/" + std::to_string(count);
  if (shard < base || shard - base >= count) {
    fault("shard " + numbered + " is outside " + std::to_string(base) + ".." + std::to_string(count - 1 + base));
  }
  if (count > zones) {
    fault("shard " + numbered + ": " + std::to_string(count) + " shards for " + std::to_string(zones) +
          " zones; a grid has at most one shard per zone");
  }
  if (!is_hash(fingerprint)) {
    fault("fingerprint " + json_string_literal(fingerprint) + " is no " + std::to_string(kHashDigits) + " hex digits");
  }
  return {{shard - base, count, static_cast<int>(base)}, zones, fingerprint};
}

// Example: "# ovira-atdb grid part: shard=3/4 base=1 zones=10 fingerprint=<32 hex>". The shard is
// printed in its own base.
std::string part_line(const PartIdentity& part) {
  return std::string(kPartPrefix) + " shard=" + shard_text(part.shard) + " base=" + std::to_string(part.shard.base) +
         " zones=" + std::to_string(part.zones) + " fingerprint=" + part.fingerprint;
}

std::optional<PartIdentity> parse_part_line(const std::string& line) {
  if (line.rfind(kPartPrefix, 0) != 0) return std::nullopt;
  std::map<std::string_view, std::string> values;
  // Words apart by blanks only: any other byte belongs to a word and is named.
  std::istringstream words(line.substr(kPartPrefix.size()));
  // Splitting on single blanks yields empty words between runs of blanks, which are skipped. A tab
  // stays inside its word and makes it fail the key=value test.
  for (std::string word; std::getline(words, word, ' ');) {
    if (word.empty()) continue;
    const auto equals = word.find('=');
    if (equals == std::string::npos) fault(json_string_literal(word) + " is no key=value");
    const std::string key = word.substr(0, equals);
    const auto known = std::find(kPartKeys.begin(), kPartKeys.end(), key);
    if (known == kPartKeys.end()) fault("unknown key " + json_string_literal(key));
    // emplace leaves the first value in place and returns false for a repeated key.
    if (!values.emplace(*known, word.substr(equals + 1)).second) fault("key " + key + " given twice");
  }
  for (const auto key : kPartKeys) {
    if (!values.contains(key)) fault("no " + std::string(key) + "=");
  }
  // Every key is known to be present at this point, so values[key] reads without inserting.
  const auto number = [&values](std::string_view key) {
    const auto value = whole_number(values[key]);
    if (!value) fault(std::string(key) + " " + json_string_literal(values[key]) + " is no whole number");
    return *value;
  };
  const auto shard = fraction(values["shard"]);
  if (!shard) fault("shard " + json_string_literal(values["shard"]) + " is no I/N");
  const std::size_t base = number("base");
  const std::size_t zones = number("zones");
  return stated_part(shard->first, shard->second, base, zones, values["fingerprint"]);
}

// With a 32-digit hash, the prefix, hash and newline add up to exactly kChecksumLineBytes.
std::string checksum_line(const std::string& hash) {
  return std::string(kChecksumPrefix) + hash + "\n";
}

void check_part_checksum(const std::filesystem::path& path) {
  const FileDigest digest = file_digest(path, kChecksumLineBytes);
  const std::string_view tail = digest.tail;
  // std::min keeps substr in range when the tail is shorter than the prefix. The checks that
  // follow then reject such a tail.
  const std::string_view stated = tail.substr(std::min(tail.size(), kChecksumPrefix.size()), kHashDigits);
  if (tail.size() != kChecksumLineBytes || !tail.starts_with(kChecksumPrefix) || !is_hash(stated) ||
      tail.back() != '\n') {
    fault(path.string() + ": no part checksum line at its end: cut short, or not written by grid --shard");
  }
  // The line is well formed but names another hash, so the bytes before it changed after it was
  // written.
  if (stated != digest.hash) {
    fault(path.string() + ": damaged: its bytes give the checksum " + digest.hash + ", its checksum line " +
          std::string(stated));
  }
}

}  // namespace ovira_tool
