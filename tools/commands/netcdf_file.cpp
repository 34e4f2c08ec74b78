/*
 * Wraps the netCDF C library for one file at a time. Each File holds the library's id and the path
 * text, and every call hands its status to check, which turns any status other than NC_NOERR into
 * a std::runtime_error whose text carries the file name and the step, built by where. A File comes
 * only from create or open. On a created file the caller defines dimensions, variables and
 * attributes, then calls end_definitions, and the hyperslab put and get calls move the data. The
 * id is set to -1 after a move or a close, so the destructor closes only a file that is still
 * open.
 */
#include "netcdf_file.hpp"

#include <stdexcept>
#include <utility>

namespace ovira_tool::netcdf {
namespace {

// Counts the elements a hyperslab covers as the product of the per-dimension counts, so {3, 4}
// gives 12 and an empty count (a scalar variable) gives 1.
std::size_t product(const std::vector<std::size_t>& count) {
  std::size_t total = 1;
  for (const std::size_t n : count) total *= n;
  return total;
}

}  // namespace

void check(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error("netCDF: " + what + ": " + nc_strerror(status));
}

File File::create(const std::filesystem::path& path) {
  int id = -1;
  // NC_CLOBBER replaces an existing file. NC_NETCDF4 selects the HDF5-based format, which is
  // needed for the NC_INT64 attributes of put_int and for NC_STRING variables.
  check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), "cannot create " + path.string());
  return File(id, path.string());
}

File File::open(const std::filesystem::path& path) {
  int id = -1;
  // Opened read-only, so definitions and puts on this File fail in the library and throw through
  // check.
  check(nc_open(path.c_str(), NC_NOWRITE, &id), "cannot open " + path.string());
  return File(id, path.string());
}

File::~File() {
  // Any close status is dropped because a destructor must not throw. An id of -1 marks a
  // moved-from or closed File.
  if (id_ >= 0) (void)nc_close(id_);
}

// The source is left with -1 so that its destructor does not close the id this object now owns.
File::File(File&& other) noexcept : id_(std::exchange(other.id_, -1)), name_(std::move(other.name_)) {}

void File::close() {
  // The id is cleared before the status is checked, so even a failed close leaves nothing for the
  // destructor to close again.
  const int id = std::exchange(id_, -1);
  check(nc_close(id), where("cannot close"));
}

int File::add_dimension(const std::string& name, std::size_t length) {
  int dimension = -1;
  check(nc_def_dim(id_, name.c_str(), length, &dimension), where("dimension " + name));
  return dimension;
}

int File::dimension(const std::string& name) const {
  int dimension = -1;
  check(nc_inq_dimid(id_, name.c_str(), &dimension), where("dimension " + name));
  return dimension;
}

std::string File::dimension_name(int dimension) const {
  // One byte beyond NC_MAX_NAME holds the terminating null the library writes.
  char name[NC_MAX_NAME + 1] = {};
  check(nc_inq_dimname(id_, dimension, name), where("dimension name"));
  return name;
}

std::size_t File::dimension_length(int dimension) const {
  std::size_t length = 0;
  check(nc_inq_dimlen(id_, dimension, &length), where("dimension length"));
  return length;
}

int File::add_variable(const std::string& name, nc_type type, const std::vector<int>& dimensions) {
  int variable = -1;
  check(nc_def_var(id_, name.c_str(), type, static_cast<int>(dimensions.size()), dimensions.data(), &variable),
        where("variable " + name));
  return variable;
}

// Reports any failure status as nullopt instead of throwing, for callers that probe for an
// optional variable; variable() is the throwing form.
std::optional<int> File::find_variable(const std::string& name) const {
  int variable = -1;
  if (nc_inq_varid(id_, name.c_str(), &variable) != NC_NOERR) return std::nullopt;
  return variable;
}

int File::variable(const std::string& name) const {
  int variable = -1;
  check(nc_inq_varid(id_, name.c_str(), &variable), where("variable " + name));
  return variable;
}

std::vector<VariableInfo> File::variables() const {
  int count = 0;
  check(nc_inq_nvars(id_, &count), where("variables"));
  std::vector<VariableInfo> found;
  // Variable ids in the file run from 0 to count-1, so the loop index serves as the id.
  for (int v = 0; v < count; ++v) {
    char name[NC_MAX_NAME + 1] = {};
    int dimensions[NC_MAX_VAR_DIMS] = {};
    int rank = 0;
    VariableInfo info;
    // The dimension buffer has room for any rank, and only the first rank entries are copied out.
    // The attribute count is not asked for (nullptr).
    check(nc_inq_var(id_, v, name, &info.type, &rank, dimensions, nullptr), where("variable"));
    info.id = v;
    info.name = name;
    info.dimensions.assign(dimensions, dimensions + rank);
    found.push_back(std::move(info));
  }
  return found;
}

