// Transparent huge pages for the large buffers of one lowering. Such buffers
// are allocated once and filled front to back right away; where every 4 KiB
// page fault is costly (virtual machines), 2 MiB pages spare most of that
// cost. Advice only: where the kernel declines, nothing changes but speed.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovira_atdb_runtime {

// Advises the whole 2 MiB pages inside [data, data + bytes); buffers below
// two huge pages are left alone.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// reserve(n) with the new buffer advised before anything touches it.
template <typename T>
void reserve_huge(std::vector<T>& values, std::size_t n) {
  if (n <= values.capacity()) return;
  values.reserve(n);
  advise_huge_pages(values.data(), values.capacity() * sizeof(T));
}

// n value-initialised elements in an advised buffer.
template <typename T>
std::vector<T> zeroed_huge(std::size_t n) {
  std::vector<T> values;
  reserve_huge(values, n);
  values.resize(n);
  return values;
}

}  // namespace ovira_atdb_runtime
