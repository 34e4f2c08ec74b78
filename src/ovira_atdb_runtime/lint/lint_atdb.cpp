// The lint pass: the records no element reaches, the element records, then
// each ion block in database order (its level records first, as the
// pointer table requires, then every other record of the block), with the
// checks that need the whole ion made at the block's end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/atdb_format.hpp"
#include "lint/finding_sink.hpp"
#include "lint/lint_rule_table.hpp"
#include "lint/record_kinds.hpp"
#include "lowering/data_types.hpp"
#include "lowering/line_strength.hpp"
#include "ovira/atdb_lint.hpp"
#include "ovira/elements.h"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

namespace format = ovira_atdb_format;

// The two text overloads send doubles to number_text and integers to to_string. Callers wrap ints
// in std::int64_t so the right overload is chosen.
std::string text(double value) {
  return number_text(value);
}

std::string text(std::int64_t value) {
  return std::to_string(value);
}

// One level record as the lowering reads it: energy r[0], weight r[1],
// ionization energy r[3].
struct LevelSlot {
  std::int64_t record = 0;  // 0: the ion has no record of this level
  double energy = 0.0;
  double weight = 0.0;
  double ionization = 0.0;
  bool has_ionization = false;
  bool usable = false;  // energy and weight present
  // Set when a usable line record has this level as its strictly higher-energy end. finish_ion
  // reports middle levels that never got this flag.
  bool way_down = false;
};

// The data types met outside the lowering's set, with where first.
struct UnreadType {
  // The number of records of the type seen; first holds the place of the earliest one.
  std::uint64_t records = 0;
  FindingPlace first;
};

