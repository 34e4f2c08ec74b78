/*
 * Writes and reads program images: one file holding a lowered program as a header, a section table
 * and aligned sections, so that a later process can map it instead of lowering again. Writing
 * gathers the storage's fixed-record arrays as sections, turns the remaining identity fields into
 * one byte section through FieldWriter, streams everything while hashing it, and stores the
 * checksum into the header afterwards. Opening maps the file read-only, checks the header,
 * checksum and section table, and points the program arrays straight into the mapping. The
 * identity section is decoded only when storage() is first asked for, under a mutex, and after its
 * own checksum is checked. The same file also fingerprints the database and the library's own
 * build, the values the header records for later comparison.
 */
#include "run/program_image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The hash functions below become those that pick the widest vector unit of
// the processor at run time (AVX2 where there is one).
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cerrno>
#include <concepts>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "ovira/input_file.hpp"
#include "ovira/output_file.hpp"
#include "run/program_image_format.hpp"

namespace ovira_atdb_runtime {
namespace {

namespace fmt = image_format;
using fmt::SectionKind;

// Reads the current errno, so it must be called before anything else can overwrite it.
std::string system_reason() {
  return std::strerror(errno);
}

// ---- the fields of the storage that are not arrays of fixed records ----

// Each lists the members of one identity type in file order; the writer and
// the reader both walk them, so the order has one home.
template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ovira_run_state::LevelIdentityState>
void each_field(S& s, F& f) {
  f(s.level_number), f(s.z), f(s.energy), f(s.ion_label), f(s.key_z), f(s.level_label), f(s.local_level);
}

template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ovira_run_state::CompactRowMetadataState>
void each_field(S& s, F& f) {
  f(s.element_index), f(s.row), f(s.group), f(s.ion_ordinal), f(s.charge), f(s.energy), f(s.weight);
  f(s.qn_first), f(s.qn_third), f(s.level_number), f(s.ion_label), f(s.level_label);
}

template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ovira_run_state::RateIdentityState>
void each_field(S& s, F& f) {
  f(s.record), f(s.z), f(s.ion_number), f(s.level_count), f(s.data_type), f(s.rate_type);
  f(s.lower_endpoint), f(s.upper_endpoint);
}

template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ovira_run_state::LineIdentityState>
void each_field(S& s, F& f) {
  f(s.line_number), f(s.wavelength), f(s.ion_label), f(s.lower_label), f(s.upper_label), f(s.rate_type);
  f(s.data_type), f(s.atomic_mass), f(s.primary_value), f(s.reserved_value), f(s.binemis_value), f(s.record);
  f(s.lower_level), f(s.upper_level), f(s.lower_energy), f(s.upper_energy), f(s.lower_weight), f(s.upper_weight);
  f(s.lower_extra_real), f(s.upper_extra_real), f(s.lower_qn_first), f(s.upper_qn_first), f(s.lower_qn_second);
  f(s.upper_qn_second), f(s.lower_qn_third), f(s.upper_qn_third);
}

template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ovira_run_state::RrcIdentityState>
void each_field(S& s, F& f) {
  f(s.continuum_number), f(s.level_number), f(s.threshold_energy), f(s.ion_label), f(s.level_label);
  f(s.continuum_kind), f(s.local_level), f(s.target_level), f(s.rate_type), f(s.record);
}

template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ElementSummary>
void each_field(S& s, F& f) {
  f(s.element_index), f(s.z), f(s.abundance), f(s.row_offset), f(s.row_count), f(s.ion_count);
}

// The identities section: the storage fields that no other section holds.
template <class S, class F>
requires std::same_as<std::remove_const_t<S>, ProgramStorage>
void each_field(S& s, F& f) {
  // Both FieldWriter and FieldReader follow this order. An image written with another order
  // decodes into the wrong fields; the header's format version is what checked_header compares to
  // tell layouts apart.
  f(s.row_level_identities), f(s.ion_level_identities), f(s.rate_identities), f(s.line_identities);
  f(s.record_continuum_identities), f(s.continuum_identities), f(s.element_summaries), f(s.row_metadata);
  f(s.row_level_sets), f(s.row_level_terminal_flags), f(s.unsupported_types);
}

// Numbers as their bytes, strings and vectors as a 64-bit count and then
// their entries.
class FieldWriter {
 public:
  // The branches are tried in order. Strings come before the generic container case, which would
  // also match them. Example: the string "ab" becomes an 8-byte count of 2 followed by 2 bytes, 10
  // bytes in all. A vector of three int32 values becomes 8 + 12 = 20 bytes. A struct goes through
  // its each_field.
  template <class T>
  void operator()(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      append(&value, sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      put_count(value.size());
      append(value.data(), value.size());
    } else if constexpr (requires {
                           value.size();
                           value.begin();
                         }) {
      put_count(value.size());
      for (const auto& entry : value) (*this)(entry);
    } else {
      each_field(value, *this);
    }
  }
  std::vector<std::byte>& bytes() noexcept { return bytes_; }

