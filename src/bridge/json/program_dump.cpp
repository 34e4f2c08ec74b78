#include "ovira/program_dump.hpp"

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

#include "json/json_values.hpp"
#include "ovira/program_dump_fields.hpp"

namespace ovira_atdb_runtime {
namespace {

// Text of the dump in a fixed buffer handed to the sink whenever it fills and
// once at the end, so the dump's own memory stays at the buffer's size.
class DumpWriter {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kSmallBufferBytes = 64;

  explicit DumpWriter(const DumpSink& sink, std::size_t buffer_bytes = kBufferBytes)
      : sink_(sink), buffer_(buffer_bytes) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  void put(char c) {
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
    if (std::isnan(value)) {
      raw("\"nan\"");
    } else if (std::isinf(value)) {
      raw(value > 0 ? "\"inf\"" : "\"-inf\"");
    } else {
      reserve(kNumberBytes);
      const auto result = std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value);
      used_ = static_cast<std::size_t>(result.ptr - buffer_.data());
    }
  }

  void number(std::int64_t value) {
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
    if (used_ == 0) return;
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kNumberBytes = 32;  // longest shortest-form double or int64 text is 24 bytes
  static constexpr std::size_t kLongestEscape = 6;

  void reserve(std::size_t bytes) {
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

void write(DumpWriter& out, double value) {
  out.number(value);
}

template <typename T>
requires std::is_integral_v<T>
void write(DumpWriter& out, T value) {
  out.number(static_cast<std::int64_t>(value));
}

// One record as an object of its dump fields.
template <typename Record>
requires std::is_class_v<Record>
void write(DumpWriter& out, const Record& r) {
  ObjectWriter object(out);
  for_each_dump_field<Record>([&](const auto& field) { object.field(field.name, r.*field.member); });
  object.close();
}

// Arrays of objects put one element per line; arrays of numbers stay on one.
template <typename T>
void write(DumpWriter& out, const std::vector<T>& values) {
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

std::string json_string_literal(std::string_view text) {
  std::string out;
  const DumpSink sink = [&out](std::string_view piece) { out.append(piece); };
  DumpWriter writer(sink, DumpWriter::kSmallBufferBytes);
  writer.string(text);
  writer.flush();
  return out;
}

std::string json_double(double value) {
  std::string out;
  const DumpSink sink = [&out](std::string_view piece) { out.append(piece); };
  DumpWriter writer(sink, DumpWriter::kSmallBufferBytes);
  writer.number(value);
  writer.flush();
  return out;
}

void write_program_dump(const ProgramStorage& s, const DumpSink& sink) try {
  DumpWriter out(sink);
  ObjectWriter object(out);
  for_each_dump_field<ProgramStorage>([&](const auto& field) { member(out, object, field.name, s.*field.member); });
  out.put('\n');
  object.close();
  out.flush();
} catch (const std::bad_alloc&) {
  throw std::runtime_error("out of memory while writing the JSON dump");
}

std::string program_dump_json(const ProgramStorage& s) try {
  std::string out;
  write_program_dump(s, [&out](std::string_view piece) { out.append(piece); });
  return out;
} catch (const std::bad_alloc&) {
  // The partial text is already released here.
  throw std::runtime_error("out of memory while writing the JSON dump");
}

}  // namespace ovira_atdb_runtime
