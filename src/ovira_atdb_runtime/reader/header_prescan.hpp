// Plain-I/O walk over the headers of a FITS file, run before cfitsio sees
// it: each extension header is checked by the refusals of header_guards.hpp,
// which keep cfitsio from aborting the whole process.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ovira_atdb_runtime {

// Follows the HDUs of the file and refuses, in any extension, a TTYPEn card
// (1 <= n <= TFIELDS) with an unquoted value of 70 bytes or more
// (cfitsio copies it into a 70-byte column name) and, in a binary table
// holding a tile-compressed image (ZIMAGE = T), an integer keyword of the
// image (ZBITPIX, ZNAXIS, ZNAXISn, ZTILEn, ZVALn, ZDITHER0, BLANK, ZBLANK)
// whose value cfitsio would abort on converting. Every other card, malformed
// or not, printable or not, is left to cfitsio, which reads it safely. Any
// extension may be parsed by cfitsio while it looks for a table by name, so
// every one is checked.
// Throws std::runtime_error
// "open atdb.fits: malformed FITS header card in HDU <n>: <keyword>". A
// header without END is checked up to the end of the file, as cfitsio parses
// it. When the layout cannot be followed further (unreadable file, truncated
// header, missing END, unusable size keywords) the walk stops without error;
// the reader then checks each header where cfitsio places it, with
// check_extension_header. Reads headers only; data is skipped.
void prescan_fits_headers(const std::filesystem::path& path);

// Checks the extension header that starts at byte `position` of the file as
// HDU `hdu`, as prescan_fits_headers checks each one. False when no
// extension header starts there.
bool check_extension_header(const std::filesystem::path& path, std::int64_t position, int hdu);

}  // namespace ovira_atdb_runtime
