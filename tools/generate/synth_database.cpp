/*
 * Builds a reproducible synthetic atomic database with an exact record count, covering every ion
 * of elements 1 to kElements. plan_exactly binary-searches a level scale whose record count fits
 * the request, using RecordCounter, which counts each level count once. It then spreads the
 * remainder as filler records over the bound ions. synth_database runs the plan through the same
 * Emitter template twice: once into a CountingSink to size the packed vectors, then into a
 * PackedAtdbBuilder seeded from the options. synth_writer_options derives table layouts from the
 * record headers, and write_synth_database writes the file, turning allocation failures into
 * messages.
 */
#include "synth_database.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "database_recipes.hpp"
#include "ovira/elements.h"
#include "packed_atdb_builder.hpp"

namespace ovira_tool {
namespace {

using ovira_atdb_writer::AtdbWriterOptions;
using ovira_atdb_writer::ColumnForm;
using ovira_atdb_writer::PackedAtdb;

using recipe::kRydberg;
constexpr int kElements = OVIRA_MAX_ATOMIC_NUMBER;
constexpr int kMinimumLevels = 6;  // bound levels 1..5 plus the top level
// Each upper level gets lines to at most this many levels directly below it: upper 6 links to 5,
// 4, 3 and 2, while upper 2 links only to 1.
constexpr int kLinesPerUpperLevel = 4;

// Indexed by atomic number with slot 0 unused, so kMass[z] needs no offset.
constexpr std::array<double, kElements + 1> kMass{
    0.0,         1.00794, 4.002602,   6.941,     9.012182,  10.811,    12.0107, 14.0067, 15.9994, 18.9984032, 20.1797,
    22.98976928, 24.305,  26.9815386, 28.0855,   30.973762, 32.065,    35.453,  39.948,  39.0983, 40.078,     44.955912,
    47.867,      50.9415, 51.9961,    54.938045, 55.845,    58.933195, 58.6934, 63.546,  65.38};

// splitmix64: a fixed, portable sequence, so a seed gives the same file on
// every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A factor in [1 - spread, 1 + spread).
  double jitter(double spread) {
    // The top 53 bits, scaled by 2^-53, give a uniform unit in [0, 1) that a double holds exactly;
    // jitter(0.2) then stays within [0.8, 1.2).
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
    return 1.0 + spread * (2.0 * unit - 1.0);
  }

 private:
  std::uint64_t state_;
};

// One ion of the plan: stage 1 is the neutral atom, stage z + 1 the bare
// nucleus (a single level and nothing else).
struct IonPlan {
  int z = 0;
  int stage = 0;
  int levels = 1;           // local levels 1..levels; the last is the series limit
  std::int64_t filler = 0;  // extra level-pair records of rate type 5

  // Stage 1 keeps all z electrons and each further stage strips one: carbon stage 3 has 4, and
  // stage z + 1 has none, which is what bare() tests.
  int electrons() const { return z - stage + 1; }
  bool bare() const { return stage > z; }
  int bound() const { return levels - 1; }
};

int ground_shell(int electrons) {
  // Shell of the outermost electron by closed-shell counts: 1 up to 2 electrons, 2 up to 10, 3 up
  // to 28, and 4 beyond.
  return electrons <= 2 ? 1 : electrons <= 10 ? 2 : electrons <= 28 ? 3 : 4;
}

double ionization_energy(const IonPlan& ion) {
  const int e = ion.electrons();
  const int n0 = ground_shell(e);
  const int inner = n0 == 1 ? 0 : n0 == 2 ? 2 : n0 == 3 ? 10 : 28;
  // inner counts the filled shells below n0, and the other outer electrons screen 0.35 each.
  // Neutral carbon: e = 6, n0 = 2, inner = 2, z_eff = 1 + 0.35 * 3 = 2.05, giving 2.05^2 / 4,
  // about 1.05 kRydberg; neutral hydrogen gives exactly kRydberg.
  const double z_eff = ion.stage + 0.35 * (e - inner - 1);
  return kRydberg * z_eff * z_eff / (n0 * n0);
}

// Level structure of a bound ion: energies rise towards the series limit,
// quantum numbers grow slowly with the level index.
struct IonModel {
  const IonPlan& plan;
  int n0;
  double ionization;

