// Move-only owner of an open cfitsio file, shared by the reader and the
// writer. The handle is kept opaque (cfitsio's fitsfile is an unnamed struct
// and cannot be declared without <fitsio.h>): only the .cpp files that call
// cfitsio turn it back into a fitsfile*. The destructor closes the file and
// never throws.
#pragma once

#include <utility>

namespace ovira_atdb_runtime {

class FitsFile {
 public:
  FitsFile() = default;
  // Takes ownership of an open cfitsio handle (a fitsfile*), or of nothing.
  explicit FitsFile(void* handle) noexcept : handle_(handle) {}
  FitsFile(FitsFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  FitsFile& operator=(FitsFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;
  ~FitsFile() { close(); }

  // The cfitsio handle (a fitsfile*), still owned by this object.
  void* handle() const noexcept { return handle_; }
  // Gives up ownership, for a close whose status the caller checks.
  void* release() noexcept { return std::exchange(handle_, nullptr); }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // Closes the file (status ignored) and forgets the handle.
  void close() noexcept;

 private:
  void* handle_ = nullptr;
};

}  // namespace ovira_atdb_runtime