// "1 integer", "0 reals".
std::string count_text(std::size_t count, const char* noun) {
  // The noun gains an "s" for every count except 1, as in "1 integer" and "0 reals".
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool finite_non_negative(double value) {
  return std::isfinite(value) && value >= 0.0;
}

// Holds the state of one run. The fields under z_ are reset at the start of each ion_block, so ion
// blocks are walked one at a time and each one's end checks see only its own records.
class LintPass {
 public:
  LintPass(const AtdbReader& reader, const Derived& derived, const LintOptions& options, FindingSink& sink)
      : reader_(reader), derived_(derived), options_(options), sink_(sink) {
    // checks_element tests whether the option list exists, not whether this set is empty. An empty
    // list given in the options therefore checks no element.
    if (options.elements) elements_.insert(options.elements->begin(), options.elements->end());
  }

  void run() {
    unreached_records();
    element_records();
    // Ions are numbered 1..ion_count, and blocks of unselected elements are skipped whole,
    // including their unread-type tallies.
    for (int ion = 1; ion <= derived_.ion_count; ++ion) {
      if (checks_element(derived_.z_of(ion))) ion_block(ion);
    }
    unread_types();
  }

 private:
  const AtdbReader& reader_;
  const Derived& derived_;
  const LintOptions& options_;
  FindingSink& sink_;
  std::set<int> elements_;
  // Keyed by data type in a std::map, so unread_types reports in ascending data type.
  std::map<int, UnreadType> unread_;

  // The ion of the block being walked.
  int z_ = 0;
  int tag_ = 0;
  int level_count_ = 0;
  // The levels with a record, by local level (1..level_count_): as many as
  // the ion has level records, whatever its level count says.
  std::map<int, LevelSlot> levels_;
  // The key packs min(a, b) in the high half and max(a, b) in the low half, so a line given as (3,
  // 7) and one given as (7, 3) share a key.
  std::unordered_map<std::uint64_t, std::int64_t> lines_;  // (lower, upper) to its first record
  // Set by any continuum record whose bound level is 1, even one that later fails its threshold
  // check.
  bool ground_photoionization_ = false;

  bool checks_element(int z) const { return !options_.elements || elements_.count(z) != 0; }

  FindingPlace place(int level, std::int64_t record) const { return {z_, tag_, level, record}; }

  void unreached_records() {
    if (!sink_.wants(Rule::unreached_record)) return;
    // A record is reported only if no element reaches it and it is neither an element record nor
    // the end record.
    for (int r = 1; r <= reader_.record_count(); ++r) {
      const int rate_type = reader_.header(r).rate_type;
      if (derived_.parent_of(r) != 0 || rate_type == format::kElementRateType || rate_type == format::kEndRateType) {
        continue;
      }
      sink_.add(Rule::unreached_record, {0, 0, 0, r},
                "record of data type " + text(std::int64_t{reader_.header(r).data_type}) + " and rate type " +
                    text(std::int64_t{rate_type}) + " lies outside every element's ion blocks");
    }
  }

  void element_records() {
    for (int e = 1; e < static_cast<int>(derived_.element_record.size()); ++e) {
      const std::int32_t record = derived_.element_record[static_cast<std::size_t>(e)];
      const auto ints = reader_.ints_view(record);
      if (ints.empty()) continue;
      const std::int64_t z = ints[0];
      // An atomic number in range is fine. An out-of-range one is reported only when no element
      // list is given, or when the list names that number.
      if ((z >= 1 && z <= OVIRA_MAX_ATOMIC_NUMBER) || !checks_element(static_cast<int>(z))) continue;
      sink_.add(Rule::dangling_reference, {0, 0, 0, record},
                "element record names atomic number " + text(z) + ", outside 1.." +
                    text(std::int64_t{OVIRA_MAX_ATOMIC_NUMBER}));
    }
  }

  void ion_block(int ion) {
    const std::int32_t ion_record = derived_.ion_record_of(ion);
    z_ = derived_.z_of(ion);
    tag_ = derived_.tag_of(ion);
    level_count_ = derived_.level_count_of(ion);
    // Per-ion state is cleared so levels, lines and the photoionization flag of the previous block
    // cannot leak into this one.
    levels_.clear();
    lines_.clear();
    ground_photoionization_ = false;
    // A stage must lie in 1..z+1; for example, z 8 allows stages 1..9. The check is skipped when z
    // itself is out of range, which element_records covers.
    if (z_ >= 1 && z_ <= OVIRA_MAX_ATOMIC_NUMBER && (tag_ < 1 || tag_ > z_ + 1)) {
      sink_.add(Rule::dangling_reference, place(0, ion_record),
                "ion record names stage " + text(std::int64_t{tag_}) + " of an element with stages 1.." +
                    text(std::int64_t{z_ + 1}));
    }
    // The walk stops at the first record whose parent is not this ion record. A block's records
    // are therefore taken to follow its ion record without a break.
    for (int r = ion_record + 1; r <= reader_.record_count() && derived_.parent_of(r) == ion_record; ++r) {
      if (reader_.header(r).rate_type == format::kLevelRateType) {
        level_record(r);
      } else {
        other_record(r);
      }
    }
    finish_ion(ion_record);
  }

  // ---- levels

  void level_record(int r) {
    const auto ints = reader_.ints_view(r);
    const auto reals = reader_.reals_view(r);
    // The local level is the second-to-last integer, narrowed to 32 bits. A record with fewer than
    // 2 integers yields 0, which is reported as out of range.
    const std::int64_t local = ints.size() >= 2 ? static_cast<std::int32_t>(ints[ints.size() - 2]) : 0;
    if (local < 1 || local > level_count_) {
      sink_.add(Rule::level_count, place(0, r),
                "level record gives local level " + text(local) + ", outside 1.." + text(std::int64_t{level_count_}));
      return;
    }
    const int level = static_cast<int>(local);
    // A repeated level is reported, and the slot is then rebuilt from this later record, as the
    // lowering keeps the later one.
    const auto [entry, added] = levels_.try_emplace(level);
    LevelSlot& slot = entry->second;
    if (!added) {
      sink_.add(Rule::duplicate_level, place(level, r),
                "local level " + text(local) + " is also given by record " + text(slot.record) +
                    "; the lowering keeps this later record");
    }
    // Resetting the slot drops the flags of the earlier record. The record number is kept even
    // when the reals are short, so later findings can name it.
    slot = LevelSlot{};
    slot.record = r;
    // The slot stays unusable, so the order, line and threshold checks pass it by.
    if (reals.size() < 2) {
      sink_.add(Rule::level_energy, place(level, r),
                "level record carries " + text(static_cast<std::int64_t>(reals.size())) +
                    " reals; its energy and weight need 2");
      return;
    }
    slot.usable = true;
    slot.energy = reals[0];
    slot.weight = reals[1];
    slot.has_ionization = reals.size() >= 4;
    slot.ionization = slot.has_ionization ? reals[3] : 0.0;
    level_values(level, slot);
  }

  void level_values(int level, const LevelSlot& slot) {
    const FindingPlace where = place(level, slot.record);
    // The else-if chain gives at most one energy finding per level. The ground check runs only
    // when the energy is finite and not negative.
    if (!std::isfinite(slot.energy)) {
      sink_.add(Rule::level_energy, where, "energy " + text(slot.energy) + " eV (first real) is not finite");
    } else if (slot.energy < 0.0) {
      sink_.add(Rule::level_energy, where, "energy " + text(slot.energy) + " eV (first real) is negative");
    } else if (level == 1 && slot.energy != 0.0) {
      sink_.add(Rule::ground_energy, where, "ground level energy " + text(slot.energy) + " eV (first real), not 0");
    }
    // The negated test also catches NaN and zero. Positive infinity passes it and is caught by the
    // finiteness branch instead.
    if (!(slot.weight > 0.0)) {
      sink_.add(Rule::level_weight, where,
                "statistical weight " + text(slot.weight) + " (second real) is not positive; the lowering uses 1");
    } else if (!std::isfinite(slot.weight)) {
      sink_.add(Rule::level_weight, where, "statistical weight " + text(slot.weight) + " (second real) is not finite");
    }
    // The top level is the series limit, the next ion's ground level.
    if (level < level_count_ && slot.has_ionization && !(slot.ionization > slot.energy)) {
      sink_.add(Rule::ionization_energy, where,
                "ionization energy " + text(slot.ionization) + " eV (fourth real) is not above the level energy " +
                    text(slot.energy) + " eV");
    }
  }

  LevelSlot* level_of(std::int64_t level) {
    // Answers only levels in 1..level_count_ that have a record; line_record and continuum_record
    // depend on this after levels_named_exist succeeds.
    if (level < 1 || level > level_count_) return nullptr;
    const auto found = levels_.find(static_cast<int>(level));
    return found != levels_.end() ? &found->second : nullptr;
  }

  // ---- other records

  void other_record(int r) {
    const AtdbRecordHeader& header = reader_.header(r);
    // Types the lowering does not read are only tallied, not checked, and unread_types reports
    // them after every block.
    if (!is_active_type(header.data_type)) {
      unread_record(r, header.data_type);
      return;
    }
    const RecordKind& kind = record_kind(header.data_type);
    const auto ints = reader_.ints_view(r);
    const auto reals = reader_.reals_view(r);
    // A short payload ends the checks of the record, because the later checks index its integers
    // and reals.
    if (!payload_complete(r, header.data_type, ints.size(), reals.size())) return;
    const NamedLevels named = named_levels(kind.levels, ints);
    // Every named level must have a record. The line and continuum checks dereference level_of
    // without testing, so this gate must come first.
    if (!levels_named_exist(r, header.data_type, named)) return;
    if (kind.role == RecordRole::line && named.count == 2) line_record(r, named, reals);
    if (kind.role == RecordRole::continuum && named.count == 1) {
      continuum_record(r, header.data_type, named.levels[0], reals);
    }
    // Rate checks run whatever the record's role, after any line or continuum checks.
    if (kind.rates != RateReals::no_rates) rate_values(r, header.data_type, kind.rates, reals);
  }

  // The payload demand the lowering makes of the data type, which covers
  // every slot the rules below read.
  bool payload_complete(int r, int data_type, std::size_t int_count, std::size_t real_count) {
    const PayloadMinimum& demand = find_data_type(data_type)->payload;
    if (demand.met_by(int_count, real_count)) return true;
    sink_.add(Rule::short_payload, place(0, r),
              "data type " + text(std::int64_t{data_type}) + " record carries " + count_text(int_count, "integer") +
                  " and " + count_text(real_count, "real") + "; its lowering reads at least " +
                  count_text(demand.ints, "integer") + " and " + count_text(demand.reals, "real") +
                  " (lowering fails: " + demand.failure + ")");
    return false;
  }

  void unread_record(int r, int data_type) {
    UnreadType& unread = unread_[data_type];
    // The post-increment is 0 only for the first record of a type, so first keeps the earliest
    // place.
    if (unread.records++ == 0) unread.first = place(0, r);
  }

  bool levels_named_exist(int r, int data_type, const NamedLevels& named) {
    bool all = true;
    for (const std::int64_t level : named.view()) {
      if (level_of(level) != nullptr) continue;
      all = false;
      sink_.add(Rule::dangling_reference, place(0, r),
                "data type " + text(std::int64_t{data_type}) + " record names local level " + text(level) +
                    ", which its ion has no level record of (levels 1.." + text(std::int64_t{level_count_}) + ")");
    }
    return all;
  }

  // Data types 50 and 91: ints lower, upper level (both with a record);
  // reals wavelength [A], oscillator strength, A-value [s^-1].
  void line_record(int r, const NamedLevels& named, std::span<const double> reals) {
    // The line checks read three reals: the wavelength, the oscillator strength and the A-value.
    if (reals.size() < 3) return;
    const std::int64_t a = named.levels[0];
    const std::int64_t b = named.levels[1];
    LevelSlot& lower = *level_of(a);
    LevelSlot& upper = *level_of(b);
    const FindingPlace where = place(static_cast<int>(b), r);
    line_values(where, reals);
    // When the upper energy is strictly above the lower one, the upper level gains a way down. A
    // reversed pair marks the stated lower level instead. Equal energies mark neither level, and
    // both of these other cases are reported.
    if (lower.usable && upper.usable) {
      if (upper.energy > lower.energy) {
        upper.way_down = true;
      } else {
        if (lower.energy > upper.energy) lower.way_down = true;
        sink_.add(Rule::line_direction, where,
                  "upper level " + text(b) + " at " + text(upper.energy) + " eV is not above lower level " + text(a) +
                      " at " + text(lower.energy) + " eV");
      }
      // The strength is checked even for reversed lines, since line_strength chooses the weights
      // by energy itself.
      line_strength(where, lower, upper, reals);
    }
    const auto key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::min(a, b))) << 32) |
                     static_cast<std::uint32_t>(std::max(a, b));
    // emplace keeps the first record of a pair, so each later duplicate names that first record.
    const auto [first, added] = lines_.emplace(key, r);
    if (!added) {
      sink_.add(Rule::duplicate_line, where,
                "line between levels " + text(a) + " and " + text(b) + " is also given by record " +
                    text(first->second));
    }
  }

  void line_values(const FindingPlace& where, std::span<const double> reals) {
    if (!finite_non_negative(reals[1])) {
      sink_.add(Rule::line_values, where,
                "oscillator strength " + text(reals[1]) + " (second real) is negative or not finite");
    }
    if (!finite_non_negative(reals[2])) {
      sink_.add(Rule::line_values, where,
                "A-value " + text(reals[2]) + " s^-1 (third real) is negative or not finite");
    }
  }

  // The strength the lowering computes from the A-value, against the one
  // the record gives, when both are given.
  void line_strength(const FindingPlace& where, const LevelSlot& a, const LevelSlot& b, std::span<const double> reals) {
    // The absolute value lets a negatively signed wavelength still be compared.
    const double wavelength = std::fabs(reals[0]);
    const double given = reals[1];
    const double a_value = reals[2];
    // The lower weight is the one at the lower energy, whatever the argument order. When the
    // energies are equal, a is taken as the lower level.
    const bool ordered = b.energy >= a.energy;
    const double g_lower = ordered ? a.weight : b.weight;
    const double g_upper = ordered ? b.weight : a.weight;
    // The negated test also skips NaN. The next line skips infinite strengths, A-values and
    // wavelengths.
    if (!(given > 0.0 && a_value > 0.0 && wavelength > 0.0 && g_lower > 0.0 && g_upper > 0.0)) return;
    if (!std::isfinite(given) || !std::isfinite(a_value) || !std::isfinite(wavelength)) return;
    const double from_a = oscillator_strength_from_a(g_lower, g_upper, a_value, wavelength);
    // The difference is relative to the given strength. For example, given 0.10 and 0.12 from the
    // A-value give 0.2, which is reported if the tolerance is below 0.2.
    const double difference = std::fabs(given - from_a) / given;
    // A NaN difference fails the comparison and is not reported.
    if (!(difference > options_.line_strength_tolerance)) return;
    sink_.add(Rule::line_strength, where,
              "oscillator strength " + text(given) + " (second real) differs by " + text(difference) +
                  " (relative) from " + text(from_a) + ", the one the A-value " + text(a_value) + " s^-1 gives at " +
                  text(wavelength) + " Angstrom; tolerance " + text(options_.line_strength_tolerance));
  }

  // Data types 49, 52, 53, 59, 88, 99: the bound level is i[n-2] (with a
  // record); the reals are (photon energy [eV], cross section [Mb]) pairs
  // from the threshold up.
  void continuum_record(int r, int data_type, std::int64_t bound, std::span<const double> reals) {
    if (bound == 1) ground_photoionization_ = true;
    const FindingPlace where = place(static_cast<int>(bound), r);
    cross_section(where, data_type, reals);
    const LevelSlot& level = *level_of(bound);
    // The threshold check needs at least one real and a usable level that carries an ionization
    // energy.
    if (reals.empty() || !level.usable || !level.has_ionization) return;
    const double threshold = level.ionization - level.energy;
    const double first = reals[0];
    // The floor keeps the division defined when the threshold is zero.
    const double scale = std::max(std::fabs(threshold), 1e-300);
    // For example, ionization energy 13.6 and level energy 10.2 give a threshold of 3.4, so a
    // first energy of 3.5 differs by 0.1 / 3.4, about 0.029.
    const double difference = std::fabs(first - threshold) / scale;
    // A non-finite first energy is reported even when the difference does not exceed the
    // tolerance, for example when NaN makes it NaN.
    if (!(difference > options_.threshold_tolerance) && std::isfinite(first)) return;
    sink_.add(Rule::continuum_threshold, where,
              "first energy " + text(first) + " eV (first real) differs by " + text(difference) +
                  " (relative) from the level's ionization threshold " + text(threshold) +
                  " eV (fourth minus first real of the level); tolerance " + text(options_.threshold_tolerance));
  }

  void cross_section(const FindingPlace& where, int data_type, std::span<const double> reals) {
    // Reals are read as (energy, cross section) pairs, and a trailing unpaired real is ignored.
    // Only the first bad pair of a record is reported.
    for (std::size_t k = 0; k + 1 < reals.size(); k += 2) {
      const double energy = reals[k];
      const double sigma = reals[k + 1];
      std::string problem;
      if (!std::isfinite(energy)) {
        problem = "energy " + text(energy) + " eV is not finite";
      } else if (k >= 2 && !(energy > reals[k - 2])) {
        problem = "energy " + text(energy) + " eV is not above the one before, " + text(reals[k - 2]) + " eV";
      } else if (!finite_non_negative(sigma)) {
        problem = "cross section " + text(sigma) + " Mb is negative or not finite";
      }
      if (problem.empty()) continue;
      sink_.add(Rule::cross_section, where,
                "data type " + text(std::int64_t{data_type}) + " cross section, pair " +
                    text(static_cast<std::int64_t>(k / 2 + 1)) + " (reals " + text(static_cast<std::int64_t>(k + 1)) +
                    ", " + text(static_cast<std::int64_t>(k + 2)) + "): " + problem);
      return;
    }
  }

  void rate_values(int r, int data_type, RateReals rates, std::span<const double> reals) {
    for (std::size_t k = 0; k < reals.size(); ++k) {
      // This picks which reals must also be non-negative: for first, only real 1; for odd, the
      // 0-based odd positions; otherwise, the second half. For example, 6 reals make positions 3,
      // 4 and 5 values. Every real must be finite, and only the first bad one is reported.
      const bool value = rates == RateReals::first    ? k == 0
                         : rates == RateReals::odd    ? k % 2 == 1
                                                      : k >= reals.size() / 2;
      if (std::isfinite(reals[k]) && (!value || reals[k] >= 0.0)) continue;
      sink_.add(Rule::rate_values, place(0, r),
                "data type " + text(std::int64_t{data_type}) + " real " + text(static_cast<std::int64_t>(k + 1)) +
                    (value ? " (a collision strength or rate coefficient) is " : " is ") + text(reals[k]) +
                    (value ? ", negative or not finite" : ", not finite"));
      return;
    }
  }

  // ---- the end of an ion block

  void finish_ion(std::int32_t ion_record) {
    // levels_ iterates in ascending local level. Each usable level is compared only with the
    // usable level before it, and unusable levels are skipped.
    const LevelSlot* previous = nullptr;
    int previous_level = 0;
    for (const auto& [level, slot] : levels_) {
      if (!slot.usable) continue;
      if (previous != nullptr && slot.energy < previous->energy) {
        sink_.add(Rule::level_order, place(level, slot.record),
                  "energy " + text(slot.energy) + " eV lies below level " + text(std::int64_t{previous_level}) +
                      " at " + text(previous->energy) + " eV");
      }
      previous = &slot;
      previous_level = level;
      // The top level is the series limit: it leaves by recombination.
      if (level > 1 && level < level_count_ && !slot.way_down) {
        sink_.add(Rule::no_way_down, place(level, slot.record),
                  "level at " + text(slot.energy) + " eV is the upper level of no line (data type 50 or 91)");
      }
    }
    missing_levels(ion_record);
    // Only an ion with more than one level needs a photoionization record from level 1.
    if (level_count_ > 1 && !ground_photoionization_) {
      sink_.add(Rule::missing_photoionization, place(1, ion_record),
                "ion has " + text(std::int64_t{level_count_ - 1}) +
                    " bound levels but no photoionization record (data type 49, 52, 53, 59, 88 or 99) from level 1");
    }
  }

  // S002 for the local levels 1..level_count_ without a record, the first
  // five of them named.
  void missing_levels(std::int32_t ion_record) {
    // A level count of zero or less is reported once and ends the missing-level check.
    if (level_count_ < 1) {
      sink_.add(Rule::level_count, place(0, ion_record), "ion has no level records");
      return;
    }
    const auto present = static_cast<std::int64_t>(levels_.size());
    // level_record stores only levels in 1..level_count_, so levels_.size() never exceeds the
    // count and the difference is the number of missing levels.
    const std::int64_t missing_count = level_count_ - present;
    if (missing_count <= 0) return;
    constexpr std::int64_t kNamed = 5;
    std::string missing;
    std::int64_t named = 0;
    std::int64_t next = 1;  // the lowest level not yet known to have a record or be named
    // This walks the gaps between recorded levels. For example, a count of 8 with records for 2, 3
    // and 6 names 1, 4, 5, 7 and 8, reaching the limit of five without a trailing "...".
    for (auto it = levels_.begin(); named < kNamed && next <= level_count_; ++it) {
      const std::int64_t end = it != levels_.end() ? it->first : std::int64_t{level_count_} + 1;
      for (; next < end && named < kNamed; ++next, ++named) missing += (missing.empty() ? "" : ", ") + text(next);
      if (it == levels_.end()) break;
      next = std::int64_t{it->first} + 1;
    }
    sink_.add(Rule::level_count, place(0, ion_record),
              "ion's level count is " + text(std::int64_t{level_count_}) + " (its highest local level) but it has " +
                  text(present) + " level records; missing local levels " + missing +
                  (missing_count > kNamed ? ", ..." : ""));
  }

  void unread_types() {
    for (const auto& [data_type, unread] : unread_) {
      // There is one finding per unread data type, placed at that type's first record.
      sink_.add(Rule::unread_data_type, unread.first,
                text(static_cast<std::int64_t>(unread.records)) + " record" + (unread.records == 1 ? "" : "s") +
                    " of data type " + text(std::int64_t{data_type}) +
                    ", which the lowering does not read (lowering their element fails); the first is record " +
                    text(unread.first.record));
    }
  }
};

void check_tolerance(double value, const char* name) {
  // NaN fails the finiteness test, so it is rejected like a negative value.
  if (std::isfinite(value) && value >= 0.0) return;
  throw std::runtime_error(std::string("lint ") + name + " must be finite and not negative: " + number_text(value));
}

}  // namespace

LintReport lint_atdb(const std::filesystem::path& atdb, const LintOptions& options) {
  // Both tolerances are checked before the file is opened.
  check_tolerance(options.line_strength_tolerance, "line strength tolerance");
  check_tolerance(options.threshold_tolerance, "threshold tolerance");
  LintReport report;
  // The sink is built before the reader, so an unknown select or ignore pattern throws before the
  // database is read.
  FindingSink sink(options, report);
  AtdbReader reader(atdb);
  reader.open();
  // The pointer table gives the pass each record's parent and each ion's record, element, stage
  // and level count.
  const Derived derived = build_pointers(reader);
  report.path = atdb;
  report.record_count = reader.record_count();
  LintPass(reader, derived, options, sink).run();
  // finish must follow run so the counts cover every finding added.
  sink.finish();
  return report;
}

}  // namespace ovira_atdb_runtime
