// Names of a lowered program's entries in database terms, looked up from its
// identity records: the element of an element index or a database record,
// the ion tag of an ion label, the labels of levels and compact rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

// "2p" for a labelled level, "level 3" for an unlabelled one.
inline std::string level_text(const std::string& label, std::int64_t local_level) {
  return label.empty() ? "level " + std::to_string(local_level) : label;
}

// "15.01 Å": a wavelength in Angstrom, six significant digits.
inline std::string wavelength_text(double angstrom) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g Å", angstrom);
  return text;
}

// What names the entries of one program: ions, labels and record partners,
// looked up from the identity records.
class Names {
 public:
  explicit Names(const ovira_atdb_runtime::ProgramStorage& p) {
    for (const auto& e : p.element_records) z_of_index_[e.element_index] = e.z;
    for (const auto& r : p.row_metadata) {
      const int z = z_of(r.element_index);
      ion_of_label_.emplace(std::make_pair(z, r.ion_label), r.charge + 1);
      label_of_ion_.emplace(std::make_pair(z, r.charge + 1), r.ion_label);
      row_label_[{r.element_index, r.row}] = {r.ion_label, r.level_label};
    }
    for (const auto& id : p.ion_level_identities) level_label_[{id.z, id.ion_label, id.local_level}] = id.level_label;
    for (const auto& l : p.line_identities) line_of_record_.emplace(l.record, &l);
    z_of_record_.reserve(p.program_records.size());
    for (const auto& r : p.program_records) z_of_record_.emplace(r.record, z_of(r.element_index));
  }

  int z_of(int element_index) const {
    const auto found = z_of_index_.find(element_index);
    return found == z_of_index_.end() ? 0 : found->second;
  }
  // The ion tag of an ion label; labels the rows never name are read as
  // "<symbol>_<tag>".
  int ion_of(int z, const std::string& label) const {
    const auto found = ion_of_label_.find({z, label});
    if (found != ion_of_label_.end()) return found->second;
    const auto underscore = label.rfind('_');
    return underscore == std::string::npos ? 0 : std::atoi(label.c_str() + underscore + 1);
  }
  std::string ion_label_of(int z, int ion_number) const {
    const auto found = label_of_ion_.find({z, ion_number});
    return found == label_of_ion_.end() ? std::string() : found->second;
  }
  // The element of a database record of the program; 0 when none.
  int z_of_record(std::int64_t record) const {
    const auto found = z_of_record_.find(record);
    return found == z_of_record_.end() ? 0 : found->second;
  }
  std::string level_label(int z, const std::string& ion_label, int local_level) const {
    const auto found = level_label_.find({z, ion_label, local_level});
    return found == level_label_.end() ? std::string() : found->second;
  }
  // The level label of a compact row, "row N" when unlabelled, "-" for none.
  std::string row_text(int element_index, int row) const {
    if (row == 0) return "-";
    const auto found = row_label_.find({element_index, row});
    if (found == row_label_.end() || found->second.second.empty()) return "row " + std::to_string(row);
    return found->second.second;
  }
  const ovira_run_state::LineIdentityState* line_of(std::int64_t record) const {
    const auto found = line_of_record_.find(record);
    return found == line_of_record_.end() ? nullptr : found->second;
  }

 private:
  std::map<int, int> z_of_index_;
  std::map<std::pair<int, std::string>, int> ion_of_label_;
  std::map<std::pair<int, int>, std::string> label_of_ion_;
  std::unordered_map<std::int64_t, int> z_of_record_;
  std::map<std::pair<int, int>, std::pair<std::string, std::string>> row_label_;
  std::map<std::tuple<int, std::string, int>, std::string> level_label_;
  std::unordered_map<std::int64_t, const ovira_run_state::LineIdentityState*> line_of_record_;
};

}  // namespace ovira_tool
