/*
 * Compares two lowered programs entry by entry and reports, per element, what was removed, added
 * or changed. compare_programs first tests whole-program equality through the dump field list;
 * only if that fails does it build a ProgramModel for each side, B's on its own thread. A model
 * files every element's entries under categories, each list sorted by a text matching key sliced
 * from one shared string. compare_models walks the union of atomic numbers and merges the two
 * sorted lists per category: unmatched keys are removed or added, and matched ones get a quick
 * numeric check before being expanded into named fields and payload spans whose differences become
 * change lines.
 */
#include "program_compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "element_symbols.hpp"
#include "ovira/program_dump_fields.hpp"
#include "program_names.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::ProgramStorage;

// The kinds of entry, also used as indexes into ElementModel and the per-element counts; their
// order is the order of compare_category_names and of the report.
enum Category { kElement, kIons, kLevels, kRows, kLines, kContinua, kRecords };

using Value = std::variant<std::int64_t, double, std::string>;
// A named value; Value holds an integer, a double or text, and only doubles compare under the
// tolerance.
struct Field {
  std::string name;
  Value value;
};

// What is compared of one entry: its fields, then a program record's
// payloads value by value ("reals[3]").
struct Entry {
  // The spans point into the program's payload arrays, so an Entry is usable only while its
  // ProgramStorage is.
  Entry(std::vector<Field> entry_fields, std::span<const double> entry_reals = {},
        std::span<const std::int64_t> entry_integers = {})
      : fields(std::move(entry_fields)), reals(entry_reals), integers(entry_integers) {}
  std::vector<Field> fields;
  std::span<const double> reals;
  std::span<const std::int64_t> integers;
};

// One entry of a program: its matching key, kept in the model's key text,
// and its position in the program's table of its kind. The n-th entry with
// the same key (n > 1, in program order) is matched by the key followed by
// "#n" and named with " (#n)".
struct Keyed {
  // Keys are not stored per entry: each is a slice of ProgramModel::keys_ given by offset and
  // length.
  std::size_t key_offset = 0;
  std::uint32_t key_length = 0;
  // Set by order(); 1 until then.
  std::uint32_t occurrence = 1;
  std::size_t index = 0;  // for kElement: the element record, or SIZE_MAX for the program
};

// The index given to the whole-program entry, filed under element 0.
constexpr std::size_t kWholeProgram = SIZE_MAX;

using Entries = std::vector<Keyed>;  // ascending matching key
using ElementModel = std::array<Entries, kCompareCategories>;

std::string occurrence_suffix(std::uint32_t occurrence) {
  return occurrence > 1 ? "#" + std::to_string(occurrence) : std::string();
}

