#include "pointer_table/pointer_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "format/atdb_format.hpp"
#include "memory/huge_pages.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

namespace {

using ovira_atdb_format::kContinuumRateTypes;
using ovira_atdb_format::kElementRateType;
using ovira_atdb_format::kEndRateType;
using ovira_atdb_format::kGroupedRateTypes;
using ovira_atdb_format::kIonRateType;
using ovira_atdb_format::kLevelRateType;
using ovira_atdb_format::kLineRateTypes;

constexpr int kMinimumMaxRate = 102;

bool is_line_rate(int rate) {
  return std::find(kLineRateTypes.begin(), kLineRateTypes.end(), rate) != kLineRateTypes.end();
}

bool is_continuum_rate(int rate) {
  return std::find(kContinuumRateTypes.begin(), kContinuumRateTypes.end(), rate) != kContinuumRateTypes.end();
}

// Local level to level record within one ion. Levels 0..max_level sit in a
// flat table reset through the list of touched entries, so starting a new
// ion costs only what the previous ion used; other values go to a side map.
class IonLevelMap {
 public:
  explicit IonLevelMap(int max_level) : records_(static_cast<std::size_t>(max_level) + 1, 0) {}

  void reset() {
    for (const int level : touched_) {
      records_[static_cast<std::size_t>(level)] = 0;
    }
    touched_.clear();
    others_.clear();
  }

  void set(int level, int record) {
    if (level >= 0 && static_cast<std::size_t>(level) < records_.size()) {
      if (records_[static_cast<std::size_t>(level)] == 0) {
        touched_.push_back(level);
      }
      records_[static_cast<std::size_t>(level)] = record;
    } else {
      others_[level] = record;
    }
  }

  // The level record, or 0 when the ion has no level of that local level.
  int find(int level) const {
    if (level >= 0 && static_cast<std::size_t>(level) < records_.size()) {
      return records_[static_cast<std::size_t>(level)];
    }
    const auto found = others_.find(level);
    return found == others_.end() ? 0 : found->second;
  }

