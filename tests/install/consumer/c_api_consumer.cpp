// A C++17 host of the C interface alone: the target it links keeps the
// host's own standard.
#if __cplusplus != 201703L
#error "the C interface target changed this host's C++ standard"
#endif

#include <cstdio>

#include "ovira/final_recompute.h"
#include "ovira/program_contents.h"

int main() {
  if (ovira_final_recompute_bridge_abi_version() != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) return 1;
  uint64_t length = 0;
  char error[256] = {};
  if (ovira_final_recompute_read_parameters_v1("/nonexistent-ovira-consumer/params.json", nullptr, 0, &length, error,
                                               sizeof error) != 1) {
    return 2;
  }
  std::printf("%s\n", ovira_final_recompute_bridge_backend_name());
  return 0;
}