// Three-way comparison of a1 + a2 with b1 + b2 as std::string compares them.
int compare_joined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  // Compares character by character across the join without building either string. Example:
  // ("ab", "#2") against ("ab#", "") compares "ab#2" with "ab#" and returns 1, since the shorter
  // is a prefix of the longer.
  const std::size_t length_a = a1.size() + a2.size();
  const std::size_t length_b = b1.size() + b2.size();
  for (std::size_t k = 0; k < std::min(length_a, length_b); ++k) {
    const auto ca = static_cast<unsigned char>(k < a1.size() ? a1[k] : a2[k - a1.size()]);
    const auto cb = static_cast<unsigned char>(k < b1.size() ? b1[k] : b2[k - b1.size()]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return length_a < length_b ? -1 : length_a > length_b ? 1 : 0;
}

// A record's slice of a payload array; offsets outside the array add nothing.
template <class T>
std::span<const T> payload(const std::vector<T>& values, std::int64_t offset, std::int64_t length) {
  // Clamps instead of failing: a negative offset, a non-positive length or an offset past the end
  // gives an empty span, and a length running past the end is cut. Example: 10 values, offset 8,
  // length 5 gives the 2 values at 8 and 9.
  const auto size = static_cast<std::int64_t>(values.size());
  if (offset < 0 || length <= 0 || offset >= size) return {};
  return std::span<const T>(values).subspan(static_cast<std::size_t>(offset),
                                            static_cast<std::size_t>(std::min(length, size - offset)));
}

// Calls visit(name, value) for each compared field of a line, in order;
// values are std::int64_t or double.
template <class Visit>
void visit_line_fields(const ovira_run_state::LineIdentityState& l, Visit&& visit) {
  // The order fixes the positions Numbers compares, so both sides visit the same 21 fields in the
  // same order.
  visit("wavelength", l.wavelength);
  visit("rate", l.primary_value);
  visit("reserved value", l.reserved_value);
  visit("binemis value", l.binemis_value);
  visit("atomic mass", l.atomic_mass);
  visit("data type", std::int64_t{l.data_type});
  visit("rate type", std::int64_t{l.rate_type});
  visit("lower level", std::int64_t{l.lower_level});
  visit("upper level", std::int64_t{l.upper_level});
  visit("lower energy", l.lower_energy);
  visit("upper energy", l.upper_energy);
  visit("lower weight", l.lower_weight);
  visit("upper weight", l.upper_weight);
  visit("lower extra real", l.lower_extra_real);
  visit("upper extra real", l.upper_extra_real);
  visit("lower qn first", std::int64_t{l.lower_qn_first});
  visit("upper qn first", std::int64_t{l.upper_qn_first});
  visit("lower qn second", std::int64_t{l.lower_qn_second});
  visit("upper qn second", std::int64_t{l.upper_qn_second});
  visit("lower qn third", std::int64_t{l.lower_qn_third});
  visit("upper qn third", std::int64_t{l.upper_qn_third});
}

// The same for a program record, with the endpoints of its rate identity
// when it has one.
template <class Visit>
void visit_record_fields(const ovira_atdb_runtime::ProgramRecord& r, const ovira_run_state::RateIdentityState* rate,
                         Visit&& visit) {
  visit("native kind", std::int64_t{r.native_kind});
  visit("active", std::int64_t{r.active});
  visit("ion ordinal", std::int64_t{r.ion_ordinal});
  visit("factor", r.factor);
  visit("energy", r.energy);
  visit("atomic mass", r.atomic_mass);
  visit("width", r.width);
  // Only the presence of a line or continuum is compared, not its index, so index shifts alone
  // make no difference.
  visit("has a line", std::int64_t{r.line_index > 0});
  visit("has a continuum", std::int64_t{r.continuum_index > 0});
  visit("reals count", std::int64_t{r.reals_length});
  visit("integers count", std::int64_t{r.integers_length});
  // Without a rate identity 11 fields are visited, with one 14; a record that has one against one
  // that has not then differs in count.
  if (rate == nullptr) return;
  visit("lower endpoint", std::int64_t{rate->lower_endpoint});
  visit("upper endpoint", std::int64_t{rate->upper_endpoint});
  visit("ion level count", std::int64_t{rate->level_count});
}

// The fields a visit names, for the listing of changes.
struct FieldList {
  std::vector<Field> fields;
  // Keeps each name with its value, in visit order, for the change lines.
  void operator()(const char* name, std::int64_t value) { fields.push_back({name, value}); }
  void operator()(const char* name, double value) { fields.push_back({name, value}); }
};

// The values a visit names, without names or allocation: what decides
// quickly that two entries are equal.
struct Numbers {
  // 24 slots cover the largest visit, the 21 line fields; every visit must stay within them.
  std::array<std::variant<std::int64_t, double>, 24> values;
  std::size_t size = 0;
  void operator()(const char*, std::int64_t value) { values[size++] = value; }
  void operator()(const char*, double value) { values[size++] = value; }
};

// Values must agree in count and in kind position by position; integers compare exactly, doubles
// under the tolerance.
bool same_numbers(const Numbers& a, const Numbers& b, const Tolerance& tolerance) {
  if (a.size != b.size) return false;
  for (std::size_t k = 0; k < a.size; ++k) {
    const auto& x = a.values[k];
    const auto& y = b.values[k];
    if (x.index() != y.index()) return false;
    const bool same =
        x.index() == 0 ? std::get<0>(x) == std::get<0>(y) : within_tolerance(std::get<1>(x), std::get<1>(y), tolerance);
    if (!same) return false;
  }
  return true;
}

template <class T>
bool same_payload(std::span<const T> a, std::span<const T> b, const Tolerance& tolerance) {
  // Integer payloads ignore the tolerance; doubles use it.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if constexpr (std::is_same_v<T, double>) {
      if (!within_tolerance(a[k], b[k], tolerance)) return false;
    } else if (a[k] != b[k]) {
      return false;
    }
  }
  return true;
}

