/* A plain C consumer built with the flags pkg-config gives. */
#include <stdio.h>

#include "ovira/final_recompute.h"

int main(void) {
  ovira_final_recompute_output_v1 output;
  if (ovira_final_recompute_output_init_v1(&output) != 0 || output.struct_size != 1032) return 1;
  printf("%u\n", ovira_final_recompute_bridge_abi_version());
  return 0;
}
