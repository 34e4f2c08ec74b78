// A fixture database written to a temporary directory, opened, with its
// pointer table built: the inputs of build_layout.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"

namespace layout_test {

inline std::filesystem::path written(const ovira_test::TempDir& dir,
                                     const std::vector<ovira_test::FixtureRecord>& records) {
  const auto path = dir.file("atdb.fits");
  ovira_test::write_atdb(path, records);
  return path;
}

inline ovira_atdb_runtime::AtdbReader& opened(ovira_atdb_runtime::AtdbReader& reader) {
  reader.open();
  return reader;
}

struct OpenedAtdb {
  explicit OpenedAtdb(const std::vector<ovira_test::FixtureRecord>& records)
      : reader(written(dir, records)), derived(ovira_atdb_runtime::build_pointers(opened(reader))) {}

  ovira_test::TempDir dir;
  ovira_atdb_runtime::AtdbReader reader;
  ovira_atdb_runtime::Derived derived;
};

// The message of the runtime error `action` throws, or "no failure".
template <typename Action>
std::string failure_text(Action&& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace layout_test