template <class T>
std::string joined(const std::vector<T>& values) {
  // Space-separated, e.g. {1, 4, 7} gives "1 4 7", so list fields compare as text, exactly.
  std::string text;
  for (const auto v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
  return text;
}

// The entries of one program by element and kind, matched by key. Names
// and fields are made only for the entries a comparison reports or
// compares, so that two large equal programs cost little beyond their keys.
class ProgramModel {
 public:
  // Everything is built here: the rate-identity lookup, then every kind of entry, then order() on
  // each list, which all later key lookups rely on.
  explicit ProgramModel(const ProgramStorage& p) : p_(p), names_(p) {
    // Room for every key at the length of a record's key, so that the key
    // text is not copied as it grows.
    keys_.reserve(32 * (p.program_records.size() + p.line_identities.size() + p.compact_rows.size() +
                        p.leveltemp_levels.size() + p.record_continuum_identities.size()));
    rate_of_record_.reserve(p.rate_identities.size());
    // A record with several rate identities maps to the first, since emplace keeps an existing
    // key.
    for (const auto& id : p.rate_identities) rate_of_record_.emplace(id.record, &id);
    add_elements();
    add_levels();
    add_rows();
    add_lines();
    add_continua();
    add_records();
    // Sorting is done per element and category after all entries are in, because add() only
    // appends.
    for (auto& [z, model] : elements_) {
      for (auto& entries : model) order(entries);
    }
  }

  const std::map<int, ElementModel>& elements() const { return elements_; }

  // The matching key of an entry: its key, then "#n" for the n-th of equal keys.
  int compare_keys(const ProgramModel& other, const Keyed& a, const Keyed& b) const {
    // With no occurrence suffix on either side the keys compare directly; otherwise compare_joined
    // compares key plus "#n" without building strings.
    if (a.occurrence == 1 && b.occurrence == 1) return key(a).compare(other.key(b));
    return compare_joined(key(a), occurrence_suffix(a.occurrence), other.key(b), occurrence_suffix(b.occurrence));
  }

  // As a physicist reads it: "Fe XVII level \"2p\"".
  std::string name(Category category, const Keyed& k) const {
    // The name shows a repeat as " (#n)", while matching appends "#n" to the key.
    std::string text = base_name(category, k.index);
    if (k.occurrence > 1) text += " (#" + std::to_string(k.occurrence) + ")";
    return text;
  }

  // Builds the named fields of one entry; compare_entries calls it only for matched entries that
  // same_entry did not settle.
  Entry entry(Category category, std::size_t index) const {
    switch (category) {
      case kElement:
        return element_entry(index);
      case kIons: {
        const auto& t = p_.terminal_levels[index];
        return {{{"levels", std::int64_t{t.level_count}},
                 {"first row", std::int64_t{t.first_row}},
                 {"top level energy", t.energy},
                 {"top level weight", t.weight}}};
      }
      case kLevels: {
        const auto& l = p_.leveltemp_levels[index];
        return {{{"energy", l.energy}, {"weight", l.weight}, {"local level", std::int64_t{l.level}}}};
      }
      case kRows:
        return row_entry(index);
      case kLines: {
        FieldList list;
        visit_line_fields(p_.line_identities[index], list);
        return Entry(std::move(list.fields));
      }
      case kContinua: {
        const auto& c = p_.record_continuum_identities[index];
        return {{{"threshold", c.threshold_energy},
                 {"local level", std::int64_t{c.local_level}},
                 {"target level", std::int64_t{c.target_level}},
                 {"kind", c.continuum_kind}}};
      }
      case kRecords:
        return record_entry(index);
    }
    // Reached only for a value outside the enumeration; gives an Entry without fields.
    return Entry({});
  }

  // True when a line or program record of this program and one of
  // `other` compare equal field by field and value by value: they then need
  // no Entry. False otherwise, and for the other kinds of entry.
  bool same_entry(Category category, std::size_t index, const ProgramModel& other, std::size_t other_index,
                  const Tolerance& tolerance) const {
    // Fills fixed-size Numbers for both sides, so equal lines and records are confirmed without
    // building names or Field vectors.
    Numbers a;
    Numbers b;
    if (category == kLines) {
      visit_line_fields(p_.line_identities[index], a);
      visit_line_fields(other.p_.line_identities[other_index], b);
      return same_numbers(a, b, tolerance);
    }
    // Other kinds return false, which sends them to the full Entry comparison.
    if (category != kRecords) return false;
    const auto& ra = p_.program_records[index];
    const auto& rb = other.p_.program_records[other_index];
    visit_record_fields(ra, rate_of(ra), a);
    visit_record_fields(rb, other.rate_of(rb), b);
    return same_numbers(a, b, tolerance) &&
           same_payload(payload(p_.reals, ra.reals_offset, ra.reals_length),
                        payload(other.p_.reals, rb.reals_offset, rb.reals_length), tolerance) &&
           same_payload(payload(p_.integers, ra.integers_offset, ra.integers_length),
                        payload(other.p_.integers, rb.integers_offset, rb.integers_length), tolerance);
  }

 private:
  std::string_view key(const Keyed& k) const { return std::string_view(keys_).substr(k.key_offset, k.key_length); }

  // The offset is taken before the append, so it points at the new key's first character.
  void add(int z, Category category, std::string_view key, std::size_t index) {
    elements_[z][category].push_back({keys_.size(), static_cast<std::uint32_t>(key.size()), 1, index});
    keys_.append(key);
  }

  // Numbers equal keys in program order, then sorts by matching key. Of two
  // entries with the same matching key (a label ending in "#2" beside a
  // second entry of its key) the first in program order is kept.
  void order(Entries& entries) const {
    // Ties go to the lower program index so occurrences are numbered in program order. Example:
    // three entries keyed "k" at indices 9, 4, 7 sort as 4, 7, 9 and get occurrences 1, 2, 3.
    const auto by_key = [this](const Keyed& a, const Keyed& b) {
      const int c = key(a).compare(key(b));
      return c != 0 ? c < 0 : a.index < b.index;
    };
    std::sort(entries.begin(), entries.end(), by_key);
    for (std::size_t k = 1; k < entries.size(); ++k) {
      if (key(entries[k]) == key(entries[k - 1])) entries[k].occurrence = entries[k - 1].occurrence + 1;
    }
    const auto by_matching_key = [this](const Keyed& a, const Keyed& b) {
      const int c = compare_keys(*this, a, b);
      return c != 0 ? c < 0 : a.index < b.index;
    };
    // When the order by key already is the order by matching key, the second sort and the dedup
    // are skipped.
    if (std::is_sorted(entries.begin(), entries.end(), by_matching_key)) return;
    std::sort(entries.begin(), entries.end(), by_matching_key);
    // After the second sort, equal matching keys lie together with the lower index first, and
    // unique keeps that one. Example: an entry keyed "a#2" and the second entry keyed "a" both
    // match as "a#2".
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [this](const Keyed& a, const Keyed& b) { return compare_keys(*this, a, b) == 0; }),
                  entries.end());
  }

  void add_elements() {
    // Program-wide values sit under Z 0 with an empty key; each element record has an empty key
    // under its own Z, so a list holds more than one only when a Z repeats.
    add(0, kElement, "", kWholeProgram);
    for (std::size_t k = 0; k < p_.element_records.size(); ++k) add(p_.element_records[k].z, kElement, "", k);
  }

  void add_levels() {
    for (std::size_t k = 0; k < p_.terminal_levels.size(); ++k) {
      const auto& t = p_.terminal_levels[k];
      // Ion entries key on the ion number alone within their element.
      add(names_.z_of(t.element_index), kIons, std::to_string(t.ion_number), k);
    }
    for (std::size_t k = 0; k < p_.leveltemp_levels.size(); ++k) {
      const auto& l = p_.leveltemp_levels[k];
      const int z = names_.z_of(l.element_index);
      // Keys join their parts with "|": here the ion number, then the level text.
      add(z, kLevels, std::to_string(l.ion_number) + "|" + level_text(leveltemp_label(l), l.level), k);
    }
  }

  void add_rows() {
    for (std::size_t k = 0; k < p_.compact_rows.size(); ++k) {
      const auto& r = p_.compact_rows[k];
      // The row's charge plus one is used as its ion number, as in the other kinds' keys.
      add(names_.z_of(r.element_index), kRows,
          std::to_string(r.charge + 1) + "|" + names_.row_text(r.element_index, r.row), k);
    }
  }

  void add_lines() {
    for (std::size_t k = 0; k < p_.line_identities.size(); ++k) {
      const auto& l = p_.line_identities[k];
      // Lines and continua find their element through their program record and their ion through
      // the ion label.
      const int z = names_.z_of_record(l.record);
      add(z, kLines,
          std::to_string(names_.ion_of(z, l.ion_label)) + "|" + level_text(l.lower_label, l.lower_level) + "|" +
              level_text(l.upper_label, l.upper_level),
          k);
    }
  }

  void add_continua() {
    for (std::size_t k = 0; k < p_.record_continuum_identities.size(); ++k) {
      const auto& c = p_.record_continuum_identities[k];
      const int z = names_.z_of_record(c.record);
      add(z, kContinua,
          std::to_string(names_.ion_of(z, c.ion_label)) + "|" + level_text(c.level_label, c.local_level) + "|" +
              std::to_string(c.rate_type),
          k);
    }
  }

  void add_records() {
    // One string reused across records keeps its capacity from key to key.
    std::string key;
    for (std::size_t k = 0; k < p_.program_records.size(); ++k) {
      const auto& r = p_.program_records[k];
      // Records key on ion, data type, rate type and the row texts of both ends; records sharing
      // all of these are told apart only by occurrence.
      key = std::to_string(r.ion_number) + "|" + std::to_string(r.data_type) + "|" + std::to_string(r.rate_type) + "|" +
            record_ends(r);
      add(names_.z_of(r.element_index), kRecords, key, k);
    }
  }

  // The label is looked up through the ion label of the ion number, so keys and names use the same
  // text for a level.
  std::string leveltemp_label(const ovira_atdb_runtime::LeveltempLevelRecord& l) const {
    const int z = names_.z_of(l.element_index);
    return names_.level_label(z, names_.ion_label_of(z, l.ion_number), l.level);
  }

  std::string record_ends(const ovira_atdb_runtime::ProgramRecord& r) const {
    return names_.row_text(r.element_index, r.lower_row) + " – " + names_.row_text(r.element_index, r.upper_row);
  }

  std::string base_name(Category category, std::size_t index) const {
    switch (category) {
      case kElement: {
        if (index == kWholeProgram) return "program";
        return std::string(element_symbol(p_.element_records[index].z)) + " element";
      }
      case kIons: {
        const auto& t = p_.terminal_levels[index];
        return ion_name(names_.z_of(t.element_index), t.ion_number);
      }
      case kLevels: {
        const auto& l = p_.leveltemp_levels[index];
        return ion_name(names_.z_of(l.element_index), l.ion_number) + " level " +
               level_text(leveltemp_label(l), l.level);
      }
      case kRows: {
        const auto& r = p_.compact_rows[index];
        return ion_name(names_.z_of(r.element_index), r.charge + 1) + " row " + names_.row_text(r.element_index, r.row);
      }
      case kLines: {
        const auto& l = p_.line_identities[index];
        const int z = names_.z_of_record(l.record);
        return ion_name(z, names_.ion_of(z, l.ion_label)) + " line " + wavelength_text(l.wavelength) + " (" +
               level_text(l.lower_label, l.lower_level) + " – " + level_text(l.upper_label, l.upper_level) + ")";
      }
      case kContinua: {
        const auto& c = p_.record_continuum_identities[index];
        const int z = names_.z_of_record(c.record);
        return ion_name(z, names_.ion_of(z, c.ion_label)) + " continuum of " +
               level_text(c.level_label, c.local_level) + " (rate type " + std::to_string(c.rate_type) + ")";
      }
      case kRecords:
        return record_name(p_.program_records[index]);
    }
    return {};
  }

  std::string record_name(const ovira_atdb_runtime::ProgramRecord& r) const {
    std::string name = ion_name(names_.z_of(r.element_index), r.ion_number) + " record of data type " +
                       std::to_string(r.data_type) + ", rate type " + std::to_string(r.rate_type) + " (" +
                       record_ends(r) + ")";
    // A record tied to a line adds the line's wavelength to its name.
    if (const auto* line = names_.line_of(r.record)) name += ", line " + wavelength_text(line->wavelength);
    return name;
  }

  Entry element_entry(std::size_t index) const {
    if (index == kWholeProgram) {
      Entry program{{{"name", p_.name},
                     {"structure records", p_.structure_record_count},
                     {"unsupported data types met", p_.unsupported_type_count},
                     {"database lines", p_.database_line_count},
                     {"database continua", p_.database_continuum_count}}};
      // Each unsupported type is a field of its own; lists of different lengths no longer align,
      // so the comparison by name reports the surplus as added or removed.
      for (std::size_t k = 0; k < p_.unsupported_types.size(); ++k) {
        program.fields.push_back(
            {"unsupported type[" + std::to_string(k) + "]", std::int64_t{p_.unsupported_types[k]}});
      }
      return program;
    }
    const auto& e = p_.element_records[index];
    return {{{"abundance", e.abundance},
             {"ions", std::int64_t{e.ion_count}},
             {"compact rows", std::int64_t{e.row_count}},
             {"groups", std::int64_t{e.group_count}},
             {"last row", std::int64_t{e.last_row}},
             {"program records", std::int64_t{e.record_count}}}};
  }

  Entry row_entry(std::size_t k) const {
    const auto& r = p_.compact_rows[k];
    Entry entry{{{"row", std::int64_t{r.row}},
                 {"group", std::int64_t{r.group}},
                 {"ion ordinal", std::int64_t{r.ion_ordinal}},
                 {"first-row flag", r.first_row_flag},
                 {"energy", r.energy},
                 {"weight", r.weight},
                 {"qn first", std::int64_t{r.qn_first}},
                 {"qn third", std::int64_t{r.qn_third}}}};
    // Level sets and terminal flags are added only where their vectors reach this row, so a
    // shorter vector on one side shows as an added or removed field.
    if (k < p_.row_level_sets.size()) entry.fields.push_back({"level set", joined(p_.row_level_sets[k])});
    if (k < p_.row_level_terminal_flags.size()) {
      entry.fields.push_back({"terminal flags", joined(p_.row_level_terminal_flags[k])});
    }
    return entry;
  }

  Entry record_entry(std::size_t k) const {
    const auto& r = p_.program_records[k];
    FieldList list;
    visit_record_fields(r, rate_of(r), list);
    // The payload spans are cut by payload() and point into p_'s arrays.
    return Entry(std::move(list.fields), payload(p_.reals, r.reals_offset, r.reals_length),
                 payload(p_.integers, r.integers_offset, r.integers_length));
  }

  // nullptr when the record has no rate identity.
  const ovira_run_state::RateIdentityState* rate_of(const ovira_atdb_runtime::ProgramRecord& r) const {
    const auto found = rate_of_record_.find(r.record);
    return found == rate_of_record_.end() ? nullptr : found->second;
  }

  const ProgramStorage& p_;
  const Names names_;
  // Pointers into p_.rate_identities, valid while p_ is.
  std::unordered_map<std::int64_t, const ovira_run_state::RateIdentityState*> rate_of_record_;
  // All keys of this model end to end; each Keyed holds an offset and a length into it.
  std::string keys_;
  // Ordered by Z, so elements() yields ascending atomic numbers.
  std::map<int, ElementModel> elements_;
};

