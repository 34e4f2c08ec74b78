/*
 * Lowers a database once and checks later runs against the file and the abundances it was lowered
 * from, either for an in-memory lowering or for a mapped program image. An in-memory lowering
 * records the file's stat identity when it is constructed. An image is bound on the first
 * check_matches: the named file is hashed and compared with the image's database fingerprint, and
 * the resulting binding or refusal is kept under binding_mutex_. check_matches then compares the
 * path, the abundances by atomic number, and the file's current identity against the bound
 * identity. sizes and row_label describe the program's arrays to the host, taken from the image or
 * computed from the storage.
 */
#include "run/prepared_lowering.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ovira/elements.h"
#include "ovira/lowering.hpp"
#include "run/program_image.hpp"
#include "run/run_parameters.hpp"

namespace ovira_atdb_runtime {
namespace {

constexpr char kPrefix[] = "prepared program: ";

// The result joins the parts that differ with ", ". For example, a changed size and a changed
// inode give "size, inode", and an empty text means the file state is the same.
std::string changed_parts(const FileIdentity& was, const FileIdentity& is) {
  std::vector<const char*> parts;
  if (was.size != is.size) parts.push_back("size");
  if (was.modified_seconds != is.modified_seconds || was.modified_nanoseconds != is.modified_nanoseconds) {
    parts.push_back("modification time");
  }
  if (was.device != is.device || was.inode != is.inode) parts.push_back("inode");
  std::string text;
  for (const char* part : parts) text += (text.empty() ? "" : ", ") + std::string(part);
  return text;
}

// The shortest text that reads back as the same double; "none" for an
// element without abundance.
std::string abundance_text(const std::map<std::int32_t, double>& abundances, std::int32_t z) {
  const auto found = abundances.find(z);
  if (found == abundances.end()) return "none";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, found->second).ptr;
  return std::string(text, end);
}

// The lowest atomic number whose abundance differs, or 0.
std::int32_t first_difference(const std::map<std::int32_t, double>& a, const std::map<std::int32_t, double>& b) {
  // 0 is used to mean no difference, so atomic numbers are taken to be positive.
  std::int32_t first = 0;
  const auto note = [&first](std::int32_t z) { first = first == 0 ? z : std::min(first, z); };
  // The first pass finds keys of a that are missing from b or hold another value, and the second
  // finds keys found only in b. Example: a={1:0.9, 2:0.1} and b={2:0.2, 8:0.01} note 1, 2 and 8,
  // so the result is 1.
  for (const auto& [z, value] : a) {
    const auto other = b.find(z);
    if (other == b.end() || other->second != value) note(z);
  }
  for (const auto& [z, value] : b) {
    if (a.find(z) == a.end()) note(z);
  }
  return first;
}

std::uint64_t count(std::size_t n) {
  return static_cast<std::uint64_t>(n);
}

// Copies text into a fixed field, cut to leave room for the NUL.
template <std::size_t N>
void copy_label(char (&field)[N], const std::string& text) noexcept {
  // Example: with N=8, the text "abcdefghij" keeps 7 bytes followed by a NUL.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

FileIdentity file_identity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::runtime_error(std::string(kPrefix) + "cannot check database " + path + ": " + std::strerror(errno));
  }
  FileIdentity identity;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  // The nanosecond part is compared as well, so two writes within the same second still count as a
  // change.
  identity.modified_seconds = status.st_mtim.tv_sec;
  identity.modified_nanoseconds = status.st_mtim.tv_nsec;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

// The identity is taken before and after the hash: a file that changed
// while it was read is refused, as is one of another size or content.
DatabaseFingerprint fingerprint_unchanged(const std::string& path, FileIdentity& identity) {
  // The identity from before the hash goes to the caller through the reference, and it is that
  // state that gets bound.
  identity = file_identity(path);
  const DatabaseFingerprint found = fingerprint_database(path);
  if (const std::string changed = changed_parts(identity, file_identity(path)); !changed.empty()) {
    throw std::runtime_error(std::string(kPrefix) + "database " + path + " changed while it was checked (" + changed +
                             ")");
  }
  return found;
}

void require_unchanged(const DatabaseBinding& was, const FileIdentity& is) {
  if (const std::string changed = changed_parts(was.identity, is); !changed.empty()) {
    throw std::runtime_error(std::string(kPrefix) + "database " + was.path + " changed since it was prepared (" +
                             changed + "); prepare it again");
  }
}

DatabaseBinding bind_image_database(const ProgramImage& image, const std::string& path) {
  FileIdentity before;
  const DatabaseFingerprint found = fingerprint_unchanged(path, before);
  // The size is compared first so that the message can give both sizes; the full fingerprint
  // comparison follows.
  if (found.size != image.database().size) {
    throw std::runtime_error(std::string(kPrefix) + "database " + path + " is not the one of the program image (" +
                             std::to_string(found.size) + " bytes, the image's has " +
                             std::to_string(image.database().size) + ")");
  }
  if (found != image.database()) {
    throw std::runtime_error(std::string(kPrefix) + "database " + path +
                             " is not the one of the program image (content hash differs)");
  }
  return {path, before};
}

// The identity is taken before the lowering, so a file replaced while it is
// read is refused by the first run.
PreparedLowering::PreparedLowering(const ovira_final_recompute_input_v1& input)
    : path_(input.atdb_path), abundances_(parameters_from_input(input).physical_abundances) {
  FileIdentity identity;
  bool known = true;
  try {
    // If stat fails here, the lowering still runs and reports the path itself. If the lowering
    // then succeeds, the identity is taken afterwards, which throws if the file still cannot be
    // checked.
    identity = file_identity(path_);
  } catch (const std::runtime_error&) {
    known = false;  // the lowering names the path and the reason
  }
  ProductionParameters parameters;
  parameters.physical_abundances = abundances_;
  program_ = lower_atdb_in_memory(std::filesystem::path(path_), parameters);
  identity_ = known ? identity : file_identity(path_);
}

PreparedLowering::PreparedLowering(std::unique_ptr<const ProgramImage> image, std::optional<DatabaseBinding> bound)
    : path_(image->database_path()),
      abundances_(image->abundances()),
      image_(std::move(image)),
      bound_(std::move(bound)) {}

PreparedLowering::~PreparedLowering() = default;

DatabaseBinding PreparedLowering::binding(const std::string& input_path) const {
  // An in-memory lowering always binds the path and the identity recorded when it was constructed.
  if (image_ == nullptr) return {path_, identity_};
  // The lock covers both bound_ and refused_, so concurrent checks bind or refuse the image's
  // database only once.
  const std::lock_guard<std::mutex> lock(binding_mutex_);
  if (bound_) return *bound_;
  // A file refused once is refused again without reading it anew while it
  // stays as it was: every zone of a batch would otherwise hash it.
  if (refused_ && refused_->binding.path == input_path &&
      changed_parts(refused_->binding.identity, file_identity(input_path)).empty()) {
    throw std::runtime_error(refused_->reason);
  }
  // The identity is taken before binding, so a refusal records the state that was actually
  // refused.
  const FileIdentity before = file_identity(input_path);
  try {
    bound_ = bind_image_database(*image_, input_path);
  } catch (const std::runtime_error& e) {
    // A later call with the same path and an unchanged file rethrows this message without hashing
    // the file again.
    refused_ = Refusal{{input_path, before}, e.what()};
    throw;
  }
  return *bound_;
}

void PreparedLowering::check_matches(const ovira_final_recompute_input_v1& input) const {
  // Binding comes first, so for an image the file is hashed before the path and the abundances are
  // compared.
  const DatabaseBinding bound = binding(input.atdb_path);
  // The paths are compared as plain strings, so "db.atdb" and "./db.atdb" count as different.
  if (bound.path != input.atdb_path) {
    throw std::runtime_error(std::string(kPrefix) + "database path differs: prepared from " + bound.path +
                             ", input names " + input.atdb_path);
  }
  const auto given = parameters_from_input(input).physical_abundances;
  if (const std::int32_t z = first_difference(abundances_, given); z != 0) {
    throw std::runtime_error(std::string(kPrefix) + "abundances differ: Z=" + std::to_string(z) + " prepared " +
                             abundance_text(abundances_, z) + ", input " + abundance_text(given, z));
  }
  // The file's current state is checked last, against the identity that was bound.
  require_unchanged(bound, file_identity(bound.path));
}

const ProgramStorage& PreparedLowering::program() const {
  return image_ == nullptr ? program_ : image_->storage();
}

ProgramView PreparedLowering::view() const noexcept {
  return image_ == nullptr ? ProgramView(program_) : ProgramView(image_->arrays());
}

std::size_t PreparedLowering::row_count() const noexcept {
  if (image_ != nullptr) return image_->row_count();
  // The row count is the smaller of the compact row and row metadata counts.
  return std::min(program_.compact_rows.size(), program_.row_metadata.size());
}

ovira_final_recompute_program_sizes_v1 PreparedLowering::sizes() const noexcept {
  if (image_ != nullptr) return image_->sizes();
  ovira_final_recompute_program_sizes_v1 sizes{};
  sizes.struct_size = OVIRA_FINAL_RECOMPUTE_PROGRAM_SIZES_SIZE;
  sizes.abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  // top_level starts at 0, so a program without levels gets a workspace of 1.
  std::int64_t top_level = 0;
  for (const auto& identity : program_.ion_level_identities)
    top_level = std::max<std::int64_t>(top_level, identity.level_number);
  for (const auto& row : program_.row_metadata) top_level = std::max<std::int64_t>(top_level, row.level_number);
  sizes.population_capacity = count(program_.compact_rows.size());
  // One entry per program entity the solver may report on, whichever is most.
  sizes.source_output_capacity =
      1 + std::max({count(program_.program_records.size()), count(program_.compact_rows.size()),
                    count(program_.element_summaries.size()), count(program_.line_identities.size()),
                    count(program_.leveltemp_levels.size()), count(program_.record_continuum_identities.size()),
                    count(program_.continuum_identities.size())});
  // One slot per level number from 0 upwards: a highest level of 40 gives 41 slots.
  sizes.global_level_workspace_size = static_cast<std::uint64_t>(top_level) + 1;
  sizes.leveltemp_level_count = count(program_.leveltemp_levels.size());
  // A negative continuum count is clamped to 0 instead of wrapping.
  sizes.continuum_count = static_cast<std::uint64_t>(std::max<std::int64_t>(program_.database_continuum_count, 0));
  sizes.element_count = count(program_.element_summaries.size());
  return sizes;
}

ovira_final_recompute_row_label_v1 PreparedLowering::row_label(std::size_t row) const noexcept {
  if (image_ != nullptr) return image_->row_label(row);
  ovira_final_recompute_row_label_v1 label{};
  const auto& meta = program_.row_metadata[row];
  const auto element = static_cast<std::size_t>(meta.element_index);
  // An element index outside the summaries gives z=0; when no symbol is found, the element label
  // is left empty.
  label.z = element < program_.element_summaries.size() ? program_.element_summaries[element].z : 0;
  label.charge = meta.charge;
  label.ion_ordinal = meta.ion_ordinal;
  label.level_number = meta.level_number;
  label.row = meta.row;
  const char* symbol = ovira_final_recompute_element_symbol_v1(label.z);
  copy_label(label.element, symbol == nullptr ? "" : symbol);
  copy_label(label.ion_label, meta.ion_label);
  copy_label(label.level_label, meta.level_label);
  return label;
}

}  // namespace ovira_atdb_runtime
