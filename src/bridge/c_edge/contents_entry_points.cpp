// The unmangled entry points of ovira/program_contents.h. None lets an
// exception escape.
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c_edge/status_report.hpp"
#include "json/contents_json.hpp"
#include "json/lint_json.hpp"
#include "ovira/atdb_lint.h"
#include "ovira/atdb_survey.hpp"
#include "ovira/program_contents.h"
#include "ovira/program_dump.hpp"
#include "run/prepared_lowering.hpp"

namespace {

constexpr char kUnknownFailureText[] = "unknown failure while reading program contents";

// A text to hand out: its length in bytes, and a writer of exactly that
// many bytes.
struct TextOut {
  std::uint64_t size = 0;
  std::function<void(char*)> write;
};

// The string is held through a shared_ptr so that copies of the std::function share one string
// instead of copying it.
TextOut string_text(std::string made) {
  auto owned = std::make_shared<const std::string>(std::move(made));
  return {owned->size(), [owned](char* out) { std::memcpy(out, owned->data(), owned->size()); }};
}

// The dump is walked twice, once to count and once into the caller's
// buffer, so that no second copy of a large dump is held.
TextOut dump_text(const ovira_atdb_runtime::ProgramStorage& storage) {
  std::uint64_t size = 0;
  // First walk: only adds up the piece sizes to learn the length before any buffer is written.
  ovira_atdb_runtime::write_program_dump(storage, [&size](std::string_view piece) { size += piece.size(); });
  // Captures storage by reference, so the writer is valid only while storage lives; deliver_text
  // calls it before returning.
  return {size, [&storage, size](char* out) {
            std::uint64_t used = 0;
            ovira_atdb_runtime::write_program_dump(storage, [&](std::string_view piece) {
              // A second walk that yields more than it counted throws rather than writing past the
              // size bytes the caller's buffer was checked for.
              if (piece.size() > size - used) throw std::runtime_error("program dump longer than counted");
              std::memcpy(out + used, piece.data(), piece.size());
              used += piece.size();
            });
          }};
}

// Runs `make` for the text and hands it out by the header's text rule; the
// caller's text buffer is written only once the whole text is known to fit.
template <class Make>
int32_t deliver_text(char* text, uint64_t capacity, uint64_t* length, char* error_text, uint64_t error_capacity,
                     Make&& make) noexcept {
  // *length is set only after the text has been made and, when a buffer was given, written, so a
  // failure leaves it unchanged.
  return ovira_atdb_runtime::report_outcome(error_text, error_capacity, "", kUnknownFailureText, [&] {
    if (length == nullptr) throw std::runtime_error("null text length");
    const TextOut made = make();
    // The buffer must exceed the text by one byte for the NUL: a 10-byte text needs a capacity of
    // 11. A null text only reports the length.
    if (text != nullptr && capacity <= made.size) {
      throw std::runtime_error("text buffer of " + std::to_string(capacity) + " bytes cannot hold the " +
                               std::to_string(made.size) + " bytes of text and its NUL");
    }
    if (text != nullptr) {
      made.write(text);
      text[made.size] = '\0';
    }
    *length = made.size;
  });
}

// The reader's failures with the file named as the tool names it: its
// "cannot open parameters file: PATH..." texts as they are, every other
// text after "PATH: ".
ovira_atdb_runtime::ProductionParameters parameters_named(const char* path) {
  try {
    return ovira_atdb_runtime::read_production_parameters(path);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    throw std::runtime_error(message.rfind("cannot open", 0) == 0 ? message : std::string(path) + ": " + message);
  }
}

const char* checked_path(const char* path) {
  // A null or empty path is refused before any reader runs.
  if (path == nullptr || path[0] == '\0') throw std::runtime_error("missing path");
  return path;
}

}  // namespace