 private:
  std::vector<std::int32_t> records_;
  std::vector<int> touched_;
  std::unordered_map<int, int> others_;
};

struct Prescan {
  int max_level = 1;
  // Longest run of consecutive level records: no ion can number more levels.
  int longest_level_run = 0;
};

Prescan prescan(const AtdbReader& reader, Derived& d) {
  Prescan scan;
  d.max_rate_type = kMinimumMaxRate;
  int level_run = 0;
  for (int r = 1; r <= reader.record_count(); ++r) {
    const int rate = reader.header(r).rate_type;
    d.max_rate_type = std::max(d.max_rate_type, rate);
    level_run = rate == kLevelRateType ? level_run + 1 : 0;
    scan.longest_level_run = std::max(scan.longest_level_run, level_run);
    if (rate == kElementRateType) {
      ++d.element_count;
    } else if (rate == kIonRateType) {
      ++d.ion_count;
    } else if (rate == kLevelRateType) {
      ++d.level_count;
      try {
        scan.max_level = std::max(scan.max_level, reader.local_level(r));
      } catch (const std::runtime_error&) {
        // Counted, but a level without a readable local level does not size
        // the tables; the walk reports it.
      }
    } else if (is_line_rate(rate)) {
      ++d.line_count;
    } else if (is_continuum_rate(rate)) {
      ++d.continuum_count;
    }
  }
  return scan;
}

// Level positions the per-ion level sequence needs: the highest local level,
// but never more than the longest level run, since a position beyond the run
// cannot occur and the rows past it would only hold zeros. Consumers index
// the sequence with a bounds check, so the shorter table reads the same.
int sequence_positions(const Prescan& scan) {
  return std::min(scan.max_level, std::max(scan.longest_level_run, 1));
}

// The two tables of vectors are sized by values read from the records (the
// highest rate type, the level positions) times the ion count, not by the
// record count alone. A rows x columns table costs rows * (columns + 64)
// entries (64 for allocating the per-row vector) and may cost at most
// 2^24 + 256 per record: any database whose rate types stay below 256 fits,
// while a crafted header cannot make a few records ask for gigabytes or for
// millions of row allocations.
void check_table_sizes(const Derived& d, int records, int positions) {
  const std::int64_t limit = (std::int64_t{1} << 24) + 256 * std::int64_t{records};
  const std::int64_t columns = std::int64_t{d.ion_count} + 1 + 64;
  for (const std::int64_t rows : {std::int64_t{d.max_rate_type} + 1, std::int64_t{positions} + 1}) {
    if (rows > limit / columns) {
      throw std::runtime_error("ATDB pointer table too large for the record count: " + std::to_string(rows * columns) +
                               " entries, limit " + std::to_string(limit));
    }
  }
}

void size_tables(Derived& d, int records, int max_level) {
  const auto zeros = [](int size) { return zeroed_huge<std::int32_t>(static_cast<std::size_t>(size)); };
  d.record_parent = zeros(records + 1);
  d.record_next = zeros(records + 1);
  d.record_line = zeros(records + 1);
  d.record_continuum = zeros(records + 1);
  d.record_level_continuum = zeros(records + 1);
  d.type_first_record = zeros(d.max_rate_type + 1);
  d.line_record = zeros(d.line_count + 1);
  d.continuum_record = zeros(d.continuum_count + 1);
  d.level_sequence = zeros(d.level_count + 1);
  d.ion_level_count = zeros(d.ion_count + 1);
  d.type_ion_first_record.assign(static_cast<std::size_t>(d.max_rate_type) + 1, zeros(d.ion_count + 1));
  d.sequence_ion_level.assign(static_cast<std::size_t>(max_level) + 1, zeros(d.ion_count + 1));
  d.element_record = zeros(d.element_count + 1);
  d.ion_record = zeros(d.ion_count + 1);
  d.ion_z = zeros(d.ion_count + 1);
  d.ion_tag = zeros(d.ion_count + 1);
  d.level_record = zeros(d.level_count + 1);
  d.record_level = zeros(records + 1);
}

// The walk over elements and ion blocks, with the running numbers it hands
// out. Every vector it writes was sized by the prescan.
class Walk {
 public:
  Walk(AtdbReader& reader, Derived& d, int max_level)
      : reader_(reader),
        d_(d),
        n_(reader.record_count()),
        last_(static_cast<std::size_t>(d.max_rate_type) + 1, 0),
        levels_(max_level) {}

  void run() {
    int r = 1;
    while (true) {
      while (r <= n_ && rate(r) != kElementRateType && rate(r) != kEndRateType) {
        ++r;
      }
      if (r > n_ || rate(r) == kEndRateType) {
        break;
      }
      r = element_block(r);
      if (r > n_) {
        break;
      }
    }
    if (ion_ - 1 != d_.ion_count || level_ - 1 != d_.level_count || line_ - 1 != d_.line_count ||
        continuum_ - 1 != d_.continuum_count) {
      throw std::runtime_error("ATDB pointer construction count mismatch");
    }
  }

 private:
  int rate(int r) const { return reader_.header(r).rate_type; }
  static std::size_t at(int index) { return static_cast<std::size_t>(index); }

  // First integer of a record (low 32 bits), or `fallback` without integers.
  int first_integer(int r, int fallback) const {
    const auto values = reader_.ints_view(r);
    return values.empty() ? fallback : static_cast<std::int32_t>(values[0]);
  }

  void link(int t, int r, int i) {
    if (t < 0 || t > d_.max_rate_type) {
      throw std::runtime_error("ATDB rate outside pointer table");
    }
    if (d_.type_first_record[at(t)] == 0) {
      d_.type_first_record[at(t)] = r;
    } else if (last_[at(t)] != 0) {
      d_.record_next[at(last_[at(t)])] = r;
    }
    if (i > 0 && d_.type_ion_first_record[at(t)][at(i)] == 0) {
      d_.type_ion_first_record[at(t)][at(i)] = r;
    }
  }

  // Element record at e_record and its ion blocks; returns the record after.
  int element_block(int e_record) {
    link(kElementRateType, e_record, 0);
    last_[kElementRateType] = e_record;
    ++element_;
    d_.element_record[at(element_)] = e_record;
    const int z = first_integer(e_record, element_);
    int r = e_record + 1;
    while (r <= n_ && rate(r) == kIonRateType) {
      r = ion_block(r, e_record, z);
      ++ion_;
    }
    return r;
  }