 private:
  void put_count(std::size_t n) {
    const auto count = static_cast<std::uint64_t>(n);
    append(&count, sizeof count);
  }
  void append(const void* data, std::size_t size) {
    const auto* from = static_cast<const std::byte*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  std::vector<std::byte> bytes_;
};

// ---- reading: every read of the mapping goes through ImageBytes::at ----

std::runtime_error image_error(const std::string& path, const std::string& reason) {
  return std::runtime_error("program image " + path + ": " + reason);
}

class ImageBytes {
 public:
  ImageBytes(const std::string& path, const MappedFile& file) : path_(path), file_(file) {}

  // The one bounds check: [offset, offset + size) lies inside the file.
  // Written so that no sum can overflow.
  std::span<const std::byte> at(std::uint64_t offset, std::uint64_t size, const char* what) const {
    // Comparing size with what is left after offset never forms offset + size. Example: for a
    // 100-byte file, offset 90 and size 20 fails because 20 > 10, and a huge size cannot wrap
    // round into range.
    if (offset > file_.size() || size > file_.size() - offset) {
      throw image_error(path_, std::string("corrupted (") + what + " lies past the end of the file)");
    }
    return {file_.data() + offset, static_cast<std::size_t>(size)};
  }

  // Copies out rather than casting, so the record may sit at any alignment in the file.
  template <class Record>
  Record record_at(std::uint64_t offset, const char* what) const {
    Record record;
    std::memcpy(&record, at(offset, sizeof record, what).data(), sizeof record);
    return record;
  }

  std::uint64_t size() const noexcept { return file_.size(); }
  std::runtime_error corrupted(const std::string& what) const { return image_error(path_, "corrupted (" + what + ")"); }

 private:
  // Both are references: an ImageBytes must not outlive the path string and the mapping it was
  // built from. Every use here is a local built from a ProgramImage's own members.
  const std::string& path_;
  const MappedFile& file_;
};

// Reads what FieldWriter wrote, inside one section.
class FieldReader {
 public:
  // The caller passes a range that already lies inside the mapping, so offset + size cannot
  // overflow.
  FieldReader(const ImageBytes& bytes, std::uint64_t offset, std::uint64_t size)
      : bytes_(bytes), position_(offset), end_(offset + size) {}

