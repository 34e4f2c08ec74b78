/*
 * Builds an OpenedDatabase in steps that rely on member declaration order: dir exists before
 * written() puts the file in it, and path is set before the reader takes it; then open() runs and
 * the pointer table is derived.
 */
#include "support/opened_database.hpp"

namespace ovira_test {
namespace {

std::filesystem::path written(const TempDir& dir, const std::vector<FixtureRecord>& records) {
  const auto path = dir.file("atdb.fits");
  write_atdb(path, records);
  return path;
}

}  // namespace

// If dir were declared after path, written(dir, ...) would use a directory not yet constructed;
// the header's order dir, path, reader, derived is what makes this initializer list valid.
OpenedDatabase::OpenedDatabase(const std::vector<FixtureRecord>& records) : path(written(dir, records)), reader(path) {
  reader.open();
  derived = ovira_atdb_runtime::build_pointers(reader);
}

}  // namespace ovira_test
