#include "program_compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "element_symbols.hpp"
#include "program_names.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_runtime::ProgramStorage;

enum Category { kElement, kIons, kLevels, kRows, kLines, kContinua, kRecords };

using Value = std::variant<std::int64_t, double, std::string>;
struct Field {
  std::string name;
  Value value;
};
struct Entry {
  Entry(std::string entry_name, std::vector<Field> entry_fields, std::vector<double> entry_reals = {},
        std::vector<std::int64_t> entry_integers = {})
      : name(std::move(entry_name)),
        fields(std::move(entry_fields)),
        reals(std::move(entry_reals)),
        integers(std::move(entry_integers)) {}
  std::string name;  // as a physicist reads it: "Fe XVII level \"2p\""
  std::vector<Field> fields;
  // A program record's payloads, compared value by value ("reals[3]").
  std::vector<double> reals;
  std::vector<std::int64_t> integers;
  // Fills fields and payloads when set: the many entries of lines and
  // records keep only their name until they are compared.
  std::function<void(Entry&)> fill;
};
using Entries = std::map<std::string, Entry>;  // by matching key
using ElementModel = std::array<Entries, kCompareCategories>;

// Adds an entry under its key; the n-th entry with the same key gets "#n".
class ModelBuilder {
 public:
  explicit ModelBuilder(std::map<int, ElementModel>& model) : model_(model) {}
  void add(int z, Category category, const std::string& key, Entry entry) {
    const int n = ++seen_[{z, category, key}];
    if (n > 1) entry.name += " (#" + std::to_string(n) + ")";
    model_[z][category].emplace(n == 1 ? key : key + "#" + std::to_string(n), std::move(entry));
  }

 private:
  std::map<int, ElementModel>& model_;
  std::map<std::tuple<int, int, std::string>, int> seen_;
};

void add_elements(const ProgramStorage& p, ModelBuilder& out) {
  Entry program{"program",
                {{"name", p.name},
                 {"structure records", p.structure_record_count},
                 {"unsupported data types met", p.unsupported_type_count},
                 {"database lines", p.database_line_count},
                 {"database continua", p.database_continuum_count}}};
  for (std::size_t k = 0; k < p.unsupported_types.size(); ++k) {
    program.fields.push_back({"unsupported type[" + std::to_string(k) + "]", std::int64_t{p.unsupported_types[k]}});
  }
  out.add(0, kElement, "", std::move(program));
  for (const auto& e : p.element_records) {
    out.add(e.z, kElement, "",
            {std::string(element_symbol(e.z)) + " element",
             {{"abundance", e.abundance},
              {"ions", std::int64_t{e.ion_count}},
              {"compact rows", std::int64_t{e.row_count}},
              {"groups", std::int64_t{e.group_count}},
              {"last row", std::int64_t{e.last_row}},
              {"program records", std::int64_t{e.record_count}}}});
  }
}

void add_levels(const ProgramStorage& p, const Names& names, ModelBuilder& out) {
  for (const auto& t : p.terminal_levels) {
    const int z = names.z_of(t.element_index);
    out.add(z, kIons, std::to_string(t.ion_number),
            {ion_name(z, t.ion_number),
             {{"levels", std::int64_t{t.level_count}},
              {"first row", std::int64_t{t.first_row}},
              {"top level energy", t.energy},
              {"top level weight", t.weight}}});
  }
  for (const auto& l : p.leveltemp_levels) {
    const int z = names.z_of(l.element_index);
    const std::string label = names.level_label(z, names.ion_label_of(z, l.ion_number), l.level);
    out.add(z, kLevels, std::to_string(l.ion_number) + "|" + level_text(label, l.level),
            {ion_name(z, l.ion_number) + " level " + level_text(label, l.level),
             {{"energy", l.energy}, {"weight", l.weight}, {"local level", std::int64_t{l.level}}}});
  }
}

