// Move-only owner of a cfitsio file handle. The destructor closes the file
// and never throws.
#pragma once

#include <fitsio.h>

#include <utility>

namespace ovira_atdb_runtime {

class FitsFile {
 public:
  FitsFile() = default;
  explicit FitsFile(fitsfile* handle) noexcept : handle_(handle) {}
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

  fitsfile* get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // Closes the file (status ignored) and forgets the handle.
  void close() noexcept;

 private:
  fitsfile* handle_ = nullptr;
};

}  // namespace ovira_atdb_runtime
