// Where in a database a failed lowering went wrong, told in database terms
// for the failure line: the library's messages name a record at most.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace ovira_tool {

// The failure line of a lowering that failed with `message`: "Fe XVII: "
// when the first active element that fails alone with the same message is
// Fe and the message names a record of its ion block with tag 17, "Fe: "
// when it names no record of the element, then the message and the
// level_failure_detail of that element. The message alone when the
// database cannot be surveyed (the failure is the file's) or no element
// fails alone with it. Lowers each active element on its own: call it only
// after a failure.
std::string explain_lowering_failure(const std::filesystem::path& atdb, const std::map<int, double>& abundances,
                                     const std::string& message);

// For the library's failure on an ion's level table, whose message names
// no level: " (H I level 2 "2p", record 5: energy nan)" or " (H I level 3:
// no level record)", the first level of element z that is missing or has an
// energy that is not finite, read from the database's tables. "" for any
// other message, or when no such level is found.
std::string level_failure_detail(const std::filesystem::path& atdb, int z, const std::string& message);

}  // namespace ovira_tool