  template <class T>
  void operator()(T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      std::memcpy(&value, take(sizeof value).data(), sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      // Each character takes one byte, so a count larger than the bytes left in the section is
      // rejected before anything is assigned.
      const auto bytes = take(count(1));
      value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if constexpr (requires {
                           value.resize(0);
                           value.begin();
                         }) {
      // The count is checked before resize, so a damaged count throws instead of allocating.
      // Example: with 16 bytes left, a count of 20 fails because 20 > 16 / 1.
      value.resize(static_cast<std::size_t>(count(1)));
      for (auto& entry : value) (*this)(entry);
    } else {
      each_field(value, *this);
    }
  }
  // storage() requires this after decoding, so leftover bytes in the section count as damage.
  bool at_end() const noexcept { return position_ == end_; }

 private:
  // A count of entries of at least `entry_bytes` bytes each, checked
  // against what is left before anything is allocated for them.
  std::uint64_t count(std::uint64_t entry_bytes) {
    // Reading n goes through take and uses up its 8 bytes, so the check is made against what is
    // left after the count.
    std::uint64_t n = 0;
    (*this)(n);
    if (n > (end_ - position_) / entry_bytes) throw bytes_.corrupted("identity entry count past its section");
    return n;
  }
  std::span<const std::byte> take(std::uint64_t size) {
    // The check against the section's end comes first; at() then also checks against the file's
    // end.
    if (size > end_ - position_) throw bytes_.corrupted("identity field past its section");
    const auto bytes = bytes_.at(position_, size, "identity field");
    position_ += size;
    return bytes;
  }
  const ImageBytes& bytes_;
  std::uint64_t position_;
  std::uint64_t end_;
};

// Rounds up to the next multiple of the alignment. With an alignment of 8, say, 13 becomes 16 and
// 16 stays 16.
std::uint64_t aligned(std::uint64_t offset) {
  return (offset + fmt::kSectionAlignment - 1) / fmt::kSectionAlignment * fmt::kSectionAlignment;
}

// One section to write: its bytes and number of entries.
struct SectionSource {
  SectionKind kind;
  const void* data;
  std::uint64_t size;
  std::uint64_t count;
};

template <class T>
SectionSource array_section(SectionKind kind, std::span<const T> entries) {
  return {kind, entries.data(), entries.size_bytes(), entries.size()};
}

// Size and count both include the terminating NUL, which Sections::text requires as the last and
// only NUL. An empty string is therefore one byte.
SectionSource text_section(SectionKind kind, const std::string& text) {
  return {kind, text.c_str(), text.size() + 1, text.size() + 1};
}

// Streams bytes to a file descriptor, hashing those in [kChecksumFrom,
// hashed_until).
class ImageStream {
 public:
  // A state that cannot be created or reset is reported as out of memory.
  ImageStream(int fd, std::uint64_t hashed_until) : fd_(fd), until_(hashed_until), state_(XXH3_createState()) {
    if (state_ == nullptr || XXH3_64bits_reset(state_.get()) != XXH_OK) throw std::bad_alloc();
  }
  void write(const void* data, std::uint64_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // Only the part of [position, position + size) that lies inside [kChecksumFrom, until_) is
    // hashed. Were kChecksumFrom 16, writing 100 bytes at 0 would hash bytes 16 to 99. The
    // identities section starts at until_, so from equals to and nothing of it is hashed.
    const std::uint64_t from = std::clamp(position_, fmt::kChecksumFrom, until_);
    const std::uint64_t to = std::clamp(position_ + size, fmt::kChecksumFrom, until_);
    (void)XXH3_64bits_update(state_.get(), bytes + (from - position_), to - from);
    for (std::uint64_t done = 0; done < size;) {
      // Writes at most 1 GiB per call and loops over partial writes, retrying on EINTR. A return
      // of 0 is treated as a failure so that the loop cannot spin forever.
      const ssize_t n = ::write(fd_, bytes + done, std::min<std::uint64_t>(size - done, std::uint64_t{1} << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(system_reason());
      done += static_cast<std::uint64_t>(n);
    }
    position_ += size;
  }
  // Each offset comes from aligned() of the previous end, so the gap is always smaller than the
  // alignment and the zero array is long enough.
  void pad_to(std::uint64_t offset) {
    static constexpr std::array<std::byte, fmt::kSectionAlignment> zeros{};
    write(zeros.data(), offset - position_);
  }
  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t checksum() const noexcept { return XXH3_64bits_digest(state_.get()); }

 private:
  struct FreeState {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
  };
  int fd_;
  std::uint64_t until_;
  std::unique_ptr<XXH3_state_t, FreeState> state_;
  std::uint64_t position_ = 0;
};

// The map yields ascending Z, the same order in which cache_key hashes them. The reader rebuilds a
// map, so it does not rely on that order.
std::vector<fmt::AbundanceEntry> abundance_entries(const std::map<std::int32_t, double>& abundances) {
  std::vector<fmt::AbundanceEntry> entries;
  for (const auto& [z, value] : abundances) entries.push_back({z, 0, value});
  return entries;
}

// Writes header, table and sections; returns the checksum, which the caller
// writes into the header's place. The last section is the identities.
std::uint64_t stream_image(int fd, const ImageSource& source, std::span<const SectionSource> sections) {
  // Value-initialised, so every field not set below is zero. That includes the checksum, which is
  // written into place only after streaming.
  fmt::Header header{};
  std::copy(fmt::kMagic.begin(), fmt::kMagic.end(), header.magic);
  header.format_version = fmt::kFormatVersion;
  header.abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  header.database_size = source.database.size;
  header.database_hash_low = source.database.hash_low;
  header.database_hash_high = source.database.hash_high;
  header.library_build = source.library_build;
  header.section_count = static_cast<std::uint32_t>(sections.size());
  header.section_table = sizeof header;
  std::vector<fmt::Section> table;
  // Sections follow the table, each starting at the aligned end of the one before. file_size is
  // the last section's end, so there is no trailing padding.
  std::uint64_t end = sizeof header + sections.size() * sizeof(fmt::Section);
  for (const auto& section : sections) {
    const std::uint64_t offset = aligned(end);
    table.push_back({static_cast<std::uint32_t>(section.kind), 0, offset, section.size, section.count});
    end = offset + section.size;
  }
  header.file_size = end;
  // The identities come last so that the checksummed range, from kChecksumFrom up to them, covers
  // everything else. They carry their own checksum, so opening an image can leave them unhashed
  // until storage() needs them.
  header.identities = table.back().offset;
  header.identities_checksum = XXH3_64bits(sections.back().data, sections.back().size);
  ImageStream stream(fd, header.identities);
  stream.write(&header, sizeof header);
  stream.write(table.data(), table.size() * sizeof(fmt::Section));
  for (std::size_t k = 0; k < sections.size(); ++k) {
    stream.pad_to(table[k].offset);
    stream.write(sections[k].data, sections[k].size);
  }
  // The header has already been streamed with a zero checksum; the caller overwrites that field in
  // place.
  return stream.checksum();
}

// A single pwrite; any short write counts as a failure.
void write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
  if (::pwrite(fd, data, size, offset) != static_cast<ssize_t>(size)) throw std::runtime_error(system_reason());
}

// ---- opening ----

fmt::Header checked_header(const ImageBytes& bytes, const std::string& path) {
  // The magic is tested before the length, so any other short file is reported as "not a program
  // image" rather than as truncated.
  if (bytes.size() < fmt::kMagic.size() ||
      !std::equal(fmt::kMagic.begin(), fmt::kMagic.end(),
                  reinterpret_cast<const char*>(bytes.at(0, fmt::kMagic.size(), "magic").data()))) {
    throw image_error(path, "not a program image");
  }
  if (bytes.size() < sizeof(fmt::Header)) {
    throw image_error(path, "truncated (" + std::to_string(bytes.size()) + " of at least " +
                                std::to_string(sizeof(fmt::Header)) + " bytes)");
  }
  const auto header = bytes.record_at<fmt::Header>(0, "header");
  if (header.format_version != fmt::kFormatVersion) {
    throw image_error(path, "format version " + std::to_string(header.format_version) +
                                ", this library reads version " + std::to_string(fmt::kFormatVersion));
  }
  if (header.abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) {
    throw image_error(path, "made for library ABI " + std::to_string(header.abi_version) + ", this library has ABI " +
                                std::to_string(OVIRA_FINAL_RECOMPUTE_ABI_VERSION));
  }
  // The size must equal the header's file_size exactly: a shorter file is truncated, and a longer
  // one is corrupted.
  if (bytes.size() < header.file_size) {
    throw image_error(
        path, "truncated (" + std::to_string(bytes.size()) + " of " + std::to_string(header.file_size) + " bytes)");
  }
  if (bytes.size() > header.file_size) {
    throw bytes.corrupted(std::to_string(bytes.size()) + " bytes, the header says " + std::to_string(header.file_size));
  }
  // This hash covers [kChecksumFrom, identities), matching what ImageStream hashed. The identities
  // are checked separately by check_identities.
  if (header.identities < fmt::kChecksumFrom) throw bytes.corrupted("identities offset");
  const auto body = bytes.at(fmt::kChecksumFrom, header.identities - fmt::kChecksumFrom, "checksummed bytes");
  if (XXH3_64bits(body.data(), body.size()) != header.checksum) throw bytes.corrupted("checksum mismatch");
  return header;
}

// The section table by kind; every kind once, every section in the file.
std::array<fmt::Section, fmt::kSectionKinds> section_table(const ImageBytes& bytes, const fmt::Header& header) {
  // The count must equal the number of kinds and no kind may repeat, so every kind appears exactly
  // once.
  if (header.section_count != fmt::kSectionKinds) throw bytes.corrupted("section count");
  std::array<fmt::Section, fmt::kSectionKinds> table{};
  std::array<bool, fmt::kSectionKinds> seen{};
  for (std::uint32_t k = 0; k < header.section_count; ++k) {
    const auto section =
        bytes.record_at<fmt::Section>(header.section_table + k * sizeof(fmt::Section), "section table");
    // Kinds are numbered from 1. Kind 0 is rejected explicitly, since its index would wrap to a
    // huge unsigned value.
    const std::uint32_t index = section.kind - 1;
    if (section.kind == 0 || index >= fmt::kSectionKinds || seen[index]) throw bytes.corrupted("section kind");
    if (section.offset % fmt::kSectionAlignment != 0) throw bytes.corrupted("section alignment");
    (void)bytes.at(section.offset, section.size, "section");
    seen[index] = true;
    table[index] = section;
  }
  return table;
}

class Sections {
 public:
  Sections(const ImageBytes& bytes, const fmt::Header& header) : bytes_(bytes), table_(section_table(bytes, header)) {}

