/*
 * Opens an existing FITS file with cfitsio for one query or edit, each call reopening the file on
 * its own and moving to an absolute, 1-based HDU through open_at_hdu. Every cfitsio status is
 * passed to fits_check with a step name. Functions that modify the file release the handle from
 * FitsFile and close it explicitly, so a failure while closing and flushing is checked too.
 */
#include "fits_file_edits.hpp"

#include <fitsio.h>

#include <vector>

#include "fits/fits_check.hpp"
#include "fits/fits_file.hpp"

namespace ovira_atdb_writer {

namespace {

using ovira_atdb_runtime::fits_check;
using ovira_atdb_runtime::FitsFile;

FitsFile open_at_hdu(const std::filesystem::path& path, int mode, int hdu) {
  fitsfile* handle = nullptr;
  int status = 0;
  fits_open_diskfile(&handle, path.c_str(), mode, &status);
  // The handle goes into file before any check, so it is already held when a check leaves the
  // function.
  FitsFile file(status == 0 ? handle : nullptr);
  fits_check(status, "atdb writer: open " + path.string());
  fits_movabs_hdu(handle, hdu, nullptr, &status);
  fits_check(status, "atdb writer: move to HDU " + std::to_string(hdu));
  return file;
}

}  // namespace

std::int64_t hdu_data_offset(const std::filesystem::path& path, int hdu) {
  FitsFile file = open_at_hdu(path, READONLY, hdu);
  LONGLONG header_start = 0;
  LONGLONG data_start = 0;
  LONGLONG data_end = 0;
  int status = 0;
  // Only data_start is returned; the header start and data end are read and ignored.
  fits_get_hduaddrll(static_cast<fitsfile*>(file.handle()), &header_start, &data_start, &data_end, &status);
  fits_check(status, "atdb writer: HDU address");
  return data_start;
}

void append_header_cards(const std::filesystem::path& path, int hdu, const std::vector<std::string>& cards) {
  FitsFile file = open_at_hdu(path, READWRITE, hdu);
  int status = 0;
  for (const std::string& card : cards) {
    fits_write_record(static_cast<fitsfile*>(file.handle()), card.c_str(), &status);
    fits_check(status, "atdb writer: write header card");
  }
  // Buffered cards reach the disk on close, so its status is checked separately.
  fits_close_file(static_cast<fitsfile*>(file.release()), &status);
  fits_check(status, "atdb writer: close file");
}

void append_double_column(const std::filesystem::path& path, int hdu, const std::string& name,
                          const std::vector<double>& values) {
  FitsFile file = open_at_hdu(path, READWRITE, hdu);
  fitsfile* handle = static_cast<fitsfile*>(file.handle());
  int status = 0;
  int columns = 0;
  fits_get_num_cols(handle, &columns, &status);
  // cfitsio takes non-const char pointers here, hence the mutable copies of name and format.
  std::string type_name = name;
  std::string format = "1D";
  // columns + 1 places the new column after the last one, e.g. column 4 in a three-column table.
  fits_insert_col(handle, columns + 1, type_name.data(), format.data(), &status);
  std::vector<double> written = values;
  if (!written.empty())
    fits_write_col(handle, TDOUBLE, columns + 1, 1, 1, static_cast<LONGLONG>(written.size()), written.data(), &status);
  // cfitsio calls do nothing once status is nonzero, so one check covers both insert and write.
  fits_check(status, "atdb writer: append column");
  fits_close_file(static_cast<fitsfile*>(file.release()), &status);
  fits_check(status, "atdb writer: close file");
}

void append_compressed_image(const std::filesystem::path& path) {
  FitsFile file = open_at_hdu(path, READWRITE, 1);
  fitsfile* handle = static_cast<fitsfile*>(file.handle());
  int status = 0;
  // The compression type must be set before fits_create_img so the new image is stored as a
  // compressed table.
  fits_set_compression_type(handle, RICE_1, &status);
  long axes[2] = {8, 8};
  fits_create_img(handle, SHORT_IMG, 2, axes, &status);
  // 64 pixels fill the 8 x 8 image, each with the value 3.
  std::vector<short> pixels(64, 3);
  fits_write_img(handle, TSHORT, 1, 64, pixels.data(), &status);
  fits_check(status, "atdb writer: write compressed image");
  fits_close_file(static_cast<fitsfile*>(file.release()), &status);
  fits_check(status, "atdb writer: close file");
}

}  // namespace ovira_atdb_writer
