// The refusals that keep cfitsio 4.2 from aborting the whole process
// (fortified buffer overflow, SIGFPE) on header cards it parses while
// opening a file and moving between HDUs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovira_atdb_runtime {

// What the refusals need from one extension header, noted card by card.
class HeaderGuard {
 public:
  // Notes one card; `first` for the header's first card (XTENSION).
  void note(std::string_view card, bool first);

  // Refuses, in any extension, a TTYPEn card (1 <= n <= TFIELDS) with an
  // unquoted value of 70 bytes or more (cfitsio copies it into a 70-byte
  // column name) and, in a binary table holding a tile-compressed image
  // (ZIMAGE = T), an integer keyword of the image (ZBITPIX, ZNAXIS, ZNAXISn,
  // ZTILEn, ZVALn, ZDITHER0, BLANK, ZBLANK) whose value cfitsio would abort
  // on converting, or a zero it would divide by. Throws std::runtime_error
  // "open atdb.fits: malformed FITS header card in HDU <hdu>: <keyword>".
  void refuse_aborting_cards(int hdu) const;

 private:
  // A TTYPEn card of a table whose unquoted value cfitsio copies into its
  // 70-byte column-name field.
  struct UnquotedColumnName {
    long column = 0;
    std::string keyword;
  };

  void refuse_crashing_compressed_image(int hdu) const;

  std::string xtension_;  // value field of the first card
  // Every TFIELDS value field: cfitsio takes the one on the eighth card,
  // which the scan does not single out.
  std::vector<std::string> tfields_;
  std::optional<bool> compressed_image_;  // first ZIMAGE card
  std::vector<UnquotedColumnName> long_column_names_;
  // Compressed-image integer cards and ZCMPTYPE, every occurrence in order.
  std::vector<std::pair<std::string, std::string>> compressed_cards_;
};

}  // namespace ovira_atdb_runtime