  // A bare nucleus gets ionization 0, so its single level has energy 0 and weight 1.
  explicit IonModel(const IonPlan& p)
      : plan(p), n0(ground_shell(p.electrons())), ionization(p.bare() ? 0.0 : ionization_energy(p)) {}

  double energy(int level) const {
    if (plan.bare()) return 0.0;
    if (level >= plan.levels) return ionization;
    // Level 1 has ratio 1 and energy 0; with n0 = 1, level 3 has ratio 1/1.1 and sits at about
    // 0.174 of the ionization. Energies rise but stay below the limit, which only level >= levels
    // returns.
    const double ratio = n0 / (n0 + 0.05 * (level - 1));
    return ionization * (1.0 - ratio * ratio);
  }
  // n grows by one at levels 3, 9, 19 and so on. Level 4 with n0 = 1 gives n = 1 +
  // floor(sqrt(1.5)) = 2 and l = 3 % 2 = 1, and l always stays below n.
  int n_of(int level) const { return n0 + static_cast<int>(std::sqrt((level - 1) / 2.0)); }
  int l_of(int level) const { return (level - 1) % n_of(level); }
  double weight(int level) const { return plan.bare() || level >= plan.levels ? 1.0 : 2.0 * (2 * l_of(level) + 1); }
};

// Emits the records of the plan into a sink with add(data type, rate type,
// reals, ints, chars); a counting sink sizes the plan, the builder writes it.
template <class Sink>
class Emitter {
 public:
  // The random stream is consumed in emission order, so the same seed and plan give the same
  // values. The counting passes use seed 0, which changes only the jittered values passed on, not
  // which records are emitted.
  Emitter(Sink& sink, std::uint64_t seed) : sink_(sink), random_(seed) {}

  void element(int z, const std::vector<IonPlan>& ions) {
    recipe::element(sink_, z, kMass[z]);
    for (const IonPlan& ion : ions) this->ion(ion);
  }

  void ion(const IonPlan& plan) {
    const IonModel ion(plan);
    // Every third ion carries a label of its own; the rest get the
    // generated symbol_stage label.
    label_.clear();
    // Stages 3, 6, 9 and so on get an explicit label; the others pass the cleared, empty label_.
    if (plan.stage % 3 == 0) label_ = "ion" + std::to_string(plan.z) + "_" + std::to_string(plan.stage);
    recipe::ion(sink_, plan.stage, ion.ionization, kMass[plan.z], label_);
    levels(ion);
    // A bare nucleus stops after its single level, matching the plan from plan_for.
    if (plan.bare()) return;
    continua(ion);
    lines(ion);
    collisional_ionization(ion);
    recipe::recombination(sink_, plan.stage);
    excitation(ion);
    two_body(ion);
    recipe::auxiliary(sink_, ion.ionization, plan.levels);
    damping(ion);
  }

 private:
  void levels(const IonModel& ion) {
    for (int level = 1; level <= ion.plan.levels; ++level) {
      const bool bound = !ion.plan.bare() && level < ion.plan.levels;
      const int n = bound ? ion.n_of(level) : 1;
      const int l = bound ? ion.l_of(level) : 0;
      // label_ doubles as a buffer: level 4 of an n0 = 1 ion reads "2p4". l is capped at 8 so the
      // index stays inside the letter string, and the top level reads "limit".
      label_ = bound ? std::to_string(n) + "spdfghikl"[std::min(l, 8)] + std::to_string(level) : "limit";
      recipe::level(sink_, {ion.energy(level), ion.weight(level), n, 1 + 2 * (level % 2), l, level, level % 2},
                    ion.ionization, label_);
    }
  }

