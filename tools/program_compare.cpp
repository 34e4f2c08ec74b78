/*
 * Turns each program into a per-element model keyed by readable text, then diffs two such models.
 * model_of maps records to elements through element indexes and labels ions and levels from row
 * metadata and identity tables. It files levels, lines, continua and rate records under unique
 * keys. compare_programs walks the union of elements and reports differing counts, then entries
 * removed, changed beyond rtol or added, and last the rate records found on one side only. Output
 * follows element number, then each map's key order.
 */
#include "program_compare.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "element_symbols.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::ProgramStorage;

struct LevelEntry {
  double energy = 0.0;
  double weight = 0.0;
};
struct LineEntry {
  double wavelength = 0.0;
  double strength = 0.0;
};

// counts holds "ions", "rows", "records", "lines" and "continua" when the element has an element
// record. records is a multiset, so repeated descriptions are counted one by one when the sides
// are compared.
struct ElementModel {
  std::map<std::string, long long> counts;
  std::map<std::string, LevelEntry> levels;
  std::map<std::string, LineEntry> lines;
  std::map<std::string, double> continua;
  std::multiset<std::string> records;
};

// A key made unique by its occurrence: the second "2p" of an ion is "2p#2".
std::string unique_key(std::map<std::string, int>& seen, const std::string& key) {
  // The counter is per key within one element's `seen` map, so a third "2p" becomes "2p#3". Which
  // entry gets which suffix follows record order, so reordered duplicates pair up differently
  // between A and B.
  const int n = ++seen[key];
  return n == 1 ? key : key + "#" + std::to_string(n);
}

// An unlabelled level reads "level 7", while a labelled one is quoted, so a label that is itself
// "level 7" becomes "\"level 7\"" and stays distinct.
std::string level_name(const std::string& label, int local_level) {
  return label.empty() ? "level " + std::to_string(local_level) : "\"" + label + "\"";
}

std::string default_ion_label(int z, int tag) {
  std::string symbol = element_symbol(z);
  // Unknown symbols become "z" plus the number, so z 130 with tag 1 gives "z130_1". Letters are
  // then lowercased, so a symbol "Fe" with tag 2 gives "fe_2".
  if (symbol == "?") symbol = "z" + std::to_string(z);
  for (char& c : symbol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return symbol + "_" + std::to_string(tag);
}

std::map<int, ElementModel> model_of(const ProgramStorage& p) {
  std::map<int, ElementModel> model;
  std::unordered_map<int, int> z_of_index;
  for (const auto& e : p.element_records) {
    z_of_index[e.element_index] = e.z;
    auto& counts = model[e.z].counts;
    counts["ions"] = e.ion_count;
    counts["rows"] = e.row_count;
    counts["records"] = e.record_count;
    // Lines and continua start at 0 and are counted by the loops below, so both programs report
    // them even when they have none.
    counts["lines"] = 0;
    counts["continua"] = 0;
  }
  std::unordered_map<long long, int> z_of_record;
  // operator[] on z_of_index yields 0 for an element index with no element record, and such
  // records are filed under z 0.
  for (const auto& r : p.program_records) z_of_record[r.record] = z_of_index[r.element_index];
  // A record that is not among the program records also falls under z 0.
  const auto z_for = [&](long long record) {
    const auto found = z_of_record.find(record);
    return found == z_of_record.end() ? 0 : found->second;
  };

  // Ion labels per (element index, ion tag): the label of each ion's first
  // row when the row is its own, else the label a nameless ion gets.
  std::map<std::pair<int, int>, std::string> row_label;
  for (const auto& row : p.row_metadata) row_label[{row.element_index, row.row}] = row.ion_label;
  std::map<std::pair<int, int>, int> row_ordinal;
  for (const auto& row : p.row_metadata) row_ordinal[{row.element_index, row.row}] = row.ion_ordinal;
  std::map<std::pair<int, int>, std::string> ion_label;
  std::map<int, int> ordinal;
  for (const auto& t : p.terminal_levels) {
    // k is this ion's position within its element in terminal_levels order. The first row's label
    // is used only when that row carries the same ordinal, so a row of another ion never lends its
    // label.
    const int k = ++ordinal[t.element_index];
    const std::pair<int, int> at{t.element_index, t.first_row};
    const auto found = row_label.find(at);
    ion_label[{t.element_index, t.ion_number}] = found != row_label.end() && row_ordinal[at] == k
                                                     ? found->second
                                                     : default_ion_label(z_of_index[t.element_index], t.ion_number);
  }
  std::map<std::tuple<int, std::string, int>, std::string> level_label;
  for (const auto& id : p.ion_level_identities) level_label[{id.z, id.ion_label, id.local_level}] = id.level_label;

  std::map<int, std::map<std::string, int>> seen_levels;
  for (const auto& l : p.leveltemp_levels) {
    const int z = z_of_index[l.element_index];
    // An ion with no terminal-level entry gets an empty label here, because operator[] inserts
    // one.
    const std::string ion = ion_label[{l.element_index, l.ion_number}];
    const auto label = level_label.find({z, ion, l.level});
    const std::string key =
        unique_key(seen_levels[z], ion + " " + level_name(label == level_label.end() ? "" : label->second, l.level));
    // unique_key makes each key new, so a repeated level never overwrites an earlier one.
    model[z].levels[key] = {l.energy, l.weight};
  }
  std::map<int, std::map<std::string, int>> seen_lines;
  for (const auto& l : p.line_identities) {
    const int z = z_for(l.record);
    const std::string key = unique_key(seen_lines[z], l.ion_label + " " + level_name(l.lower_label, l.lower_level) +
                                                          " - " + level_name(l.upper_label, l.upper_level));
    model[z].lines[key] = {l.wavelength, l.primary_value};
    ++model[z].counts["lines"];
  }
  std::map<int, std::map<std::string, int>> seen_continua;
  for (const auto& c : p.record_continuum_identities) {
    const int z = z_for(c.record);
    const std::string key = unique_key(seen_continua[z], c.ion_label + " " + level_name(c.level_label, c.local_level) +
                                                             " (rate type " + std::to_string(c.rate_type) + ")");
    model[z].continua[key] = c.threshold_energy;
    ++model[z].counts["continua"];
  }
  for (const auto& r : p.rate_identities) {
    model[r.z].records.insert("data type " + std::to_string(r.data_type) + ", rate type " +
                              std::to_string(r.rate_type) + ", ion " + std::to_string(r.ion_number) + ", endpoints " +
                              std::to_string(r.lower_endpoint) + "-" + std::to_string(r.upper_endpoint));
  }
  return model;
}

bool same(double a, double b, double rtol) {
  // NaN matches only NaN. The exact check lets equal infinities match, where inf - inf would give
  // NaN. With rtol 0.01, 100 and 101 differ by 1 ≤ 1.01 and match, while 0 and 1e-300 never match
  // for rtol below 1.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= rtol * std::max(std::fabs(a), std::fabs(b));
}

std::string change(const char* what, double a, double b) {
  return std::string(what) + " " + format_double(a) + " -> " + format_double(b);
}

// Reports removals and changes in A's key order, then additions in B's key order. `compare`
// returns an empty string for entries it counts as unchanged.
template <class Entry, class Compare>
void compare_maps(int z, const char* kind, const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b,
                  Compare compare, std::vector<ProgramDifference>& out) {
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end()) {
      out.push_back({z, std::string(kind) + " " + key + " removed"});
    } else if (std::string text = compare(value, other->second); !text.empty()) {
      out.push_back({z, std::string(kind) + " " + key + ": " + text});
    }
  }
  for (const auto& [key, value] : b) {
    if (!a.count(key)) out.push_back({z, std::string(kind) + " " + key + " added"});
  }
}

}  // namespace

