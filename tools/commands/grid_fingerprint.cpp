#include "grid_fingerprint.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "about.hpp"
#include "file_descriptor.hpp"
#include "ovira/final_recompute.h"

namespace ovira_tool {
namespace {

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, StateDeleter>;

HashState new_state() {
  HashState state(XXH3_createState());
  if (!state || XXH3_128bits_reset(state.get()) == XXH_ERROR) throw std::runtime_error("cannot start a hash");
  return state;
}

std::string hex_of(const XXH3_state_t& state) {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state);
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

void add_text(XXH3_state_t& state, const std::string& text) {
  // Each text ends in a NUL so that neighbours cannot trade bytes.
  (void)XXH3_128bits_update(&state, text.c_str(), text.size() + 1);
}

}  // namespace

std::string file_content_hash(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  HashState state = new_state();
  std::vector<char> block(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    if (got == 0) break;
    (void)XXH3_128bits_update(state.get(), block.data(), static_cast<std::size_t>(got));
  }
  return hex_of(*state);
}

std::string bridge_library_path() {
  Dl_info info{};
  const auto entry = reinterpret_cast<void*>(&ovira_final_recompute_run_v1);
  if (dladdr(entry, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(info.dli_fname, error);
  return error ? std::string(info.dli_fname) : canonical.string();
}

GridIdentity grid_identity(const std::filesystem::path& zones, const std::filesystem::path& params,
                           const std::string& atdb) {
  GridIdentity identity;
  identity.database = atdb;
  identity.database_hash = file_content_hash(atdb);
  identity.library = bridge_library_path();
  if (!identity.library.empty()) identity.library_hash = file_content_hash(identity.library);
  identity.solver_library = loaded_solver_library().path;
  if (!identity.solver_library.empty()) identity.solver_library_hash = file_content_hash(identity.solver_library);
  HashState state = new_state();
  for (const std::string& fact :
       {file_content_hash(zones), file_content_hash(params), identity.database_hash, identity.library_hash,
        identity.solver_library_hash, std::string(OVIRA_PACKAGE_VERSION),
        std::to_string(ovira_final_recompute_bridge_abi_version())}) {
    add_text(*state, fact);
  }
  identity.fingerprint = hex_of(*state);
  return identity;
}

}  // namespace ovira_tool
