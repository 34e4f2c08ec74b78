/* A plain C host built with the flags pkg-config gives: one fixed-state run
 * of the database named on the command line, with the abundances of the
 * bundled example. Prints the status text and the population count; exits
 * with the run's status. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ovira/final_recompute.h"

enum { kPoints = 200, kWorkspace = 1 << 16, kLeveltemp = 8192, kPopulations = 1 << 16, kSourceCapacity = 4096 };

static double* zeros(size_t count) {
  double* values = calloc(count, sizeof *values);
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
  input.zone_state[0] = 2.0e4; /* K */
  input.zone_state[1] = 1.0;
  input.zone_state[2] = 1.0e4; /* cm^-3 */
  input.vturbi_value = 1.0;
  input.abundances = abundances;
  input.abundance_count = sizeof abundances / sizeof abundances[0];
  input.radiation_arrays[0] = energy;
  input.radiation_arrays[1] = flux;
  input.radiation_arrays[2] = emission;
  input.radiation_point_count = kPoints;
  for (int k = 0; k < 4; ++k) input.global_level_workspaces[k] = buffers[held++] = zeros(kWorkspace);
  input.leveltemp_energy_workspace = buffers[held++] = zeros(kLeveltemp);
  input.leveltemp_energy_capacity = kLeveltemp;
  output.populations = buffers[held++] = zeros(kPopulations);
  output.population_capacity = kPopulations;
  for (unsigned k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    output.source_outputs[k].data = buffers[held++] = zeros(kSourceCapacity);
    output.source_outputs[k].capacity = kSourceCapacity;
  }
  output.continuum_diagnostics = buffers[held++] = zeros(kPoints);
  output.continuum_diagnostic_capacity = kPoints;

  char error[1024];
  const int status = ovira_final_recompute_run_v1(&input, &output, error, sizeof error);
  printf("status %d: %s\n", status, output.message);
  if (status == 0) printf("populations %zu\n", output.population_count);

  while (held > 0) free(buffers[--held]);
  free(energy);
  free(flux);
  free(emission);
  return status;
}
