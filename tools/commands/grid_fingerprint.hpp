// What a grid's results depend on, and the fingerprint that names the grid:
// the contents of the zones file, the database, the parameters file, the
// bridge library and the solver library this process loaded, with the
// package and ABI versions. Parts of a sharded grid carry the fingerprint,
// so that parts of different grids are never joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ovira_tool {

// XXH3 128-bit hash of bytes given piece by piece, as 32 hex digits: the one
// content hash of the grid's files.
class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
  void add(const void* bytes, std::size_t size);
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file's bytes but its last `tail` ones as a ContentHash, and those last
// bytes (a file shorter than `tail` is all tail).
struct FileDigest {
  std::string hash;
  std::string tail;
};

// Reads a regular file once, in blocks; a FIFO, device or directory is
// refused without waiting on it. Throws
// std::runtime_error("cannot read <path>: <reason>").
FileDigest file_digest(const std::filesystem::path& path, std::size_t tail);

// The ContentHash of a file's bytes, as file_digest.
std::string file_content_hash(const std::filesystem::path& path);

// The file the dynamic loader mapped the bridge library from; empty when
// the loader does not know it.
std::string bridge_library_path();

struct GridIdentity {
  std::string database;               // as the run names it
  std::string database_hash;
  std::string library;                // bridge library path
  std::string library_hash;
  std::string solver_library;
  std::string solver_library_hash;
  std::string fingerprint;            // over the hashes above, the zones and parameters files and the versions
};

GridIdentity grid_identity(const std::filesystem::path& zones, const std::filesystem::path& params,
                           const std::string& atdb);

}  // namespace ovira_tool