void add_rows(const ProgramStorage& p, const Names& names, ModelBuilder& out) {
  for (std::size_t k = 0; k < p.compact_rows.size(); ++k) {
    const auto& r = p.compact_rows[k];
    const int z = names.z_of(r.element_index);
    const int ion = r.charge + 1;
    const std::string label = names.row_text(r.element_index, r.row);
    Entry entry{ion_name(z, ion) + " row " + label,
                {{"row", std::int64_t{r.row}},
                 {"group", std::int64_t{r.group}},
                 {"ion ordinal", std::int64_t{r.ion_ordinal}},
                 {"first-row flag", r.first_row_flag},
                 {"energy", r.energy},
                 {"weight", r.weight},
                 {"qn first", std::int64_t{r.qn_first}},
                 {"qn third", std::int64_t{r.qn_third}}}};
    if (k < p.row_level_sets.size()) {
      std::string levels;
      for (const auto v : p.row_level_sets[k]) levels += (levels.empty() ? "" : " ") + std::to_string(v);
      entry.fields.push_back({"level set", levels});
    }
    if (k < p.row_level_terminal_flags.size()) {
      std::string flags;
      for (const auto v : p.row_level_terminal_flags[k]) flags += (flags.empty() ? "" : " ") + std::to_string(v);
      entry.fields.push_back({"terminal flags", flags});
    }
    out.add(z, kRows, std::to_string(ion) + "|" + label, std::move(entry));
  }
}

std::vector<Field> line_fields(const ovira_run_state::LineIdentityState& l) {
  return {{"wavelength", l.wavelength},
          {"rate", l.primary_value},
          {"reserved value", l.reserved_value},
          {"binemis value", l.binemis_value},
          {"atomic mass", l.atomic_mass},
          {"data type", std::int64_t{l.data_type}},
          {"rate type", std::int64_t{l.rate_type}},
          {"lower level", std::int64_t{l.lower_level}},
          {"upper level", std::int64_t{l.upper_level}},
          {"lower energy", l.lower_energy},
          {"upper energy", l.upper_energy},
          {"lower weight", l.lower_weight},
          {"upper weight", l.upper_weight},
          {"lower extra real", l.lower_extra_real},
          {"upper extra real", l.upper_extra_real},
          {"lower qn first", std::int64_t{l.lower_qn_first}},
          {"upper qn first", std::int64_t{l.upper_qn_first}},
          {"lower qn second", std::int64_t{l.lower_qn_second}},
          {"upper qn second", std::int64_t{l.upper_qn_second}},
          {"lower qn third", std::int64_t{l.lower_qn_third}},
          {"upper qn third", std::int64_t{l.upper_qn_third}}};
}

void add_lines(const ProgramStorage& p, const Names& names, ModelBuilder& out) {
  for (const auto& l : p.line_identities) {
    const int z = names.z_of_record(l.record);
    const int ion = names.ion_of(z, l.ion_label);
    const std::string lower = level_text(l.lower_label, l.lower_level);
    const std::string upper = level_text(l.upper_label, l.upper_level);
    Entry entry{ion_name(z, ion) + " line " + wavelength_text(l.wavelength) + " (" + lower + " – " + upper + ")", {}};
    entry.fill = [&l](Entry& e) { e.fields = line_fields(l); };
    out.add(z, kLines, std::to_string(ion) + "|" + lower + "|" + upper, std::move(entry));
  }
}

void add_continua(const ProgramStorage& p, const Names& names, ModelBuilder& out) {
  for (const auto& c : p.record_continuum_identities) {
    const int z = names.z_of_record(c.record);
    const int ion = names.ion_of(z, c.ion_label);
    const std::string level = level_text(c.level_label, c.local_level);
    out.add(z, kContinua, std::to_string(ion) + "|" + level + "|" + std::to_string(c.rate_type),
            {ion_name(z, ion) + " continuum of " + level + " (rate type " + std::to_string(c.rate_type) + ")",
             {{"threshold", c.threshold_energy},
              {"local level", std::int64_t{c.local_level}},
              {"target level", std::int64_t{c.target_level}},
              {"kind", c.continuum_kind}}});
  }
}

std::vector<Field> record_fields(const ovira_atdb_runtime::ProgramRecord& r) {
  std::vector<Field> fields{{"native kind", std::int64_t{r.native_kind}},
                            {"active", std::int64_t{r.active}},
                            {"ion ordinal", std::int64_t{r.ion_ordinal}},
                            {"factor", r.factor},
                            {"energy", r.energy},
                            {"atomic mass", r.atomic_mass},
                            {"width", r.width},
                            {"has a line", std::int64_t{r.line_index > 0}},
                            {"has a continuum", std::int64_t{r.continuum_index > 0}},
                            {"reals count", r.reals_length},
                            {"integers count", r.integers_length}};
  return fields;
}

