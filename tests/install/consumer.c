/* A plain C host built with the flags pkg-config gives: one fixed-state run
 * of the database named on the command line, with the abundances of the
 * bundled example and every buffer sized from the program's own counts.
 * Prints the status text and the population count, names every source
 * output that was cut; exits with the run's status. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ovira/final_recompute.h"

enum { kPoints = 200 };

static double* zeros(uint64_t count) {
  double* values = calloc(count > 0 ? count : 1, sizeof *values);
  if (values == NULL) {
    perror("calloc");
    exit(2);
  }
  return values;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ATDB_FITS\n", argv[0]);
    return 2;
  }
  if (ovira_final_recompute_bridge_abi_version() != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) return 2;

  double abundances[26] = {0};
  abundances[0] = 1.0;     /* H */
  abundances[1] = 0.1;     /* He */
  abundances[5] = 3.7e-4;  /* C */
  abundances[7] = 6.8e-4;  /* O */
  abundances[25] = 2.5e-5; /* Fe */
  double* energy = zeros(kPoints);
  double* flux = zeros(kPoints);
  double* emission = zeros(kPoints);
  for (int k = 0; k < kPoints; ++k) {
    energy[k] = 0.1 * exp(log(2.0e5) * k / (kPoints - 1));
    flux[k] = 1.0e10 / energy[k];
  }
  double* buffers[4 + 1 + 1 + OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS + 1];
  size_t held = 0;

  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_output_v1 output;
  ovira_final_recompute_input_init_v1(&input);
  ovira_final_recompute_output_init_v1(&output);
  input.atdb_path = argv[1];
  input.abundances = abundances;
  input.abundance_count = sizeof abundances / sizeof abundances[0];

  /* Every buffer length from the program prepared for this database and
   * these abundances. */
  char error[1024];
  ovira_final_recompute_program_v1* program = NULL;
  if (ovira_final_recompute_prepare_v1(&input, &program, error, sizeof error) != 0) {
    printf("status 1: %s\n", error);
    return 1;
  }
  ovira_final_recompute_program_sizes_v1 sizes;
  ovira_final_recompute_program_sizes_init_v1(&sizes);
  ovira_final_recompute_program_get_sizes_v1(program, &sizes);
  ovira_final_recompute_release_v1(program);
  const uint64_t leveltemp = sizes.leveltemp_level_count > OVIRA_FINAL_RECOMPUTE_LEVELTEMP_MIN
                                 ? sizes.leveltemp_level_count
                                 : OVIRA_FINAL_RECOMPUTE_LEVELTEMP_MIN;
  const uint64_t diagnostics = sizes.continuum_count > kPoints ? sizes.continuum_count : kPoints;

  input.zone_state[0] = 2.0e4; /* K */
  input.zone_state[1] = 1.0;
  input.zone_state[2] = 1.0e4; /* cm^-3 */
  input.vturbi_value = 1.0;
  input.radiation_arrays[0] = energy;
  input.radiation_arrays[1] = flux;
  input.radiation_arrays[2] = emission;
  input.radiation_point_count = kPoints;
  for (int k = 0; k < 4; ++k)
    input.global_level_workspaces[k] = buffers[held++] = zeros(sizes.global_level_workspace_size);
  input.leveltemp_energy_workspace = buffers[held++] = zeros(leveltemp);
  input.leveltemp_energy_capacity = leveltemp;
  output.populations = buffers[held++] = zeros(sizes.population_capacity);
  output.population_capacity = sizes.population_capacity;
  for (unsigned k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    output.source_outputs[k].data = buffers[held++] = zeros(sizes.source_output_capacity);
    output.source_outputs[k].capacity = sizes.source_output_capacity;
  }
  output.continuum_diagnostics = buffers[held++] = zeros(diagnostics);
  output.continuum_diagnostic_capacity = diagnostics;

  const int status = ovira_final_recompute_run_v1(&input, &output, error, sizeof error);
  printf("status %d: %s\n", status, output.message);
  if (status == 0) printf("populations %zu\n", (size_t)output.population_count);
  /* The status says nothing of this: a count at its buffer's capacity is a
   * cut output. */
  for (unsigned k = 0; status == 0 && k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    if (output.source_outputs[k].count == output.source_outputs[k].capacity) printf("source_outputs[%u] cut\n", k);
  }

  while (held > 0) free(buffers[--held]);
  free(energy);
  free(flux);
  free(emission);
  return status;
}
