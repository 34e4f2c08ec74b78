// A small database touching every payload shape, and the read-back check
// shared by the reader tests.
#pragma once

#include <filesystem>
#include <vector>

#include "support/atdb_fixture.hpp"

namespace ovira_reader_test {

// Element, ion with label, two levels, a line with mixed payloads, a record
// without any payload, and a record whose counts use the high 32 bits.
std::vector<ovira_test::FixtureRecord> sample_records();

// Opens the file and expects every header and payload to equal `records`
// as packed by the fixture (record numbers 1 to records.size()).
void expect_reads_back(const std::filesystem::path& path, const std::vector<ovira_test::FixtureRecord>& records);

}  // namespace ovira_reader_test