void File::put_text(int variable, const std::string& name, const std::string& value) {
  // Writes value.size() characters with no terminating null.
  check(nc_put_att_text(id_, variable, name.c_str(), value.size(), value.c_str()), where("attribute " + name));
}

void File::put_double(int variable, const std::string& name, double value) {
  check(nc_put_att_double(id_, variable, name.c_str(), NC_DOUBLE, 1, &value), where("attribute " + name));
}

void File::put_int(int variable, const std::string& name, long long value) {
  check(nc_put_att_longlong(id_, variable, name.c_str(), NC_INT64, 1, &value), where("attribute " + name));
}

void File::put_ints(int variable, const std::string& name, const std::vector<int>& values) {
  check(nc_put_att_int(id_, variable, name.c_str(), NC_INT, values.size(), values.data()), where("attribute " + name));
}

std::optional<std::string> File::text(int variable, const std::string& name) const {
  nc_type type = NC_NAT;
  std::size_t length = 0;
  // Only NC_CHAR attributes count as text. A missing attribute or an NC_STRING attribute gives
  // nullopt, not an error. The stored length sizes the result, so any null bytes stored in the
  // file stay in the string.
  if (nc_inq_att(id_, variable, name.c_str(), &type, &length) != NC_NOERR || type != NC_CHAR) return std::nullopt;
  std::string value(length, '\0');
  check(nc_get_att_text(id_, variable, name.c_str(), value.data()), where("attribute " + name));
  return value;
}

std::optional<long long> File::integer(int variable, const std::string& name) const {
  nc_type type = NC_NAT;
  std::size_t length = 0;
  // Accepts only a one-element attribute of a numeric type, which the library reads through its
  // conversion to long long. Text and string attributes, and arrays, give nullopt.
  if (nc_inq_att(id_, variable, name.c_str(), &type, &length) != NC_NOERR || length != 1 || type == NC_CHAR ||
      type == NC_STRING) {
    return std::nullopt;
  }
  long long value = 0;
  check(nc_get_att_longlong(id_, variable, name.c_str(), &value), where("attribute " + name));
  return value;
}

std::vector<std::string> File::attribute_names(int variable) const {
  int count = 0;
  // The file's own attributes are counted with nc_inq_natts and a variable's with nc_inq_varnatts.
  // Attribute numbers then run from 0 to count-1.
  if (variable == NC_GLOBAL) {
    check(nc_inq_natts(id_, &count), where("attributes"));
  } else {
    check(nc_inq_varnatts(id_, variable, &count), where("attributes"));
  }
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    char name[NC_MAX_NAME + 1] = {};
    check(nc_inq_attname(id_, variable, k, name), where("attribute name"));
    names.emplace_back(name);
  }
  return names;
}

void File::copy_attribute(int variable, const std::string& name, const File& to, int to_variable) const {
  check(nc_copy_att(id_, variable, name.c_str(), to.id_, to_variable), where("attribute " + name));
}

void File::end_definitions() {
  check(nc_enddef(id_), where("cannot end the definitions"));
}

void File::put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               const double* values) {
  // start and count need one entry per dimension of the variable, and values must hold
  // product(count) elements in row-major order.
  check(nc_put_vara_double(id_, variable, start.data(), count.data(), values), where("cannot write"));
}

void File::put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               const int* values) {
  check(nc_put_vara_int(id_, variable, start.data(), count.data(), values), where("cannot write"));
}

void File::put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               const long long* values) {
  check(nc_put_vara_longlong(id_, variable, start.data(), count.data(), values), where("cannot write"));
}

void File::put(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  pointers.reserve(values.size());
  // The pointers point into the strings of values, which stay alive for the whole call.
  for (const auto& value : values) pointers.push_back(value.c_str());
  check(nc_put_vara_string(id_, variable, start.data(), count.data(), pointers.data()), where("cannot write"));
}

void File::get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               double* values) const {
  check(nc_get_vara_double(id_, variable, start.data(), count.data(), values), where("cannot read"));
}

void File::get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               int* values) const {
  check(nc_get_vara_int(id_, variable, start.data(), count.data(), values), where("cannot read"));
}

void File::get(int variable, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
               long long* values) const {
  check(nc_get_vara_longlong(id_, variable, start.data(), count.data(), values), where("cannot read"));
}

std::vector<std::string> File::get_strings(int variable, const std::vector<std::size_t>& start,
                                           const std::vector<std::size_t>& count) const {
  // Sized so the library can fill one pointer per element of the hyperslab.
  std::vector<char*> pointers(product(count), nullptr);
  check(nc_get_vara_string(id_, variable, start.data(), count.data(), pointers.data()), where("cannot read"));
  std::vector<std::string> values;
  values.reserve(pointers.size());
  // A null pointer from the library becomes an empty string.
  for (const char* value : pointers) values.emplace_back(value != nullptr ? value : "");
  (void)nc_free_string(pointers.size(), pointers.data());
  return values;
}

}  // namespace ovira_tool::netcdf
