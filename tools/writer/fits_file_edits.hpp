// Edits of an existing FITS file for tests that damage or extend a written
// database at a known place, without their own cfitsio calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovira_atdb_writer {

// Byte offset in the file of the data unit of HDU `hdu` (1-based, absolute):
// for a binary table, its first row.
std::int64_t hdu_data_offset(const std::filesystem::path& path, int hdu);

// Appends header cards, each written as given (padded to 80 characters), to
// the header of HDU `hdu`.
void append_header_cards(const std::filesystem::path& path, int hdu, const std::vector<std::string>& cards);

// Appends a column of doubles (TFORM "1D") named `name` to the binary table
// of HDU `hdu`, one value per row; rows past `values` hold 0.
void append_double_column(const std::filesystem::path& path, int hdu, const std::string& name,
                          const std::vector<double>& values);

// Appends an 8 x 8 16-bit image HDU, tile-compressed (RICE_1), after the
// last HDU.
void append_compressed_image(const std::filesystem::path& path);

}  // namespace ovira_atdb_writer