std::vector<ProgramDifference> compare_programs(const ProgramStorage& pa, const ProgramStorage& pb, double rtol) {
  const auto a = model_of(pa);
  const auto b = model_of(pb);
  std::vector<ProgramDifference> out;
  std::set<int> elements;
  for (const auto& [z, m] : a) elements.insert(z);
  for (const auto& [z, m] : b) elements.insert(z);
  for (const int z : elements) {
    const auto ea = a.find(z);
    const auto eb = b.find(z);
    // B is checked first, so an element present only in A is reported and skipped before A is
    // looked up.
    if (eb == b.end()) {
      out.push_back({z, "element only in A"});
      continue;
    }
    if (ea == a.end()) {
      out.push_back({z, "element only in B"});
      continue;
    }
    const ElementModel& ma = ea->second;
    const ElementModel& mb = eb->second;
    // Count names are taken from A, and a name that B lacks is compared against 0.
    for (const auto& [name, count] : ma.counts) {
      const auto other = mb.counts.find(name);
      const long long count_b = other == mb.counts.end() ? 0 : other->second;
      if (count != count_b) out.push_back({z, name + " " + std::to_string(count) + " -> " + std::to_string(count_b)});
    }
    compare_maps(
        z, "level", ma.levels, mb.levels,
        [rtol](const LevelEntry& x, const LevelEntry& y) {
          std::string text;
          if (!same(x.energy, y.energy, rtol)) text += change("energy", x.energy, y.energy);
          // Several changes to one entry are joined with ", " into a single line.
          if (!same(x.weight, y.weight, rtol))
            text += (text.empty() ? "" : ", ") + change("weight", x.weight, y.weight);
          return text;
        },
        out);
    compare_maps(
        z, "line", ma.lines, mb.lines,
        [rtol](const LineEntry& x, const LineEntry& y) {
          std::string text;
          if (!same(x.wavelength, y.wavelength, rtol)) text += change("wavelength", x.wavelength, y.wavelength);
          if (!same(x.strength, y.strength, rtol)) {
            text += (text.empty() ? "" : ", ") + change("strength", x.strength, y.strength);
          }
          return text;
        },
        out);
    compare_maps(
        z, "continuum", ma.continua, mb.continua,
        [rtol](double x, double y) { return same(x, y, rtol) ? std::string() : change("threshold", x, y); }, out);
    std::vector<std::string> removed;
    std::vector<std::string> added;
    // Both sides are sorted multisets, so set_difference keeps multiplicity: a record twice in A
    // and once in B is reported removed once.
    std::set_difference(ma.records.begin(), ma.records.end(), mb.records.begin(), mb.records.end(),
                        std::back_inserter(removed));
    std::set_difference(mb.records.begin(), mb.records.end(), ma.records.begin(), ma.records.end(),
                        std::back_inserter(added));
    for (const auto& r : removed) out.push_back({z, "record removed: " + r});
    for (const auto& r : added) out.push_back({z, "record added: " + r});
  }
  return out;
}

}  // namespace ovira_tool