  void continua(const IonModel& ion) {
    const IonPlan& plan = ion.plan;
    for (int level = 1; level <= plan.bound(); ++level) {
      const double threshold = ion.ionization - ion.energy(level);
      const double sigma0 = 6.3 / (plan.stage * plan.stage) * random_.jitter(0.2);
      // Later tests override earlier ones: level 2 gets 52, level 3 gets 88 and level 4 gets 99. A
      // level matching none keeps 49 for even stages or 53 for odd ones.
      int data_type = plan.stage % 2 == 0 ? 49 : 53;
      if (level % 7 == 2) data_type = 52;
      if (level % 11 == 3) data_type = 88;
      if (level % 13 == 4) data_type = 99;
      recipe::photoionization(sink_, data_type, threshold, sigma0, plan.stage, level);
    }
  }

  void lines(const IonModel& ion) {
    for (int upper = 2; upper <= ion.plan.bound(); ++upper) {
      for (int lower = upper - 1; lower >= std::max(1, upper - kLinesPerUpperLevel); --lower) {
        const double de = ion.energy(upper) - ion.energy(lower);
        const double f = 0.4 / (upper - lower) * random_.jitter(0.3);
        // A scales with f, the squared energy gap and the lower-to-upper weight ratio; de is
        // positive because energies rise with the level index.
        const double a = 4.3e7 * f * de * de * ion.weight(lower) / ion.weight(upper);
        recipe::line(sink_, de, f, a, lower, upper);
      }
    }
  }

  void collisional_ionization(const IonModel& ion) {
    for (int level = 1; level <= ion.plan.bound(); ++level) {
      const double rate = 1.0e-8 / ion.plan.stage * random_.jitter(0.1);
      recipe::collisional_ionization(sink_, rate, ion.ionization - ion.energy(level), level);
    }
  }

  void excitation(const IonModel& ion) {
    for (int upper = 2; upper <= ion.plan.bound(); ++upper) {
      const double omega = 0.3 / upper * random_.jitter(0.2);
      // lower steps back by 1 + upper % 3, never below 1: upper 2 pairs with 1, and uppers 3, 4
      // and 5 pair with 2.
      const int lower = std::max(1, upper - 1 - upper % 3);
      recipe::excitation_pairs(sink_, ion.plan.stage, lower, upper, omega);
      // Odd upper levels also get a table entry with the level just below, reusing the same omega.
      if (upper % 2 == 1) recipe::excitation_table(sink_, upper - 1, upper, omega);
    }
  }

  void two_body(const IonModel& ion) {
    const IonPlan& plan = ion.plan;
    recipe::resolved_collisions(sink_);
    recipe::charge_exchange(sink_);
    recipe::add(sink_, 81, kTwoBody, {2.0e-10}, {2, 3});
    recipe::add(sink_, 82, kTwoBody, {1.0e-10, 0.1, 0.2, 0.3}, {1, 3});
    // Filler: fine-structure mixing rates between neighbouring levels.
    const int bound = plan.bound();
    for (std::int64_t k = 0; k < plan.filler; ++k) {
      // k walks the bound levels in a ring, so large fillers repeat pairs: with bound 5, k = 0..5
      // gives (1,2), (2,3), (3,4), (4,5), (5,1), (1,2). Only bound ions get filler, and those have
      // bound >= 5, so the modulo never divides by zero.
      const int a = 1 + static_cast<int>(k % bound);
      const int b = 1 + static_cast<int>((k + 1) % bound);
      recipe::add(sink_, 17, kTwoBody, {1.0e-9 * random_.jitter(0.5), 0.5}, {a, b});
    }
  }

  // Damping constants and branching emissivities of two upper levels in three.
  void damping(const IonModel& ion) {
    for (int upper = 2; upper <= ion.plan.bound(); ++upper) {
      // Skips every upper level divisible by 3.
      if (upper % 3 == 0) continue;
      recipe::damping(sink_, upper, 1.0e8 * upper * random_.jitter(0.2), 0.5 / upper);
    }
  }

