// Plain-I/O walk over the headers of a FITS file, run before cfitsio sees
// it: cfitsio 4.2 aborts the whole process (fortified buffer overflow) on
// some malformed header cards, so those are rejected here first.
#pragma once

#include <filesystem>
#include <string_view>

namespace ovira_atdb_runtime {

// Checks every header card of every HDU it can follow: each byte printable
// ASCII, and each value field a well-formed FITS value (string, logical,
// integer, real, complex or undefined). Throws std::runtime_error
// "open atdb.fits: malformed FITS header card in HDU <n>: <keyword>" on the
// first bad card. When the layout cannot be followed (unreadable file,
// truncated header, missing END, unusable size keywords) the walk stops
// without error and leaves the report to cfitsio. Reads headers only; data
// is skipped.
void prescan_fits_headers(const std::filesystem::path& path);

// True when `value` (a card's value text, blanks around allowed) is a FITS
// integer literal: optional sign, then decimal digits.
bool is_fits_integer_literal(std::string_view value);

}  // namespace ovira_atdb_runtime
