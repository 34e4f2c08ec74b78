// Where in a database a failed lowering went wrong, told in database terms
// for the failure line: the library's messages name a record at most.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace ovira_tool {

// "Fe XVII: " when the first active element that fails alone with the same
// message is Fe and the message names a record of its ion block with tag 17;
// "Fe: " when it names no record of the element; "" when the database
// cannot be surveyed (the failure is the file's) or no element fails alone
// with that message. Lowers each active element on its own: call it only
// after a failure.
std::string lowering_failure_place(const std::filesystem::path& atdb, const std::map<int, double>& abundances,
                                   const std::string& message);

}  // namespace ovira_tool