// A record's slice of a payload array; offsets outside the array add nothing.
template <class T>
std::vector<T> payload(const std::vector<T>& values, std::int64_t offset, std::int64_t length) {
  const auto size = static_cast<std::int64_t>(values.size());
  if (offset < 0 || length <= 0 || offset >= size) return {};
  const auto end = offset + std::min(length, size - offset);
  return std::vector<T>(values.begin() + offset, values.begin() + end);
}

void add_records(const ProgramStorage& p, const Names& names, ModelBuilder& out) {
  std::map<std::int64_t, const ovira_run_state::RateIdentityState*> rate_of_record;
  for (const auto& id : p.rate_identities) rate_of_record.emplace(id.record, &id);
  for (const auto& r : p.program_records) {
    const int z = names.z_of(r.element_index);
    const std::string ends =
        names.row_text(r.element_index, r.lower_row) + " – " + names.row_text(r.element_index, r.upper_row);
    std::string name = ion_name(z, r.ion_number) + " record of data type " + std::to_string(r.data_type) +
                       ", rate type " + std::to_string(r.rate_type) + " (" + ends + ")";
    if (const auto* line = names.line_of(r.record)) name += ", line " + wavelength_text(line->wavelength);
    const ovira_run_state::RateIdentityState* rate = nullptr;
    if (const auto found = rate_of_record.find(r.record); found != rate_of_record.end()) rate = found->second;
    Entry entry{std::move(name), {}};
    entry.fill = [&p, &r, rate](Entry& e) {
      e.fields = record_fields(r);
      e.reals = payload(p.reals, r.reals_offset, r.reals_length);
      e.integers = payload(p.integers, r.integers_offset, r.integers_length);
      if (rate == nullptr) return;
      e.fields.push_back({"lower endpoint", std::int64_t{rate->lower_endpoint}});
      e.fields.push_back({"upper endpoint", std::int64_t{rate->upper_endpoint}});
      e.fields.push_back({"ion level count", std::int64_t{rate->level_count}});
    };
    out.add(z, kRecords,
            std::to_string(r.ion_number) + "|" + std::to_string(r.data_type) + "|" + std::to_string(r.rate_type) + "|" +
                ends,
            std::move(entry));
  }
}

std::map<int, ElementModel> model_of(const ProgramStorage& p) {
  std::map<int, ElementModel> model;
  const Names names(p);
  ModelBuilder out(model);
  add_elements(p, out);
  add_levels(p, names, out);
  add_rows(p, names, out);
  add_lines(p, names, out);
  add_continua(p, names, out);
  add_records(p, names, out);
  return model;
}

bool same(const Value& a, const Value& b, const Tolerance& tolerance) {
  if (a.index() != b.index()) return false;
  if (!std::holds_alternative<double>(a)) return a == b;
  return within_tolerance(std::get<double>(a), std::get<double>(b), tolerance);
}

std::string value_text(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return format_double(*d);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return "\"" + std::get<std::string>(v) + "\"";
}

// " (+1.0 %)" for two finite doubles with a non-zero first.
std::string relative_change(const Value& a, const Value& b) {
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  return x && y ? relative_change_text(*x, *y) : std::string();
}

void report_change(const std::string& entry, const std::string& field, const Value& a, const Value& b,
                   std::vector<std::string>& out) {
  out.push_back(entry + ": " + field + " " + value_text(a) + " → " + value_text(b) + relative_change(a, b));
}

// Fields present on one side only (a record's kind of payload may differ).
bool compare_fields_by_name(const Entry& a, const Entry& b, const Tolerance& tolerance, std::vector<std::string>& out) {
  std::map<std::string, const Value*> in_b;
  for (const auto& f : b.fields) in_b[f.name] = &f.value;
  bool changed = false;
  std::set<std::string> in_a;
  for (const auto& f : a.fields) {
    in_a.insert(f.name);
    const auto other = in_b.find(f.name);
    if (other == in_b.end()) {
      out.push_back(a.name + ": " + f.name + " " + value_text(f.value) + " removed");
    } else if (!same(f.value, *other->second, tolerance)) {
      report_change(a.name, f.name, f.value, *other->second, out);
    } else {
      continue;
    }
    changed = true;
  }
  for (const auto& f : b.fields) {
    if (in_a.count(f.name)) continue;
    out.push_back(a.name + ": " + f.name + " " + value_text(f.value) + " added");
    changed = true;
  }
  return changed;
}