// Different alternatives never match, e.g. an integer 1 against a double 1.0; integers and strings
// compare exactly.
bool same(const Value& a, const Value& b, const Tolerance& tolerance) {
  if (a.index() != b.index()) return false;
  if (!std::holds_alternative<double>(a)) return a == b;
  return within_tolerance(std::get<double>(a), std::get<double>(b), tolerance);
}

std::string value_text(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return format_double(*d);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  // Strings print in quotes.
  return "\"" + std::get<std::string>(v) + "\"";
}

// " (+1.0 %)" for two finite doubles with a non-zero first.
std::string relative_change(const Value& a, const Value& b) {
  // Empty unless both are doubles; relative_change_text also gives empty text for a zero first
  // value or a non-finite one.
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  return x && y ? relative_change_text(*x, *y) : std::string();
}

// The name of an entry, made when its first change line needs it.
class EntryName {
 public:
  // Holds references; the model and the Keyed must outlive it, which the loop body in
  // compare_entries ensures.
  EntryName(const ProgramModel& model, Category category, const Keyed& keyed)
      : model_(model), category_(category), keyed_(keyed) {}
  // Built once, on first use, so entries without a change line never pay for a name.
  const std::string& text() {
    if (!made_) {
      text_ = model_.name(category_, keyed_);
      made_ = true;
    }
    return text_;
  }

