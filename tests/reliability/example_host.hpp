// A host of the bundled example database (or any database with the same
// elements): records initialised, buffers owned, abundances of the example
// parameters file. Runs go through the exported run entry; the outcome of a
// run is kept as plain bytes so that two runs compare bit for bit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"

namespace ovira_test {

// Status, status text, every result field of the output record and every
// host buffer the run may write, as raw bytes.
struct RunOutcome {
  int status = -1;
  std::string message;
  std::string bytes;
  bool operator==(const RunOutcome&) const = default;
};

std::string example_atdb_path();

class ExampleHost {
 public:
  ExampleHost(std::string atdb_path, double temperature_k);
  ExampleHost(const ExampleHost&) = delete;
  ExampleHost& operator=(const ExampleHost&) = delete;

  // One run with freshly reset buffers; the same host may run again.
  RunOutcome run();

  // Abundance 1 for each of the 30 elements, so the whole database lowers.
  void activate_all_elements();

  ovira_final_recompute_input_v1 input{};
  ovira_final_recompute_output_v1 output{};

 private:
  void reset_buffers();

  std::string path_;
  std::vector<double> abundances_;
  std::vector<double> energy_, flux_, emission_;
  std::array<std::vector<double>, 4> workspaces_;
  std::vector<double> leveltemp_;
  std::vector<double> populations_;
  std::array<std::vector<double>, OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS> sources_;
  std::vector<double> continuum_;
};

}  // namespace ovira_test
