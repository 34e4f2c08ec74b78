// What an atdb.fits holds, without lowering it: how its four tables are
// stored and, per element present, its ions, levels, records by data type,
// lines and continua.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

struct OVIRA_API AtdbTableSurvey {
  std::string name;  // "POINTERS", "REALS", "INTEGERS", "CHARS"
  int hdu = 0;       // absolute HDU number, the primary HDU being 1
  std::int64_t rows = 0;
  int type_code = 0;  // cfitsio column type code, negative for a variable-length column
  std::int64_t repeat = 0;
  std::int64_t width = 0;
  bool variable_length = false;
  std::int64_t element_count = 0;  // length of the packed vector
};

// One ion block: the ion record and every record whose parent it is.
struct OVIRA_API AtdbIonSurvey {
  int tag = 0;                    // the ion record's first integer: charge + 1
  std::string label;              // the ion record's characters, trimmed
  std::int64_t first_record = 0;  // the ion record
  std::int64_t last_record = 0;   // the highest record of the block
};

struct OVIRA_API AtdbElementSurvey {
  int z = 0;
  int ions = 0;
  int levels = 0;            // level records (rate type 13) of its ions
  std::int64_t records = 0;  // records of its ion blocks, ion records included
  std::map<int, std::int64_t> records_by_data_type;
  int lines = 0;
  int continua = 0;
  // Data types outside the lowering's active set met on the element's rate
  // chains: lowering the element fails on them. Ascending.
  std::vector<int> unsupported_data_types;
  std::vector<AtdbIonSurvey> ion_blocks;  // in database order
};

struct OVIRA_API AtdbSurvey {
  std::filesystem::path path;
  std::vector<AtdbTableSurvey> tables;  // in file order
  std::optional<std::int64_t> length_keyword;
  std::int64_t record_count = 0;
  int element_records = 0;
  std::vector<AtdbElementSurvey> elements;  // ascending Z; only elements with ions
};

// Opens and decodes the database as the lowering does (same failures and
// messages) and builds its pointer table.
OVIRA_API AtdbSurvey survey_atdb(const std::filesystem::path& atdb);

}  // namespace ovira_atdb_runtime