 private:
  const ProgramModel& model_;
  Category category_;
  const Keyed& keyed_;
  bool made_ = false;
  std::string text_;
};

void report_change(EntryName& entry, const std::string& field, const Value& a, const Value& b,
                   std::vector<std::string>& out) {
  out.push_back(entry.text() + ": " + field + " " + value_text(a) + " → " + value_text(b) + relative_change(a, b));
}

// Fields present on one side only (a record's kind of payload may differ).
bool compare_fields_by_name(EntryName& name, const Entry& a, const Entry& b, const Tolerance& tolerance,
                            std::vector<std::string>& out) {
  // Fields are matched by name; if B repeats a name, the last one wins in the map.
  std::map<std::string, const Value*> in_b;
  for (const auto& f : b.fields) in_b[f.name] = &f.value;
  bool changed = false;
  std::set<std::string> in_a;
  for (const auto& f : a.fields) {
    in_a.insert(f.name);
    const auto other = in_b.find(f.name);
    if (other == in_b.end()) {
      out.push_back(name.text() + ": " + f.name + " " + value_text(f.value) + " removed");
    } else if (!same(f.value, *other->second, tolerance)) {
      report_change(name, f.name, f.value, *other->second, out);
    } else {
      continue;
    }
    changed = true;
  }
  // Then B's names not seen in A are reported as added, after A's removals and changes.
  for (const auto& f : b.fields) {
    if (in_a.count(f.name)) continue;
    out.push_back(name.text() + ": " + f.name + " " + value_text(f.value) + " added");
    changed = true;
  }
  return changed;
}