  const fmt::Section& operator[](SectionKind kind) const { return table_[static_cast<std::uint32_t>(kind) - 1]; }

  // The section as `count` records in place; its size must be exactly that.
  template <class Record>
  std::span<const Record> records(SectionKind kind, const char* what) const {
    const auto& section = (*this)[kind];
    // The first test keeps count * sizeof(Record) from overflowing. Example: with 16-byte records,
    // a size of 32 and a count of 2 pass; a count of 2^61 is rejected by the first test before the
    // product can wrap.
    if (section.count > section.size / sizeof(Record) || section.size != section.count * sizeof(Record)) {
      throw bytes_.corrupted(std::string(what) + " size");
    }
    const auto bytes = bytes_.at(section.offset, section.size, what);
    // Records are used in place. The alignment check in section_table, together with mmap
    // returning a page-aligned start, is what puts them at an aligned address.
    return {reinterpret_cast<const Record*>(bytes.data()), static_cast<std::size_t>(section.count)};
  }

  template <class Record>
  Record single(SectionKind kind, const char* what) const {
    const auto entries = records<Record>(kind, what);
    if (entries.size() != 1) throw bytes_.corrupted(std::string(what) + " size");
    return entries[0];
  }

  // A text section: its bytes end with the only NUL.
  const char* text(SectionKind kind, const char* what) const {
    const auto bytes = records<char>(kind, what);
    // Exactly one NUL, at the end. "abc\0" passes; "ab\0c\0" and a zero-byte section fail.
    if (bytes.empty() || bytes.back() != '\0' || std::find(bytes.begin(), bytes.end(), '\0') != bytes.end() - 1) {
      throw bytes_.corrupted(std::string(what) + " text");
    }
    return bytes.data();
  }

