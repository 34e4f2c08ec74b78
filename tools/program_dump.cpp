/*
 * Writes a ProgramStorage as JSON through a caller's sink without building the whole text in
 * memory. DumpWriter owns a fixed byte buffer and hands it to the sink whenever a write would not
 * fit. ObjectWriter lays out the braces, commas and keys of one object over that writer.
 * Overloaded write functions turn each record type, number and vector into JSON.
 * json_string_literal and json_double reuse the writer with a 64-byte buffer to return single
 * values as strings.
 */
#include "program_dump.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::CompactRowRecord;
using ovira_atdb_runtime::ElementRecord;
using ovira_atdb_runtime::ElementSummary;
using ovira_atdb_runtime::LeveltempLevelRecord;
using ovira_atdb_runtime::ProgramRecord;
using ovira_atdb_runtime::ProgramStorage;
using ovira_atdb_runtime::TerminalLevelRecord;
using ovira_run_state::CompactRowMetadataState;
using ovira_run_state::LevelIdentityState;
using ovira_run_state::LineIdentityState;
using ovira_run_state::RateIdentityState;
using ovira_run_state::RrcIdentityState;

// Text of the dump in a fixed buffer handed to the sink whenever it fills and
// once at the end, so the dump's own memory stays at the buffer's size.
class DumpWriter {
 public:
  // Each sink call receives at most this many bytes, 1 MiB.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  // Still larger than the biggest single reservation, the 32 bytes of a number.
  static constexpr std::size_t kSmallBufferBytes = 64;

  // The sink is held by reference, so it must outlive the writer.
  explicit DumpWriter(const DumpSink& sink, std::size_t buffer_bytes = kBufferBytes)
      : sink_(sink), buffer_(buffer_bytes) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  void put(char c) {
    // reserve empties the buffer when it is full, so the byte always has room.
    reserve(1);
    buffer_[used_++] = c;
  }

  // Bytes written as they are; `text` must fit the buffer (keys and fixed
  // tokens only).
  void raw(std::string_view text) {
    reserve(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void number(double value) {
    // JSON has no literal for NaN or infinity, so these go out as the strings "nan", "inf" and
    // "-inf".
    if (std::isnan(value)) {
      raw("\"nan\"");
    } else if (std::isinf(value)) {
      raw(value > 0 ? "\"inf\"" : "\"-inf\"");
    } else {
      reserve(kNumberBytes);
      // Reserving kNumberBytes first means to_chars cannot run out of room, so result.ptr is the
      // end of the text. to_chars without a format writes the shortest text that reads back
      // exactly, so 0.1 becomes "0.1".
      const auto result = std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value);
      used_ = static_cast<std::size_t>(result.ptr - buffer_.data());
    }
  }

  void number(std::int64_t value) {
    // The longest int64 text, "-9223372036854775808", is 20 bytes.
    reserve(kNumberBytes);
    const auto result = std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value);
    used_ = static_cast<std::size_t>(result.ptr - buffer_.data());
  }

