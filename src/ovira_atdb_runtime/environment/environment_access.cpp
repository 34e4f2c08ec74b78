/*
 * Wraps getenv, setenv and unsetenv so that each call runs under one function-local static mutex,
 * created on first use, and no two of these calls overlap.
 */
#include "environment/environment_access.hpp"

#include <cstdlib>
#include <mutex>

namespace ovira_atdb_runtime {
namespace {

std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> read_environment(const std::string& name) {
  const std::lock_guard lock(environment_mutex());
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // The value is copied into a string while the lock is still held, since the pointer getenv
  // returns can be invalidated by a later setenv.
  return std::string(value);
}

void set_environment(const std::string& name, const std::string& value) {
  const std::lock_guard lock(environment_mutex());
  (void)::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment(const std::string& name) {
  const std::lock_guard lock(environment_mutex());
  (void)::unsetenv(name.c_str());
}

}  // namespace ovira_atdb_runtime