bool compare_fields(EntryName& name, const Entry& a, const Entry& b, const Tolerance& tolerance,
                    std::vector<std::string>& out) {
  // Identical name sequences compare position by position; any other shape falls back to matching
  // by name.
  const bool aligned =
      a.fields.size() == b.fields.size() && std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(),
                                                       [](const Field& x, const Field& y) { return x.name == y.name; });
  if (!aligned) return compare_fields_by_name(name, a, b, tolerance, out);
  bool changed = false;
  for (std::size_t k = 0; k < a.fields.size(); ++k) {
    if (same(a.fields[k].value, b.fields[k].value, tolerance)) continue;
    report_change(name, a.fields[k].name, a.fields[k].value, b.fields[k].value, out);
    changed = true;
  }
  return changed;
}

template <class T>
bool compare_payload(EntryName& entry, const char* what, std::span<const T> a, std::span<const T> b,
                     const Tolerance& tolerance, std::vector<std::string>& out) {
  bool changed = false;
  const auto name = [what](std::size_t k) { return std::string(what) + "[" + std::to_string(k) + "]"; };
  // Walks to the longer payload; positions beyond the shorter side are removed or added, one line
  // each.
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    if (k >= b.size()) {
      out.push_back(entry.text() + ": " + name(k) + " " + value_text(Value{a[k]}) + " removed");
    } else if (k >= a.size()) {
      out.push_back(entry.text() + ": " + name(k) + " " + value_text(Value{b[k]}) + " added");
    } else if (!same(Value{a[k]}, Value{b[k]}, tolerance)) {
      report_change(entry, name(k), Value{a[k]}, Value{b[k]}, out);
    } else {
      continue;
    }
    changed = true;
  }
  return changed;
}

