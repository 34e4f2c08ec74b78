#include "grid_shard.hpp"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace ovira_tool {
namespace {

constexpr std::string_view kPartPrefix = "# ovira-atdb grid part:";

std::optional<std::size_t> whole_number(std::string_view text) {
  std::size_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "I/N" as two whole numbers.
std::optional<std::pair<std::size_t, std::size_t>> fraction(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto i = whole_number(text.substr(0, slash));
  const auto n = whole_number(text.substr(slash + 1));
  if (!i || !n) return std::nullopt;
  return std::pair{*i, *n};
}

}  // namespace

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
  if (shard.count <= zones) return;
  throw std::runtime_error("--shard " + shard_text(shard) + ": " + std::to_string(shard.count) +
                           " shards for the " + std::to_string(zones) + " zones of " + zones_file +
                           "; use at most one shard per zone");
}

std::string part_line(const PartIdentity& part) {
  return std::string(kPartPrefix) + " shard=" + shard_text(part.shard) + " base=" + std::to_string(part.shard.base) +
         " zones=" + std::to_string(part.zones) + " fingerprint=" + part.fingerprint;
}

std::optional<PartIdentity> parse_part_line(const std::string& line) {
  if (line.rfind(kPartPrefix, 0) != 0) return std::nullopt;
  std::istringstream words(line.substr(kPartPrefix.size()));
  std::string shard;
  std::optional<std::size_t> base;
  PartIdentity part;
  bool zones = false;
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (key == "shard") shard = value;
    if (key == "base") base = whole_number(value);
    if (key == "fingerprint") part.fingerprint = value;
    if (key == "zones") {
      const auto count = whole_number(value);
      if (!count) return std::nullopt;
      part.zones = *count;
      zones = true;
    }
  }
  if (!base || !zones || part.fingerprint.empty()) return std::nullopt;
  const auto parsed = parse_shard(shard, static_cast<int>(*base));
  if (!parsed || parsed->count > part.zones) return std::nullopt;
  part.shard = *parsed;
  return part;
}

}  // namespace ovira_tool
