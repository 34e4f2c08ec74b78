// An owning C++ handle of a prepared program of the C interface: the
// database lowered once for one abundance vector, run for many zones.
#pragma once

#include <errno.h>  // program_invocation_short_name

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/program_image.h"

namespace ovira_atdb_runtime {

// A prepared program owned by one object; moved, never copied. Runs are
// const: one object may serve many threads at once (see
// ovira_final_recompute_run_prepared_v1), but must outlive their runs.
class PreparedProgram {
 public:
  // Prepares the database and abundances of `input`; throws
  // std::runtime_error with the library's text when that fails.
  explicit PreparedProgram(const ovira_final_recompute_input_v1& input) {
    std::array<char, 1024> error{};
    if (ovira_final_recompute_prepare_v1(&input, &program_, error.data(), error.size()) != 0) {
      throw std::runtime_error(error.data());
    }
    report_unused_cache(error.data());  // the cache of OVIRA_PROGRAM_CACHE
  }
  // Prepares through the program cache in `cache_directory` (none when
  // empty): ovira_final_recompute_prepare_cached_v1.
  PreparedProgram(const ovira_final_recompute_input_v1& input, const std::string& cache_directory) {
    std::array<char, 1024> error{};
    if (ovira_final_recompute_prepare_cached_v1(&input, cache_directory.c_str(), &program_, error.data(),
                                                error.size()) != 0) {
      throw std::runtime_error(error.data());
    }
    report_unused_cache(error.data());
  }

  // The program of the image at `image_path`
  // (ovira_final_recompute_open_program_v1); throws std::runtime_error with
  // the library's text.
  static PreparedProgram open(const std::string& image_path) {
    PreparedProgram opened;
    std::array<char, 1024> error{};
    if (ovira_final_recompute_open_program_v1(image_path.c_str(), &opened.program_, error.data(), error.size()) != 0) {
      throw std::runtime_error(error.data());
    }
    return opened;
  }

  // Writes the program's image (ovira_final_recompute_save_program_v1);
  // throws std::runtime_error with the library's text.
  void save(const std::string& image_path) const {
    std::array<char, 1024> error{};
    if (ovira_final_recompute_save_program_v1(program_, image_path.c_str(), error.data(), error.size()) != 0) {
      throw std::runtime_error(error.data());
    }
  }

  ~PreparedProgram() { ovira_final_recompute_release_v1(program_); }
  PreparedProgram(PreparedProgram&& other) noexcept : program_(std::exchange(other.program_, nullptr)) {}
  PreparedProgram& operator=(PreparedProgram&& other) noexcept {
    if (this != &other) {
      ovira_final_recompute_release_v1(program_);
      program_ = std::exchange(other.program_, nullptr);
    }
    return *this;
  }
  PreparedProgram(const PreparedProgram&) = delete;
  PreparedProgram& operator=(const PreparedProgram&) = delete;

  // ovira_final_recompute_run_prepared_v1: 0 or 1, the text in
  // output.message and, when error is not null, in *error.
  int run(const ovira_final_recompute_input_v1& input, ovira_final_recompute_output_v1& output,
          std::string* error = nullptr) const {
    std::array<char, 1024> text{};
    const int status = ovira_final_recompute_run_prepared_v1(program_, &input, &output, text.data(), text.size());
    if (error != nullptr) *error = text.data();
    return status;
  }

  // ovira_final_recompute_run_batch_v1: 0 when the table was run (each
  // zone's status and text in `results`), 1 when the call was refused; the
  // call's text in *error when error is not null.
  int run_batch(const ovira_final_recompute_input_v1& template_input, const ovira_final_recompute_zone_table_v1& table,
                ovira_final_recompute_batch_results_v1& results, std::string* error = nullptr) const {
    std::array<char, 1024> text{};
    const int status =
        ovira_final_recompute_run_batch_v1(program_, &template_input, &table, &results, text.data(), text.size());
    if (error != nullptr) *error = text.data();
    return status;
  }

  // The buffer lengths a host needs for this program.
  ovira_final_recompute_program_sizes_v1 sizes() const noexcept {
    ovira_final_recompute_program_sizes_v1 sizes{};
    (void)ovira_final_recompute_program_sizes_init_v1(&sizes);
    (void)ovira_final_recompute_program_get_sizes_v1(program_, &sizes);
    return sizes;
  }

  // Element, ion and level of every population row, in population order.
  std::vector<ovira_final_recompute_row_label_v1> row_labels() const {
    std::uint64_t rows = 0;
    (void)ovira_final_recompute_program_rows_v1(program_, nullptr, 0, &rows);
    std::vector<ovira_final_recompute_row_label_v1> labels(static_cast<std::size_t>(rows));
    (void)ovira_final_recompute_program_rows_v1(program_, labels.data(), labels.size(), &rows);
    return labels;
  }

  // The handle for the C entry points; null after a move.
  const ovira_final_recompute_program_v1* get() const noexcept { return program_; }

 private:
  PreparedProgram() = default;

  // A preparation whose program cache could not be used (read-only, full,
  // not a directory) succeeds with the reason in its text; the first such
  // text of the process goes to stderr as "NAME: warning: program cache not
  // used: REASON", so that every task lowering again has a hint.
  static void report_unused_cache(const char* text) {
    static constexpr std::string_view kUnused = OVIRA_PROGRAM_CACHE_UNUSED;
    const std::string_view status(text);
    static std::atomic<bool> reported{false};
    if (status.substr(0, kUnused.size()) != kUnused || reported.exchange(true)) return;
    std::fprintf(stderr, "%s: warning: program cache not used: %s\n", program_invocation_short_name,
                 text + kUnused.size());
  }
  ovira_final_recompute_program_v1* program_ = nullptr;
};

}  // namespace ovira_atdb_runtime