// One line per changed field and payload value; true when any changed.
bool compare_entry(EntryName& name, const Entry& a, const Entry& b, const Tolerance& tolerance,
                   std::vector<std::string>& out) {
  // Each part runs on its own so all of its lines are written; combining the calls with || would
  // skip the later ones after the first change.
  const bool fields = compare_fields(name, a, b, tolerance, out);
  const bool reals = compare_payload(name, "reals", a.reals, b.reals, tolerance, out);
  const bool integers = compare_payload(name, "integers", a.integers, b.integers, tolerance, out);
  return fields || reals || integers;
}

// A's entries in key order (removed or changed), then B's added ones.
void compare_entries(const ProgramModel& model_a, const Entries& a, const ProgramModel& model_b, const Entries& b,
                     Category category, const Tolerance& tolerance, ChangeCounts& counts,
                     std::vector<std::string>& out) {
  // A merge of two sorted lists: j only moves forward, so the pass is linear in both sizes.
  std::size_t j = 0;
  for (const auto& entry : a) {
    while (j < b.size() && model_a.compare_keys(model_b, entry, b[j]) > 0) ++j;
    EntryName name(model_a, category, entry);
    // No B entry with this matching key means the entry was removed.
    if (j == b.size() || model_a.compare_keys(model_b, entry, b[j]) != 0) {
      out.push_back(name.text() + ": removed");
      ++counts.removed;
    } else if (!model_a.same_entry(category, entry.index, model_b, b[j].index, tolerance) &&
               compare_entry(name, model_a.entry(category, entry.index), model_b.entry(category, b[j].index), tolerance,
                             out)) {
      // Counted only when the full comparison writes a line; for kinds other than lines and
      // records same_entry is always false and compare_entry alone decides.
      ++counts.changed;
    }
  }
  // Second pass finds B's entries with no match in A; all added lines follow A's removed and
  // changed ones.
  std::size_t i = 0;
  for (const auto& entry : b) {
    while (i < a.size() && model_a.compare_keys(model_b, a[i], entry) < 0) ++i;
    if (i < a.size() && model_a.compare_keys(model_b, a[i], entry) == 0) continue;
    out.push_back(model_b.name(category, entry) + ": added");
    ++counts.added;
  }
}