  int ion_block(int ion_record, int e_record, int z) {
    if (d_.ion_count < ion_) {
      throw std::runtime_error("ATDB ion prescan mismatch");
    }
    link(kIonRateType, ion_record, 0);
    last_[kIonRateType] = ion_record;
    d_.record_parent[at(ion_record)] = e_record;
    d_.ion_record[at(ion_)] = ion_record;
    d_.ion_z[at(ion_)] = z;
    d_.ion_tag[at(ion_)] = first_integer(ion_record, ion_);
    levels_.reset();
    int r = ion_record + 1;
    r = level_run(r, ion_record);
    for (const int t : kContinuumRateTypes) {
      r = run(t, r, ion_record, [this](int record) { number_continuum(record); });
    }
    for (const int t : kLineRateTypes) {
      r = run(t, r, ion_record, [this](int record) { number_line(record); });
    }
    for (const int t : kGroupedRateTypes) {
      r = run(t, r, ion_record, [](int) {});
    }
    while (r <= n_) {
      const int t = rate(r);
      if (t == kEndRateType || t == kElementRateType || t == kIonRateType) {
        break;
      }
      d_.record_parent[at(r)] = ion_record;
      link(t, r, ion_);
      last_[at(t)] = r;
      ++r;
    }
    return r;
  }

  // A run of records of rate type t from r, chained record to record.
  template <typename Number>
  int run(int t, int r, int ion_record, Number number) {
    if (r > n_ || rate(r) != t) {
      return r;
    }
    link(t, r, ion_);
    while (r <= n_ && rate(r) == t) {
      d_.record_parent[at(r)] = ion_record;
      d_.record_next[at(r)] = r < n_ ? r + 1 : 0;
      number(r);
      ++r;
    }
    last_[at(t)] = r - 1;
    d_.record_next[at(r - 1)] = 0;
    return r;
  }

  int level_run(int r, int ion_record) {
    int position = 1;
    return run(kLevelRateType, r, ion_record, [&](int record) {
      const int local = reader_.local_level(record);
      d_.ion_level_count[at(ion_)] = std::max(d_.ion_level_count[at(ion_)], local);
      if (static_cast<std::size_t>(position) >= d_.sequence_ion_level.size()) {
        throw std::runtime_error("ATDB local level dimension exceeded");
      }
      d_.sequence_ion_level[at(position)][at(ion_)] = level_;
      d_.level_sequence[at(level_)] = position;
      d_.level_record[at(level_)] = record;
      d_.record_level[at(record)] = level_;
      levels_.set(local, record);
      ++level_;
      ++position;
    });
  }

  void number_continuum(int record) {
    if (static_cast<std::size_t>(continuum_) >= d_.continuum_record.size()) {
      throw std::runtime_error("ATDB continuum count exceeded");
    }
    d_.continuum_record[at(continuum_)] = record;
    const int level_record = levels_.find(reader_.local_level(record));
    if (level_record == 0) {
      throw std::runtime_error("ATDB continuum references missing local level");
    }
    d_.record_continuum[at(record)] = continuum_;
    d_.record_level_continuum[at(level_record)] = continuum_;
    ++continuum_;
  }

  void number_line(int record) {
    if (static_cast<std::size_t>(line_) >= d_.line_record.size()) {
      throw std::runtime_error("ATDB line count exceeded");
    }
    d_.line_record[at(line_)] = record;
    d_.record_line[at(record)] = line_;
    ++line_;
  }

  AtdbReader& reader_;
  Derived& d_;
  int n_;
  std::vector<std::int32_t> last_;
  IonLevelMap levels_;
  int element_ = 0;
  int ion_ = 1;
  int level_ = 1;
  int line_ = 1;
  int continuum_ = 1;
};

}  // namespace

Derived build_pointers(AtdbReader& reader) {
  Derived d;
  const Prescan scan = prescan(reader, d);
  const int positions = sequence_positions(scan);
  check_table_sizes(d, reader.record_count(), positions);
  size_tables(d, reader.record_count(), positions);
  Walk(reader, d, positions).run();
  return d;
}

}  // namespace ovira_atdb_runtime
