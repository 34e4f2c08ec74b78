/*
 * Computes the content hashes and the fingerprint that identify a grid's inputs. ContentHash
 * streams bytes into an XXH3 128-bit state held behind an opaque State. file_digest reads a file
 * in 1 MiB blocks with pread, hashes everything before the last `tail` bytes and returns those
 * last bytes as text. grid_identity hashes the database, the bridge library (located with dladdr)
 * and the solver library. It then folds those hashes, the zones and parameters hashes and the two
 * versions into one fingerprint, in a fixed order.
 */
#include "grid_fingerprint.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "about.hpp"
#include "ovira/final_recompute.h"
#include "ovira/input_file.hpp"

namespace ovira_tool {

// The custom deleter frees the XXH3 state through XXH3_freeState, so the streaming state is
// released when the owning ContentHash is destroyed.
struct ContentHash::State {
  struct Free {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, Free> xxh3{XXH3_createState()};
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) {
  // XXH3_createState returns null when allocation fails, and the state must be reset before any
  // update, so both checks happen before the object is usable.
  if (!state_->xxh3 || XXH3_128bits_reset(state_->xxh3.get()) == XXH_ERROR) {
    throw std::runtime_error("cannot start a hash");
  }
}

ContentHash::~ContentHash() = default;

void ContentHash::add(const void* bytes, std::size_t size) {
  (void)XXH3_128bits_update(state_->xxh3.get(), bytes, size);
}

std::string ContentHash::hex() const {
  // Taking the XXH3 digest does not change the streaming state, which is why hex can be const and
  // further add calls stay possible afterwards.
  const XXH128_hash_t hash = XXH3_128bits_digest(state_->xxh3.get());
  char text[33];
  // The high then the low 64 bits each print as 16 zero-padded hex digits, so the 32 characters
  // plus the NUL fill text[33] exactly.
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

FileDigest file_digest(const std::filesystem::path& path, std::size_t tail) {
  const auto failure = [&path](const std::string& reason) {
    return std::runtime_error("cannot read " + path.string() + ": " + reason);
  };
  const ovira_atdb_runtime::InputFile file = [&] {
    try {
      return ovira_atdb_runtime::InputFile(path);
    } catch (const ovira_atdb_runtime::InputFileError& e) {
      throw failure(e.what());
    }
  }();
  const auto size = static_cast<std::uint64_t>(file.size());
  // The boundary comes from the size at open time. With a size of 100 and a tail of 30, hashed is
  // 70; with a tail of 200, min caps it at 100 and hashed is 0, so the whole file becomes tail.
  const std::uint64_t hashed = size - std::min<std::uint64_t>(size, tail);
  ContentHash hash;
  FileDigest digest;
  std::vector<char> block(std::size_t{1} << 20);
  for (std::uint64_t at = 0;;) {
    const ssize_t got = ::pread(file.descriptor(), block.data(), block.size(), static_cast<off_t>(at));
    // An interrupted read retries at the same offset, because `at` only advances after a
    // successful read.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw failure(std::strerror(errno));
    if (got == 0) break;
    const auto end = at + static_cast<std::uint64_t>(got);
    // The clamp gives the part of this block that lies before `hashed`. With hashed 70 and a block
    // covering [0, 100), split is 70 and 30 bytes go to the tail; for a later block [100, 200),
    // split is 0.
    const auto split = static_cast<std::size_t>(std::clamp(hashed, at, end) - at);
    hash.add(block.data(), split);
    digest.tail.append(block.data() + split, static_cast<std::size_t>(got) - split);
    // A file that grows while it is read keeps only its last `tail` bytes.
    if (digest.tail.size() > tail) digest.tail.erase(0, digest.tail.size() - tail);
    at = end;
  }
  digest.hash = hash.hex();
  return digest;
}

std::string file_content_hash(const std::filesystem::path& path) {
  return file_digest(path, 0).hash;
}

std::string bridge_library_path() {
  Dl_info info{};
  const auto entry = reinterpret_cast<void*>(&ovira_final_recompute_run_v1);
  // dladdr returns 0 when the address belongs to no mapped object, and dli_fname may be null, so
  // both cases give an empty path.
  if (dladdr(entry, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  // If canonicalisation fails, the error code is set instead of an exception being thrown, and the
  // loader's own file name is returned unchanged.
  const auto canonical = std::filesystem::weakly_canonical(info.dli_fname, error);
  return error ? std::string(info.dli_fname) : canonical.string();
}

GridIdentity grid_identity(const std::filesystem::path& zones, const std::filesystem::path& params,
                           const std::string& atdb) {
  GridIdentity identity;
  identity.database = atdb;
  identity.database_hash = file_content_hash(atdb);
  identity.library = bridge_library_path();
  // A missing library leaves its hash empty, and that empty hash still enters the fingerprint as a
  // lone NUL.
  if (!identity.library.empty()) identity.library_hash = file_content_hash(identity.library);
  identity.solver_library = loaded_solver_library().path;
  if (!identity.solver_library.empty()) identity.solver_library_hash = file_content_hash(identity.solver_library);
  ContentHash hash;
  // The facts are hashed in this fixed order, so reordering them or adding a fact changes every
  // fingerprint and makes parts from before and after the change impossible to join.
  for (const std::string& fact :
       {file_content_hash(zones), file_content_hash(params), identity.database_hash, identity.library_hash,
        identity.solver_library_hash, std::string(OVIRA_PACKAGE_VERSION),
        std::to_string(ovira_final_recompute_bridge_abi_version())}) {
    hash.add(fact.c_str(), fact.size() + 1);  // with its NUL, so that neighbours cannot trade bytes
  }
  identity.fingerprint = hash.hex();
  return identity;
}

}  // namespace ovira_tool