 private:
  const ImageBytes& bytes_;
  std::array<fmt::Section, fmt::kSectionKinds> table_;
};

template <class T>
std::int64_t count_of(std::span<const T> entries) {
  return static_cast<std::int64_t>(entries.size());
}

}  // namespace

// Identifies this library's build by hashing its whole file, found by asking dladdr which loaded
// object holds the static marker. The value is 0 when that file cannot be found or read. It is
// computed once, on first call.
std::uint64_t library_build_identity() {
  static const char marker = 0;  // an address inside this library's mapping
  static const std::uint64_t identity = [] {
    Dl_info info{};
    if (::dladdr(&marker, &info) == 0 || info.dli_fname == nullptr) {
      return std::uint64_t{0};
    }
    try {
      const InputFile file(info.dli_fname);
      const std::string bytes = file.read_prefix(static_cast<std::size_t>(file.size()));
      return static_cast<std::uint64_t>(XXH3_64bits(bytes.data(), bytes.size()));
    } catch (const InputFileError&) {
      return std::uint64_t{0};
    }
  }();
  return identity;
}

// Reads the database in 1 MiB chunks into a streaming 128-bit XXH3. The size is counted from the
// bytes actually read, so the size and the hash describe the same bytes.
DatabaseFingerprint fingerprint_database(const std::string& path) {
  const auto failure = [&path] { return std::runtime_error("cannot read database " + path + ": " + system_reason()); };
  const InputFile file = [&] {
    try {
      return InputFile(path);
    } catch (const InputFileError& e) {
      throw std::runtime_error("cannot read database " + path + ": " + e.what());
    }
  }();
  struct Free {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
  };
  const std::unique_ptr<XXH3_state_t, Free> state(XXH3_createState());
  if (state == nullptr || XXH3_128bits_reset(state.get()) != XXH_OK) throw std::bad_alloc();
  std::vector<char> buffer(std::size_t{1} << 20);
  DatabaseFingerprint fingerprint;
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failure();
    if (n == 0) break;
    (void)XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(n));
    fingerprint.size += static_cast<std::uint64_t>(n);
  }
  const XXH128_hash_t hash = XXH3_128bits_digest(state.get());
  fingerprint.hash_low = hash.low64;
  fingerprint.hash_high = hash.high64;
  return fingerprint;
}

// A bad_alloc passes through unchanged; any other failure is rethrown with the image path in
// front. A throw before commit() leaves the commit call unreached.
void write_program_image(const ImageSource& source, const std::string& path, const std::vector<OutputInput>& inputs) {
  try {
    OutputFile file(output_target(path, inputs));
    const ProgramStorage& p = source.program;
    FieldWriter identities;
    identities(p);
    const auto abundances = abundance_entries(source.abundances);
    const fmt::ProgramCounts counts{p.structure_record_count, p.unsupported_type_count, p.database_line_count,
                                    p.database_continuum_count};
    using K = SectionKind;
    // The array order is the file order. The identities must stay last, because stream_image takes
    // the last section as the identities and the open requires them to run to the end of the file.
    // The static_assert keeps exactly one source per kind.
    const SectionSource sections[] = {
        text_section(K::database_path, source.database_path),
        array_section(K::abundances, std::span<const fmt::AbundanceEntry>(abundances)),
        text_section(K::program_name, p.name),
        {K::counts, &counts, sizeof counts, 1},
        {K::sizes, &source.sizes, sizeof source.sizes, 1},
        array_section(K::row_labels, source.row_labels),
        array_section(K::element_records, std::span<const ElementRecord>(p.element_records)),
        array_section(K::compact_rows, std::span<const CompactRowRecord>(p.compact_rows)),
        array_section(K::program_records, std::span<const ProgramRecord>(p.program_records)),
        array_section(K::terminal_levels, std::span<const TerminalLevelRecord>(p.terminal_levels)),
        array_section(K::leveltemp_levels, std::span<const LeveltempLevelRecord>(p.leveltemp_levels)),
        array_section(K::reals, std::span<const double>(p.reals)),
        array_section(K::integers, std::span<const std::int64_t>(p.integers)),
        array_section(K::identities, std::span<const std::byte>(identities.bytes())),
    };
    static_assert(std::size(sections) == fmt::kSectionKinds);
    const std::uint64_t checksum = stream_image(file.descriptor(), source, sections);
    write_all_at(file.descriptor(), &checksum, sizeof checksum, offsetof(fmt::Header, checksum));
    file.commit();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write program image " + path + ": " + e.what());
  }
}

// A zero-size file is left unmapped with a null data pointer, and checked_header then rejects it
// as not an image. The mapping stays valid after InputFile closes its descriptor.
MappedFile::MappedFile(const std::string& path) {
  const InputFile file = [&] {
    try {
      return InputFile(path);
    } catch (const InputFileError& e) {
      throw image_error(path, std::string("cannot open: ") + e.what());
    }
  }();
  size_ = static_cast<std::uint64_t>(file.size());
  if (size_ == 0) return;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, file.descriptor(), 0);
  if (mapped == MAP_FAILED) throw image_error(path, "cannot open: " + system_reason());
  data_ = static_cast<const std::byte*>(mapped);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), static_cast<std::size_t>(size_));
}

