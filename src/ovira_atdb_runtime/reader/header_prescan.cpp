/*
 * Walks a FITS file's HDU headers with plain I/O before cfitsio opens it, so that HeaderGuard can
 * refuse cards that would abort cfitsio. prescan_fits_headers starts at offset 0, checks each
 * header's first card, and scans its cards into a Header holding the first occurrence of each size
 * keyword and the guard's notes. It runs the guard on every extension but not on the primary, then
 * skips the padded data unit to reach the next header. The walk returns silently at anything it
 * cannot follow (no END, bad size keywords, an unexpected first card, less than a block left),
 * leaving those cases to cfitsio. check_extension_header guards one extension at a given offset.
 */
#include "reader/header_prescan.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "reader/header_cards.hpp"
#include "reader/header_guards.hpp"

namespace ovira_atdb_runtime {

namespace {

using fits_header::kBlock;
using fits_header::kValueStart;
using fits_header::strip_blanks;

// One header as the walk needs it: whether it ends, its size keywords, and
// what the guards note.
struct Header {
  bool complete = false;                                        // END found
  std::map<std::string, std::string, std::less<>> size_fields;  // first occurrence only
  HeaderGuard guard;
};

bool is_size_keyword(std::string_view keyword) {
  return keyword == "BITPIX" || keyword == "PCOUNT" || keyword == "GCOUNT" ||
         keyword.substr(0, 5) == "NAXIS";
}

Header scan_header(std::ifstream& in) {
  Header header;
  header.complete = fits_header::scan_header_cards(in, [&](std::string_view card, bool first) {
    header.guard.note(card, first);
    const std::string_view keyword = strip_blanks(card.substr(0, 8));
    // Only cards with '=' at byte 9 count; the keyword is trimmed, and "NAXIS" also matches
    // NAXIS1, NAXIS2 and so on.
    if (card[8] == '=' && is_size_keyword(keyword)) {
      header.size_fields.try_emplace(std::string(keyword), std::string(card.substr(kValueStart)));
    }
  });
  return header;
}

std::optional<std::int64_t> size_key(const Header& header, const std::string& name) {
  const auto found = header.size_fields.find(name);
  if (found == header.size_fields.end()) {
    return std::nullopt;
  }
  return fits_header::parse_size_value(found->second);
}

// Bytes of the data unit, padded to whole blocks; nothing when the size
// keywords are missing, out of range or overflow.
std::optional<std::int64_t> padded_data_size(const Header& header, bool primary) {
  const auto bitpix = size_key(header, "BITPIX");
  const auto naxis = size_key(header, "NAXIS");
  // NAXIS must be in 0..999.
  if (!bitpix || !naxis || *naxis < 0 || *naxis > 999) {
    return std::nullopt;
  }
  if (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 && *bitpix != -64) {
    return std::nullopt;
  }
  // No axes means no data unit, whatever PCOUNT and GCOUNT say.
  if (*naxis == 0) {
    return 0;
  }
  std::int64_t elements = 1;
  for (std::int64_t axis = 1; axis <= *naxis; ++axis) {
    const auto length = size_key(header, "NAXIS" + std::to_string(axis));
    if (!length || *length < 0) {
      return std::nullopt;
    }
    // Random groups: NAXIS1 = 0 in the primary header is not an axis.
    if (primary && axis == 1 && *length == 0 && *naxis > 1) {
      continue;
    }
    if (__builtin_mul_overflow(elements, *length, &elements)) {
      return std::nullopt;
    }
  }
  // An absent PCOUNT means 0 and an absent GCOUNT means 1; a present but unparseable one becomes
  // -1 and is refused below.
  const std::int64_t pcount = header.size_fields.count("PCOUNT") != 0 ? size_key(header, "PCOUNT").value_or(-1) : 0;
  const std::int64_t gcount = header.size_fields.count("GCOUNT") != 0 ? size_key(header, "GCOUNT").value_or(-1) : 1;
  if (pcount < 0 || gcount < 0) {
    return std::nullopt;
  }
  std::int64_t bytes = 0;
  // (elements + PCOUNT) * GCOUNT * |BITPIX|/8, rounded up to a block: for BITPIX 8, NAXIS1 100,
  // NAXIS2 10, this gives 1000 bytes, plus 2879 is 3879, which rounds down to 2880.
  if (__builtin_add_overflow(elements, pcount, &bytes) || __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, (*bitpix < 0 ? -*bitpix : *bitpix) / 8, &bytes) ||
      __builtin_add_overflow(bytes, kBlock - 1, &bytes)) {
    return std::nullopt;
  }
  return bytes / kBlock * kBlock;
}

// First card of an HDU header: SIMPLE for the primary, XTENSION after it.
bool starts_header(std::ifstream& in, std::int64_t position, bool primary) {
  char start[9] = {};
  in.seekg(position);
  if (!in.read(start, 9)) {
    return false;
  }
  // Seeks back so the card scan starts at the header's first card.
  in.seekg(position);
  return std::string_view(start, 9) == (primary ? "SIMPLE  =" : "XTENSION=");
}

}  // namespace

bool check_extension_header(const std::filesystem::path& path, std::int64_t position, int hdu) {
  std::ifstream in(path, std::ios::binary);
  char start[9] = {};
  if (!in || position < 0 || !in.seekg(position) || !in.read(start, 9)) {
    return false;
  }
  // cfitsio reads the keyword up to a blank or '='.
  if (std::string_view(start, 8) != "XTENSION" || (start[8] != ' ' && start[8] != '=')) {
    return false;
  }
  in.seekg(position);
  // Throws if the guard refuses a card; otherwise the header counts as checked.
  scan_header(in).guard.refuse_aborting_cards(hdu);
  return true;
}

void prescan_fits_headers(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return;
  }
  in.seekg(0, std::ios::end);
  const std::int64_t file_size = in.tellg();
  if (file_size < 0) {
    return;
  }
  std::int64_t position = 0;
  // The loop continues only while at least one whole block remains from the current position.
  for (int hdu = 1; position + kBlock <= file_size; ++hdu) {
    if (!starts_header(in, position, hdu == 1)) {
      return;  // trailing bytes, or not FITS: cfitsio decides
    }
    const Header header = scan_header(in);
    // The primary header is walked for its size but is not guarded.
    if (hdu > 1) {
      header.guard.refuse_aborting_cards(hdu);
    }
    if (!header.complete) {
      return;
    }
    const auto data = padded_data_size(header, hdu == 1);
    // scan_header reads whole blocks, so after END the stream sits at the block boundary where the
    // data unit starts.
    const std::int64_t header_end = in.tellg();
    // An overflowing next position ends the walk.
    if (!data || header_end < 0 || __builtin_add_overflow(header_end, *data, &position)) {
      return;
    }
  }
}

}  // namespace ovira_atdb_runtime
