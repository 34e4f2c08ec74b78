// A thin owner of a netCDF-4 file over the netCDF C library: every call's
// status becomes a std::runtime_error("netCDF: <what>: <library text>"),
// and the file is closed when its owner goes.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovira_tool::netcdf {

// Throws unless status is NC_NOERR.
void check(int status, const std::string& what);

// A variable's name, type and dimensions.
struct VariableInfo {
  int id = -1;
  std::string name;
  nc_type type = NC_NAT;
  std::vector<int> dimensions;
};

class File {
 public:
  // A new netCDF-4 (HDF5) file, replacing any file at path.
  static File create(const std::filesystem::path& path);
  static File open(const std::filesystem::path& path);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int id() const { return id_; }
  const std::string& name() const { return name_; }

  int add_dimension(const std::string& name, std::size_t length);
  int dimension(const std::string& name) const;
  std::string dimension_name(int dimension) const;
  std::size_t dimension_length(int dimension) const;
  int add_variable(const std::string& name, nc_type type, const std::vector<int>& dimensions);
  std::optional<int> find_variable(const std::string& name) const;
  int variable(const std::string& name) const;
  std::vector<VariableInfo> variables() const;

  // Attributes; `variable` NC_GLOBAL for the file's own.
  void put_text(int variable, const std::string& name, const std::string& value);
  void put_double(int variable, const std::string& name, double value);
  void put_int(int variable, const std::string& name, long long value);
  // An attribute of 32-bit integers (NC_INT).
  void put_ints(int variable, const std::string& name, const std::vector<int>& values);
  std::optional<std::string> text(int variable, const std::string& name) const;
  std::optional<long long> integer(int variable, const std::string& name) const;
  std::vector<std::string> attribute_names(int variable) const;
  void copy_attribute(int variable, const std::string& name, const File& to, int to_variable) const;
  void end_definitions();

  // Hyperslabs: `start` and `count` per dimension of the variable.
  void put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           const double* values);
  void put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           const int* values);
  void put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           const long long* values);
  void put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           const std::vector<std::string>& values);
  void get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           double* values) const;
  void get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           int* values) const;
  void get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
           long long* values) const;
  std::vector<std::string> get_strings(int variable, const std::vector<std::size_t>& start,
                                       const std::vector<std::size_t>& count) const;

  // Writes what is buffered and closes the file; throws on failure. The
  // destructor closes an open file too, without a word.
  void close();

 private:
  File(int id, std::string name) : id_(id), name_(std::move(name)) {}
  std::string where(const std::string& what) const { return name_ + ": " + what; }

  int id_ = -1;
  std::string name_;
};

}  // namespace ovira_tool::netcdf