// Elements are visited as the union of both sides' atomic numbers, in ascending order.
std::vector<ElementDifferences> compare_models(const ProgramModel& model_a, const ProgramModel& model_b,
                                               const Tolerance& tolerance) {
  const auto& a = model_a.elements();
  const auto& b = model_b.elements();
  std::set<int> elements;
  for (const auto& [z, m] : a) elements.insert(z);
  for (const auto& [z, m] : b) elements.insert(z);
  std::vector<ElementDifferences> out;
  for (const int z : elements) {
    ElementDifferences d;
    d.z = z;
    const auto ea = a.find(z);
    const auto eb = b.find(z);
    if (ea == a.end() || eb == b.end()) {
      // A whole element is one change; its entries are not listed.
      const bool added = ea == a.end();
      (added ? d.counts[kElement].added : d.counts[kElement].removed) = 1;
      d.changes.push_back(std::string(element_symbol(z)) +
                          " element: " + (added ? "added (only in B)" : "removed (only in A)"));
    } else {
      for (std::size_t c = 0; c < kCompareCategories; ++c) {
        compare_entries(model_a, ea->second[c], model_b, eb->second[c], static_cast<Category>(c), tolerance,
                        d.counts[c], d.changes);
      }
    }
    // Elements without any change line are left out.
    if (!d.changes.empty()) out.push_back(std::move(d));
  }
  return out;
}

// Equal as the comparison reads values: doubles within a zero tolerance
// (equal, or both NaN), the rest equal; records field by field through the
// dump's field list, which holds everything a program model is made of.
bool same_value(double a, double b) { return within_tolerance(a, b, Tolerance{}); }

// Declared first so the vector overload and the generic one can call each other for nested
// records.
template <class T>
bool same_value(const T& a, const T& b);

template <class T>
bool same_value(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!same_value(a[k], b[k])) return false;
  }
  return true;
}

template <class T>
bool same_value(const T& a, const T& b) {
  // Types with a dump field list compare member by member, recursing; others use ==, except
  // vectors and doubles, which have their own overloads.
  if constexpr (requires { ovira_atdb_runtime::dump_fields(std::type_identity<T>{}); }) {
    bool same = true;
    // Once a member differs, the rest are visited but no longer compared.
    ovira_atdb_runtime::for_each_dump_field<T>([&](const auto& field) {
      same = same && same_value(a.*field.member, b.*field.member);
    });
    return same;
  } else {
    return a == b;
  }
}

}  // namespace

// Names indexed like Category.
const std::array<const char*, kCompareCategories>& compare_category_names() {
  static constexpr std::array<const char*, kCompareCategories> kNames{"element", "ions",     "levels", "rows",
                                                                      "lines",   "continua", "records"};
  return kNames;
}

std::vector<ElementDifferences> compare_programs(const ProgramStorage& pa, const ProgramStorage& pb,
                                                 const Tolerance& tolerance) {
  // Equal programs have equal models: an unchanged program (the common
  // answer for a database edit outside the active elements) costs one pass.
  if (same_value(pa, pb)) return {};
  // The two models are independent: B's is built on a thread of its own.
  std::optional<ProgramModel> model_b;
  // An exception on B's thread is kept here and rethrown on this thread after the join.
  std::exception_ptr failure;
  std::thread other([&] {
    try {
      model_b.emplace(pb);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  std::optional<ProgramModel> model_a;
  // If building A throws, the thread is joined first: destroying a joinable std::thread calls
  // std::terminate.
  try {
    model_a.emplace(pa);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (failure) std::rethrow_exception(failure);
  // Both models exist here: each was either built or its failure rethrown above.
  return compare_models(*model_a, *model_b, tolerance);
}

// Two NaNs count as equal, a NaN and a number never; a == b covers equal infinities before the
// subtraction. The bound scales with b, so the test is not symmetric. Example: atol 0, rtol 0.1, a
// 9, b 10 gives 1 <= 1, equal; a 10, b 9 gives 1 <= 0.9, different.
bool within_tolerance(double a, double b, const Tolerance& tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= tolerance.atol + tolerance.rtol * std::fabs(b);
}

// The change is a percentage of |a|; magnitudes from 0.1 up take one decimal, smaller ones two
// significant digits. Example: 0.4 to 0.41 gives " (+2.5 %)", 1000 to 1000.5 gives " (+0.05 %)"; a
// zero or non-finite value gives empty text.
std::string relative_change_text(double a, double b) {
  if (a == 0.0 || !std::isfinite(a) || !std::isfinite(b)) return {};
  const double percent = 100.0 * (b - a) / std::fabs(a);
  char text[48];
  std::snprintf(text, sizeof text, std::fabs(percent) >= 0.1 ? " (%+.1f %%)" : " (%+.2g %%)", percent);
  return text;
}

}  // namespace ovira_tool