bool compare_fields(const Entry& a, const Entry& b, const Tolerance& tolerance, std::vector<std::string>& out) {
  const bool aligned =
      a.fields.size() == b.fields.size() && std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(),
                                                       [](const Field& x, const Field& y) { return x.name == y.name; });
  if (!aligned) return compare_fields_by_name(a, b, tolerance, out);
  bool changed = false;
  for (std::size_t k = 0; k < a.fields.size(); ++k) {
    if (same(a.fields[k].value, b.fields[k].value, tolerance)) continue;
    report_change(a.name, a.fields[k].name, a.fields[k].value, b.fields[k].value, out);
    changed = true;
  }
  return changed;
}

template <class T>
bool compare_payload(const std::string& entry, const char* what, const std::vector<T>& a, const std::vector<T>& b,
                     const Tolerance& tolerance, std::vector<std::string>& out) {
  bool changed = false;
  const auto name = [what](std::size_t k) { return std::string(what) + "[" + std::to_string(k) + "]"; };
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    if (k >= b.size()) {
      out.push_back(entry + ": " + name(k) + " " + value_text(Value{a[k]}) + " removed");
    } else if (k >= a.size()) {
      out.push_back(entry + ": " + name(k) + " " + value_text(Value{b[k]}) + " added");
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
bool compare_entry(const Entry& a, const Entry& b, const Tolerance& tolerance, std::vector<std::string>& out) {
  if (a.fill || b.fill) {
    Entry filled_a(a.name, a.fields, a.reals, a.integers);
    Entry filled_b(b.name, b.fields, b.reals, b.integers);
    if (a.fill) a.fill(filled_a);
    if (b.fill) b.fill(filled_b);
    return compare_entry(filled_a, filled_b, tolerance, out);
  }
  const bool fields = compare_fields(a, b, tolerance, out);
  const bool reals = compare_payload(a.name, "reals", a.reals, b.reals, tolerance, out);
  const bool integers = compare_payload(a.name, "integers", a.integers, b.integers, tolerance, out);
  return fields || reals || integers;
}

void compare_entries(const Entries& a, const Entries& b, const Tolerance& tolerance, ChangeCounts& counts,
                     std::vector<std::string>& out) {
  for (const auto& [key, entry] : a) {
    const auto other = b.find(key);
    if (other == b.end()) {
      out.push_back(entry.name + ": removed");
      ++counts.removed;
    } else if (compare_entry(entry, other->second, tolerance, out)) {
      ++counts.changed;
    }
  }
  for (const auto& [key, entry] : b) {
    if (a.count(key)) continue;
    out.push_back(entry.name + ": added");
    ++counts.added;
  }
}

}  // namespace

const std::array<const char*, kCompareCategories>& compare_category_names() {
  static constexpr std::array<const char*, kCompareCategories> kNames{"element", "ions",     "levels", "rows",
                                                                      "lines",   "continua", "records"};
  return kNames;
}

std::vector<ElementDifferences> compare_programs(const ProgramStorage& pa, const ProgramStorage& pb,
                                                 const Tolerance& tolerance) {
  const auto a = model_of(pa);
  const auto b = model_of(pb);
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
        compare_entries(ea->second[c], eb->second[c], tolerance, d.counts[c], d.changes);
      }
    }
    if (!d.changes.empty()) out.push_back(std::move(d));
  }
  return out;
}

bool within_tolerance(double a, double b, const Tolerance& tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= tolerance.atol + tolerance.rtol * std::fabs(b);
}

std::string relative_change_text(double a, double b) {
  if (a == 0.0 || !std::isfinite(a) || !std::isfinite(b)) return {};
  const double percent = 100.0 * (b - a) / std::fabs(a);
  char text[48];
  std::snprintf(text, sizeof text, std::fabs(percent) >= 0.1 ? " (%+.1f %%)" : " (%+.2g %%)", percent);
  return text;
}

}  // namespace ovira_tool