// The arrays point into the mapping, so the image must outlive any view of it. The rows must agree
// three ways: the row-label count, the compact-row count and sizes_.population_capacity.
ProgramImage::ProgramImage(const std::string& path) : path_(path), file_(path) {
  using K = SectionKind;
  const ImageBytes bytes(path_, file_);
  const fmt::Header header = checked_header(bytes, path_);
  const Sections sections(bytes, header);
  database_path_ = sections.text(K::database_path, "database path");
  database_ = {header.database_size, header.database_hash_low, header.database_hash_high};
  library_build_ = header.library_build;
  for (const auto& entry : sections.records<fmt::AbundanceEntry>(K::abundances, "abundances")) {
    abundances_.emplace(entry.z, entry.value);
  }
  sizes_ = sections.single<ovira_final_recompute_program_sizes_v1>(K::sizes, "program sizes");
  row_labels_ = sections.records<ovira_final_recompute_row_label_v1>(K::row_labels, "row labels");
  const auto counts = sections.single<fmt::ProgramCounts>(K::counts, "program counts");
  auto& a = arrays_;
  a.name = sections.text(K::program_name, "program name");
  a.program_mode = 1;
  a.structure_record_count = counts.structure_record_count;
  a.unsupported_type_count = counts.unsupported_type_count;
  a.database_line_count = counts.database_line_count;
  a.database_continuum_count = counts.database_continuum_count;
  const auto elements = sections.records<ElementRecord>(K::element_records, "element records");
  const auto rows = sections.records<CompactRowRecord>(K::compact_rows, "compact rows");
  const auto records = sections.records<ProgramRecord>(K::program_records, "program records");
  const auto reals = sections.records<double>(K::reals, "reals");
  const auto integers = sections.records<std::int64_t>(K::integers, "integers");
  const auto terminal = sections.records<TerminalLevelRecord>(K::terminal_levels, "terminal levels");
  const auto leveltemp = sections.records<LeveltempLevelRecord>(K::leveltemp_levels, "leveltemp levels");
  a.element_records = elements.data(), a.element_records_count = count_of(elements);
  a.compact_rows = rows.data(), a.compact_rows_count = count_of(rows);
  a.program_records = records.data(), a.program_records_count = count_of(records);
  a.reals = reals.data(), a.reals_count = count_of(reals);
  a.integers = integers.data(), a.integers_count = count_of(integers);
  a.terminal_levels = terminal.data(), a.terminal_levels_count = count_of(terminal);
  a.leveltemp_levels = leveltemp.data(), a.leveltemp_levels_count = count_of(leveltemp);
  if (row_labels_.size() != rows.size() || sizes_.population_capacity != rows.size()) {
    throw bytes.corrupted("row count");
  }
  identities_ = sections.records<std::byte>(K::identities, "identities");
  // The identity section must start where the header says and fill the file to its end.
  if (sections[K::identities].offset != header.identities ||
      header.file_size - header.identities != identities_.size()) {
    throw bytes.corrupted("identities place");
  }
  identities_checksum_ = header.identities_checksum;
}