extern "C" {

OVIRA_API int32_t ovira_final_recompute_read_parameters_v1(const char* path, char* text, uint64_t capacity,
                                                           uint64_t* length, char* error_text,
                                                           uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  return deliver_text(text, capacity, length, error_text, error_capacity,
                      [&] { return string_text(parameters_json(parameters_named(checked_path(path)))); });
}

OVIRA_API int32_t ovira_final_recompute_describe_v1(const char* path, char* text, uint64_t capacity, uint64_t* length,
                                                    char* error_text, uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  return deliver_text(text, capacity, length, error_text, error_capacity,
                      [&] { return string_text(survey_json(survey_atdb(checked_path(path)))); });
}

OVIRA_API int32_t ovira_final_recompute_program_dump_v1(const ovira_final_recompute_program_v1* program, char* text,
                                                        uint64_t capacity, uint64_t* length, char* error_text,
                                                        uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  return deliver_text(text, capacity, length, error_text, error_capacity, [&] {
    if (program == nullptr) throw std::runtime_error("null prepared program");
    return dump_text(program->prepared.program());
  });
}

OVIRA_API int32_t ovira_final_recompute_lint_options_init_v1(ovira_final_recompute_lint_options_v1* options) {
  if (options == nullptr) return 1;
  // The C record takes its defaults from a default-built LintOptions.
  const ovira_atdb_runtime::LintOptions defaults;
  *options = ovira_final_recompute_lint_options_v1{};
  // Set to this build's record size; ovira_final_recompute_lint_v1 copies a caller's record only
  // when its size equals this.
  options->record_size = sizeof(ovira_final_recompute_lint_options_v1);
  options->minimum_severity = static_cast<int32_t>(defaults.minimum_severity);
  options->line_strength_tolerance = defaults.line_strength_tolerance;
  options->threshold_tolerance = defaults.threshold_tolerance;
  options->max_findings = defaults.max_findings;
  return 0;
}

OVIRA_API int32_t ovira_final_recompute_lint_v1(const char* path, const ovira_final_recompute_lint_options_v1* options,
                                                char* text, uint64_t capacity, uint64_t* length, char* error_text,
                                                uint64_t error_capacity) {
  using namespace ovira_atdb_runtime;
  return deliver_text(text, capacity, length, error_text, error_capacity, [&] {
    ovira_final_recompute_lint_options_v1 given{};
    ovira_final_recompute_lint_options_init_v1(&given);
    // The size is checked before the copy, so that a smaller record is never read past its end.
    if (options != nullptr && options->record_size == sizeof given) given = *options;
    // The caller's size is kept even when its record was not copied, so lint_options_from sees the
    // size the caller gave.
    if (options != nullptr) given.record_size = options->record_size;
    LintOptions lint = lint_options_from(given);
    if (given.parameters != nullptr && given.parameters[0] != '\0') {
      const ProductionParameters parameters = parameters_named(given.parameters);
      std::vector<int> active;
      // Only elements with a positive abundance are linted; abundances {1: 1.0, 2: 0.0, 26: 3e-5}
      // give elements {1, 26}, replacing any element list from the options.
      for (const auto& [z, abundance] : parameters.physical_abundances) {
        if (abundance > 0.0) active.push_back(z);
      }
      lint.elements = std::move(active);
    }
    return string_text(lint_json(lint_atdb(checked_path(path), lint)));
  });
}

OVIRA_API const char* ovira_final_recompute_program_layout_v1(void) {
  try {
    // On any exception the caller gets the fixed text "{}" instead, and likewise "[]" from the
    // parameter-rules entry below.
    return ovira_atdb_runtime::program_layout_json().c_str();
  } catch (...) {
    return "{}";
  }
}

OVIRA_API const char* ovira_final_recompute_grid_variables_v1(void) {
  try {
    return ovira_atdb_runtime::grid_variables_json().c_str();
  } catch (...) {
    return "{}";
  }
}

OVIRA_API const char* ovira_final_recompute_parameter_rules_v1(void) {
  try {
    return ovira_atdb_runtime::parameter_rules_json().c_str();
  } catch (...) {
    return "[]";
  }
}

OVIRA_API int32_t ovira_final_recompute_program_array_v1(const ovira_final_recompute_program_v1* program,
                                                         const char* name, void* data, uint64_t capacity_bytes,
                                                         uint64_t* byte_count) {
  if (program == nullptr || name == nullptr || byte_count == nullptr) return 1;
  try {
    const auto bytes = ovira_atdb_runtime::program_array_bytes(program->prepared.program(), name);
    // With a null data pointer only the size is reported; a buffer that is too small gets nothing
    // written and byte_count stays unchanged.
    if (data != nullptr && capacity_bytes < bytes.size()) return 1;
    if (data != nullptr && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *byte_count = bytes.size();
    return 0;
  } catch (...) {
    // Any failure, including an unknown array name thrown by program_array_bytes, returns 1 with
    // no message text.
    return 1;
  }
}

}  // extern "C"