  // A JSON string: `"` and `\` escaped, every byte outside 0x20..0x7e as
  // \u00XX, one escape per byte.
  void string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    for (const char c : text) {
      // Room for the longest escape is made before each byte, so a flush may split a string
      // between bytes but never inside one escape.
      reserve(kLongestEscape);
      const auto byte = static_cast<unsigned char>(c);
      char* out = buffer_.data() + used_;
      if (c == '"' || c == '\\') {
        out[0] = '\\';
        out[1] = c;
        used_ += 2;
      } else if (byte < 0x20 || byte >= 0x7f) {
        std::memcpy(out, "\\u00", 4);
        out[4] = kHex[byte >> 4];
        out[5] = kHex[byte & 0xf];
        used_ += kLongestEscape;
      } else {
        out[0] = c;
        used_ += 1;
      }
    }
    put('"');
  }

  // Hands what the buffer holds to the sink.
  void flush() {
    // An empty buffer makes no sink call, so the sink never receives an empty piece.
    if (used_ == 0) return;
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kNumberBytes = 32;  // longest shortest-form double or int64 text is 24 bytes
  static constexpr std::size_t kLongestEscape = 6;

  void reserve(std::size_t bytes) {
    // used_ never exceeds the buffer size, so this subtraction cannot wrap.
    if (buffer_.size() - used_ < bytes) flush();
  }

  const DumpSink& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// Writes the members of one object: the constructor opens it, close() ends it.
// Keys are plain identifiers and go out unescaped.
class ObjectWriter {
 public:
  // The brace is written at once, but nothing closes the object on destruction; close() must be
  // called.
  explicit ObjectWriter(DumpWriter& out) : out_(out) { out_.put('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <typename T>
  ObjectWriter& field(std::string_view key, const T& value) {
    name(key);
    if constexpr (std::is_floating_point_v<T>) {
      out_.number(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
      out_.number(static_cast<std::int64_t>(value));
    } else {
      out_.string(value);
    }
    return *this;
  }

  void name(std::string_view key) {
    // A comma goes before every member but the first.
    if (!first_) out_.put(',');
    first_ = false;
    out_.put('"');
    out_.raw(key);
    out_.raw("\":");
  }

  void close() { out_.put('}'); }

 private:
  DumpWriter& out_;
  bool first_ = true;
};

void write(DumpWriter& out, const ElementRecord& r) {
  // A temporary writer is chained and closed; the order of the field calls is the key order in the
  // dump. The other record writers below follow the same pattern.
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("z", r.z)
      .field("abundance", r.abundance)
      .field("row_count", r.row_count)
      .field("group_count", r.group_count)
      .field("ion_count", r.ion_count)
      .field("last_row", r.last_row)
      .field("first_record", r.first_record)
      .field("record_count", r.record_count)
      .close();
}

void write(DumpWriter& out, const CompactRowRecord& r) {
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("row", r.row)
      .field("group", r.group)
      .field("ion_ordinal", r.ion_ordinal)
      .field("charge", r.charge)
      .field("first_row_flag", r.first_row_flag)
      .field("energy", r.energy)
      .field("weight", r.weight)
      .field("qn_first", r.qn_first)
      .field("qn_third", r.qn_third)
      .field("level_number", r.level_number)
      .close();
}

void write(DumpWriter& out, const ProgramRecord& r) {
  ObjectWriter(out)
      .field("program_key", r.program_key)
      .field("record", r.record)
      .field("next_in_element", r.next_in_element)
      .field("element_index", r.element_index)
      .field("native_kind", r.native_kind)
      .field("data_type", r.data_type)
      .field("rate_type", r.rate_type)
      .field("ion_ordinal", r.ion_ordinal)
      .field("ion_number", r.ion_number)
      .field("lower_row", r.lower_row)
      .field("upper_row", r.upper_row)
      .field("reals_offset", r.reals_offset)
      .field("reals_length", r.reals_length)
      .field("integers_offset", r.integers_offset)
      .field("integers_length", r.integers_length)
      .field("factor", r.factor)
      .field("energy", r.energy)
      .field("atomic_mass", r.atomic_mass)
      .field("width", r.width)
      .field("line_index", r.line_index)
      .field("continuum_index", r.continuum_index)
      .field("active", r.active)
      .close();
}

void write(DumpWriter& out, const TerminalLevelRecord& r) {
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("ion_number", r.ion_number)
      .field("first_row", r.first_row)
      .field("level_count", r.level_count)
      .field("energy", r.energy)
      .field("weight", r.weight)
      .close();
}

void write(DumpWriter& out, const LeveltempLevelRecord& r) {
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("ion_number", r.ion_number)
      .field("level", r.level)
      .field("level_record", r.level_record)
      .field("energy", r.energy)
      .field("weight", r.weight)
      .close();
}

void write(DumpWriter& out, const LevelIdentityState& r) {
  ObjectWriter(out)
      .field("level_number", r.level_number)
      .field("z", r.z)
      .field("energy", r.energy)
      .field("ion_label", r.ion_label)
      .field("key_z", r.key_z)
      .field("level_label", r.level_label)
      .field("local_level", r.local_level)
      .close();
}

void write(DumpWriter& out, const RateIdentityState& r) {
  ObjectWriter(out)
      .field("record", r.record)
      .field("z", r.z)
      .field("ion_number", r.ion_number)
      .field("level_count", r.level_count)
      .field("data_type", r.data_type)
      .field("rate_type", r.rate_type)
      .field("lower_endpoint", r.lower_endpoint)
      .field("upper_endpoint", r.upper_endpoint)
      .close();
}

void write(DumpWriter& out, const LineIdentityState& r) {
  ObjectWriter(out)
      .field("line_number", r.line_number)
      .field("wavelength", r.wavelength)
      .field("ion_label", r.ion_label)
      .field("lower_label", r.lower_label)
      .field("upper_label", r.upper_label)
      .field("rate_type", r.rate_type)
      .field("data_type", r.data_type)
      .field("atomic_mass", r.atomic_mass)
      .field("primary_value", r.primary_value)
      .field("reserved_value", r.reserved_value)
      .field("binemis_value", r.binemis_value)
      .field("record", r.record)
      .field("lower_level", r.lower_level)
      .field("upper_level", r.upper_level)
      .field("lower_energy", r.lower_energy)
      .field("upper_energy", r.upper_energy)
      .field("lower_weight", r.lower_weight)
      .field("upper_weight", r.upper_weight)
      .field("lower_extra_real", r.lower_extra_real)
      .field("upper_extra_real", r.upper_extra_real)
      .field("lower_qn_first", r.lower_qn_first)
      .field("upper_qn_first", r.upper_qn_first)
      .field("lower_qn_second", r.lower_qn_second)
      .field("upper_qn_second", r.upper_qn_second)
      .field("lower_qn_third", r.lower_qn_third)
      .field("upper_qn_third", r.upper_qn_third)
      .close();
}

void write(DumpWriter& out, const RrcIdentityState& r) {
  ObjectWriter(out)
      .field("continuum_number", r.continuum_number)
      .field("level_number", r.level_number)
      .field("threshold_energy", r.threshold_energy)
      .field("ion_label", r.ion_label)
      .field("level_label", r.level_label)
      .field("continuum_kind", r.continuum_kind)
      .field("local_level", r.local_level)
      .field("target_level", r.target_level)
      .field("rate_type", r.rate_type)
      .field("record", r.record)
      .close();
}

void write(DumpWriter& out, const ElementSummary& r) {
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("z", r.z)
      .field("abundance", r.abundance)
      .field("row_offset", r.row_offset)
      .field("row_count", r.row_count)
      .field("ion_count", r.ion_count)
      .close();
}

void write(DumpWriter& out, const CompactRowMetadataState& r) {
  ObjectWriter(out)
      .field("element_index", r.element_index)
      .field("row", r.row)
      .field("group", r.group)
      .field("ion_ordinal", r.ion_ordinal)
      .field("charge", r.charge)
      .field("energy", r.energy)
      .field("weight", r.weight)
      .field("qn_first", r.qn_first)
      .field("qn_third", r.qn_third)
      .field("level_number", r.level_number)
      .field("ion_label", r.ion_label)
      .field("level_label", r.level_label)
      .close();
}

// These scalar overloads serve the number arrays handled by the vector write below.
void write(DumpWriter& out, double value) {
  out.number(value);
}

// The constraint keeps vectors and record types out of this template, so they reach their own
// overloads.
template <typename T>
requires std::is_integral_v<T>
void write(DumpWriter& out, T value) {
  out.number(static_cast<std::int64_t>(value));
}

// Arrays of objects put one element per line; arrays of numbers stay on one.
template <typename T>
void write(DumpWriter& out, const std::vector<T>& values) {
  // Class elements, the records, go one per line, giving "[\n{...},\n{...}]" with the closing
  // bracket after the last element.
  constexpr bool one_per_line = std::is_class_v<T>;
  out.put('[');
  bool first = true;
  for (const T& value : values) {
    if (!first) out.put(',');
    if (one_per_line) out.put('\n');
    first = false;
    write(out, value);
  }
  out.put(']');
}

// Each member starts on a new line. A std::string goes straight to DumpWriter::string, since no
// write overload takes one.
template <typename T>
void member(DumpWriter& out, ObjectWriter& object, std::string_view key, const T& value) {
  out.put('\n');
  object.name(key);
  if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else {
    write(out, value);
  }
}

}  // namespace

// A text longer than the 64-byte buffer reaches `out` in several pieces. For the input a"b the
// result is "a\"b" with the quotes.
std::string json_string_literal(std::string_view text) {
  std::string out;
  const DumpSink sink = [&out](std::string_view piece) { out.append(piece); };
  DumpWriter writer(sink, DumpWriter::kSmallBufferBytes);
  writer.string(text);
  // The writer does not flush when it is destroyed, so without this call the last bytes would
  // never reach `out`.
  writer.flush();
  return out;
}

// 0.5 gives 0.5, and NaN gives "nan" with its quotes.
std::string json_double(double value) {
  std::string out;
  const DumpSink sink = [&out](std::string_view piece) { out.append(piece); };
  DumpWriter writer(sink, DumpWriter::kSmallBufferBytes);
  writer.number(value);
  writer.flush();
  return out;
}

// The function-try-block turns a bad_alloc, from the buffer or from the sink, into a
// runtime_error, while other exceptions pass through. By then the sink may already have received
// part of the dump.
void write_program_dump(const ProgramStorage& s, const DumpSink& sink) try {
  DumpWriter out(sink);
  ObjectWriter object(out);
  // Members are written in this fixed order, which is the key order of the dump.
  member(out, object, "name", s.name);
  member(out, object, "structure_record_count", s.structure_record_count);
  member(out, object, "unsupported_type_count", s.unsupported_type_count);
  member(out, object, "database_line_count", s.database_line_count);
  member(out, object, "database_continuum_count", s.database_continuum_count);
  member(out, object, "unsupported_types", s.unsupported_types);
  member(out, object, "element_records", s.element_records);
  member(out, object, "compact_rows", s.compact_rows);
  member(out, object, "program_records", s.program_records);
  member(out, object, "terminal_levels", s.terminal_levels);
  member(out, object, "leveltemp_levels", s.leveltemp_levels);
  member(out, object, "reals", s.reals);
  member(out, object, "integers", s.integers);
  member(out, object, "row_level_identities", s.row_level_identities);
  member(out, object, "ion_level_identities", s.ion_level_identities);
  member(out, object, "rate_identities", s.rate_identities);
  member(out, object, "line_identities", s.line_identities);
  member(out, object, "record_continuum_identities", s.record_continuum_identities);
  member(out, object, "continuum_identities", s.continuum_identities);
  member(out, object, "element_summaries", s.element_summaries);
  member(out, object, "row_metadata", s.row_metadata);
  member(out, object, "row_level_sets", s.row_level_sets);
  member(out, object, "row_level_terminal_flags", s.row_level_terminal_flags);
  // The closing brace gets its own line after the last member.
  out.put('\n');
  object.close();
  // Hands over whatever the buffer still holds; without it the dump would end early.
  out.flush();
} catch (const std::bad_alloc&) {
  throw std::runtime_error("out of memory while writing the JSON dump");
}

std::string program_dump_json(const ProgramStorage& s) try {
  std::string out;
  // The text grows through the sink's appends. A bad_alloc thrown inside write_program_dump is
  // already turned into a runtime_error there.
  write_program_dump(s, [&out](std::string_view piece) { out.append(piece); });
  return out;
} catch (const std::bad_alloc&) {
  // The partial text is already released here.
  throw std::runtime_error("out of memory while writing the JSON dump");
}

}  // namespace ovira_tool