// Used both before decoding in storage() and by the cache to test an entry before reusing it.
void ProgramImage::check_identities() const {
  if (XXH3_64bits(identities_.data(), identities_.size()) != identities_checksum_) {
    throw ImageBytes(path_, file_).corrupted("checksum mismatch");
  }
}

// The first caller builds the storage under the mutex, and later callers get the same object.
// storage_ is set only after the whole decode succeeds, so a throw leaves it null and the next
// call tries again.
const ProgramStorage& ProgramImage::storage() const {
  const std::lock_guard<std::mutex> lock(storage_mutex_);
  if (storage_ != nullptr) return *storage_;
  auto storage = std::make_unique<ProgramStorage>();
  const auto& a = arrays_;
  storage->name = a.name;
  storage->structure_record_count = a.structure_record_count;
  storage->unsupported_type_count = a.unsupported_type_count;
  storage->database_line_count = a.database_line_count;
  storage->database_continuum_count = a.database_continuum_count;
  const auto copy = [](auto& to, const auto* from, std::int64_t n) { to.assign(from, from + n); };
  copy(storage->element_records, a.element_records, a.element_records_count);
  copy(storage->compact_rows, a.compact_rows, a.compact_rows_count);
  copy(storage->program_records, a.program_records, a.program_records_count);
  copy(storage->reals, a.reals, a.reals_count);
  copy(storage->integers, a.integers, a.integers_count);
  copy(storage->terminal_levels, a.terminal_levels, a.terminal_levels_count);
  copy(storage->leveltemp_levels, a.leveltemp_levels, a.leveltemp_levels_count);
  check_identities();
  const ImageBytes bytes(path_, file_);
  // The section's offset in the file, recovered from its address in the mapping.
  const auto offset = static_cast<std::uint64_t>(identities_.data() - file_.data());
  FieldReader reader(bytes, offset, identities_.size());
  reader(*storage);
  if (!reader.at_end()) throw bytes.corrupted("identities end before their section");
  storage_ = std::move(storage);
  return *storage_;
}

}  // namespace ovira_atdb_runtime