  Sink& sink_;
  Random random_;
  std::string label_;
};

struct CountingSink {
  std::int64_t records = 0, reals = 0, ints = 0, chars = 0;
  void add(int, int, std::span<const double> r, std::span<const std::int64_t> i, std::string_view c) {
    ++records;
    reals += static_cast<std::int64_t>(r.size());
    ints += static_cast<std::int64_t>(i.size());
    chars += static_cast<std::int64_t>(c.size());
  }
};

// Level counts grow linearly with the electron count: levels = scale * (10 + 2 e).
std::vector<std::vector<IonPlan>> plan_for(double scale) {
  // The outer index is the atomic number, with slot 0 left empty. Each element lists stages 1..z +
  // 1, and the last, bare one keeps the default single level.
  std::vector<std::vector<IonPlan>> plan(kElements + 1);
  for (int z = 1; z <= kElements; ++z) {
    for (int stage = 1; stage <= z + 1; ++stage) {
      IonPlan ion;
      ion.z = z;
      ion.stage = stage;
      if (!ion.bare()) {
        // Scale 0 gives every bound ion kMinimumLevels levels, the smallest database. At scale 1,
        // neutral iron (26 electrons) gets 10 + 52 = 62 levels.
        ion.levels = std::max(kMinimumLevels, static_cast<int>(std::lround(scale * (10 + 2 * ion.electrons()))));
      }
      plan[static_cast<std::size_t>(z)].push_back(ion);
    }
  }
  return plan;
}

CountingSink count(const std::vector<std::vector<IonPlan>>& plan) {
  CountingSink sink;
  Emitter<CountingSink> emitter(sink, 0);
  // Gives the exact payload sizes, so the builder's vectors are reserved once for the real pass.
  for (int z = 1; z <= kElements; ++z) emitter.element(z, plan[static_cast<std::size_t>(z)]);
  return sink;
}

// Records of a plan without emitting it: an ion's record count depends on
// its level count and filler only, so each level count is emitted once.
class RecordCounter {
 public:
  std::int64_t operator()(const std::vector<std::vector<IonPlan>>& plan) {
    // Starts from kElements, one record per element, before adding each ion's records.
    std::int64_t total = kElements;
    for (const auto& ions : plan) {
      for (const IonPlan& ion : ions) total += unfilled(ion) + ion.filler;
    }
    return total;
  }

 private:
  std::int64_t unfilled(IonPlan ion) {
    // Filler is cleared so the cache key needs only the level count. All bare ions share key 0,
    // which no bound ion has, since bound ions get at least kMinimumLevels levels.
    ion.filler = 0;
    const int key = ion.bare() ? 0 : ion.levels;
    const auto found = per_levels_.find(key);
    if (found != per_levels_.end()) return found->second;
    CountingSink sink;
    Emitter<CountingSink> emitter(sink, 0);
    emitter.ion(ion);
    per_levels_.emplace(key, sink.records);
    return sink.records;
  }

