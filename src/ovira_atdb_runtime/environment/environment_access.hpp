// The process environment as the library reads and writes it. A run sets
// two variables for the solver library while other threads may be lowering
// databases that read theirs; getenv racing with setenv can read a freed
// environment array. Every read and write of the library goes through here,
// under one process-wide mutex held only for the C library call. A host that
// changes the environment from another thread still races with all of them.
#pragma once

#include <optional>
#include <string>

namespace ovira_atdb_runtime {

// The variable's value; nothing when it is not set.
std::optional<std::string> read_environment(const std::string& name);
void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

}  // namespace ovira_atdb_runtime