  std::map<int, std::int64_t> per_levels_;
};

// The largest level scale whose database fits in `records`, with the rest
// filled by rate-type-5 records spread over the bound ions.
std::vector<std::vector<IonPlan>> plan_exactly(std::int64_t records) {
  RecordCounter record_count;
  // Scale 0 is the smallest plan, so no request below its count can be met.
  const std::int64_t minimum = record_count(plan_for(0.0));
  if (records < minimum) {
    throw std::invalid_argument("synthetic database needs at least " + std::to_string(minimum) + " records");
  }
  double low = 0.0;
  double high = 1.0;
  while (record_count(plan_for(high)) <= records) high *= 2.0;
  // Forty halvings narrow the bracket. low only ever takes scales whose count is at most records,
  // so plan_for(low) never exceeds it. Because levels are rounded, many nearby scales give the
  // same plan.
  for (int step = 0; step < 40; ++step) {
    const double middle = 0.5 * (low + high);
    (record_count(plan_for(middle)) <= records ? low : high) = middle;
  }
  auto plan = plan_for(low);
  const std::int64_t deficit = records - record_count(plan);
  std::int64_t bound_ions = 0;
  // Each element's list ends with exactly one bare ion, leaving size - 1 bound ions.
  for (const auto& ions : plan) bound_ions += static_cast<std::int64_t>(ions.empty() ? 0 : ions.size() - 1);
  std::int64_t index = 0;
  for (auto& ions : plan) {
    for (IonPlan& ion : ions) {
      if (ion.bare()) continue;
      // Splits the non-negative deficit as evenly as possible, and the first deficit % bound_ions
      // ions get one extra: 10 over 4 ions gives 3, 3, 2, 2. RecordCounter counts each filler as
      // one record, so the total then equals records.
      ion.filler = deficit / bound_ions + (index < deficit % bound_ions ? 1 : 0);
      ++index;
    }
  }
  return plan;
}

}  // namespace

std::int64_t synth_minimum_records() {
  return RecordCounter()(plan_for(0.0));
}

PackedAtdb synth_database(const SynthOptions& options) {
  const auto plan = plan_exactly(options.records);
  const CountingSink sizes = count(plan);
  PackedAtdbBuilder builder;
  builder.reserve(sizes.records, sizes.reals, sizes.ints, sizes.chars);
  // The real pass uses the caller's seed and visits elements in the same order as the counting
  // pass.
  Emitter<PackedAtdbBuilder> emitter(builder, options.seed);
  for (int z = 1; z <= kElements; ++z) emitter.element(z, plan[static_cast<std::size_t>(z)]);
  return builder.take();
}

AtdbWriterOptions synth_writer_options(const PackedAtdb& packed, SynthLayout layout) {
  AtdbWriterOptions options;
  if (layout == SynthLayout::fixed) {
    // Fixed layout: each pointer row holds one 10-value record header and each payload row holds
    // 1024 values, whatever the record sizes.
    options.pointers.repeat = 10;
    options.reals.repeat = 1024;
    options.integers.repeat = 1024;
    options.chars.repeat = 1024;
    return options;
  }
  // Variable-length layout: each payload table gets one row per record, sized by that record's
  // header count, so an empty payload becomes a zero-length row.
  options.all_tables(ColumnForm::variable_length, 10);
  const std::size_t records = packed.pointers.size() / format::kHeaderSlots;
  for (ovira_atdb_writer::ColumnOptions* column : {&options.reals, &options.integers, &options.chars}) {
    column->row_lengths.reserve(records);
  }
  for (std::size_t r = 0; r < records; ++r) {
    options.reals.row_lengths.push_back(packed.pointers[format::kHeaderSlots * r + format::kSlotRealCount]);
    options.integers.row_lengths.push_back(packed.pointers[format::kHeaderSlots * r + format::kSlotIntegerCount]);
    options.chars.row_lengths.push_back(packed.pointers[format::kHeaderSlots * r + format::kSlotCharCount]);
  }
  return options;
}

// An allocation failure names the phase it stopped; whatever was built is
// released, and a partly written file removed, before the failure is
// reported.
void write_synth_database(const std::filesystem::path& path, const SynthOptions& options) {
  std::optional<PackedAtdb> packed;
  try {
    // Only std::bad_alloc is translated here. std::invalid_argument for too few records passes
    // through before any file is touched.
    packed.emplace(synth_database(options));
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("out of memory while building the synthetic database");
  }
  try {
    ovira_atdb_writer::write_atdb_fits(path, *packed, synth_writer_options(*packed, options.layout));
  } catch (...) {
    // Frees the packed vectors first, then removes any partial file whatever the failure was.
    packed.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    try {
      // Rethrowing inside a nested try turns bad_alloc into a message and lets every other
      // exception leave unchanged.
      throw;
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("out of memory while writing the synthetic database");
    }
  }
}

}  // namespace ovira_tool
