// The level values of one ion by local level, and the level tables of an
// element's ions by ion number. Both are flat arrays indexed by the number,
// so a lookup in the records phase is a bounds check and an index; numbers
// a dense array cannot hold safely go to a map beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovira_atdb_runtime {

struct LevelValue {
  std::int32_t record = 0;
  double energy = 0.0;
  double weight = 1.0;
  double ionization_energy = 0.0;
  double extra_real = 0.0;
  std::int32_t qn_first = 0;
  std::int32_t qn_second = 0;
  std::int32_t qn_third = 0;
  std::string label;
};

// Local levels 1..dense_levels() live in an array; any other level (zero,
// negative, or far past the ion's record count, which a database may name)
// lives in a map, so one huge level number costs one entry and not an array
// up to it. Where a level lives never changes what a lookup answers.
class LevelTable {
 public:
  LevelTable() = default;
  // An empty table whose array holds levels 1..dense_levels.
  explicit LevelTable(std::int32_t dense_levels);

  // From (local level, value) pairs in record order, a later value of a
  // level replacing an earlier one. The array reaches the highest level that
  // is at most twice the number of pairs plus kDenseSlack.
  static LevelTable from_levels(const std::vector<std::pair<std::int32_t, LevelValue>>& levels);

  static constexpr std::int32_t kDenseSlack = 64;

  const LevelValue* find(std::int32_t level) const {
    if (in_dense(level)) {
      const auto k = static_cast<std::size_t>(level) - 1;
      return present_[k] != 0 ? &dense_[k] : nullptr;
    }
    return find_sparse(level);
  }
  LevelValue* find(std::int32_t level);
  // Throws std::out_of_range for an absent level.
  const LevelValue& at(std::int32_t level) const;
  LevelValue& at(std::int32_t level);
  // Inserts a default value for an absent level.
  LevelValue& operator[](std::int32_t level);
  void insert_or_assign(std::int32_t level, const LevelValue& value);
  std::size_t erase(std::int32_t level);
  std::size_t size() const { return dense_count_ + sparse_.size(); }
  std::int32_t dense_levels() const { return static_cast<std::int32_t>(dense_.size()); }

  // f(level, value) for every level: the array's ascending, then the map's.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t k = 0; k < dense_.size(); ++k) {
      if (present_[k] != 0) f(static_cast<std::int32_t>(k + 1), dense_[k]);
    }
    for (const auto& [level, value] : sparse_) f(level, value);
  }

 private:
  bool in_dense(std::int32_t level) const { return level >= 1 && static_cast<std::size_t>(level) <= dense_.size(); }
  const LevelValue* find_sparse(std::int32_t level) const;

  std::vector<LevelValue> dense_;      // level k at k - 1
  std::vector<std::uint8_t> present_;  // per slot of dense_
  std::size_t dense_count_ = 0;
  std::unordered_map<std::int32_t, LevelValue> sparse_;
};

// The level tables of an element's ions, indexed by ion number from the
// lowest ion held.
class IonLevelTables {
 public:
  const LevelTable* find(std::int32_t ion) const {
    const std::int64_t k = std::int64_t{ion} - first_ion_;
    if (k < 0 || k >= static_cast<std::int64_t>(tables_.size())) return nullptr;
    const std::optional<LevelTable>& table = tables_[static_cast<std::size_t>(k)];
    return table ? &*table : nullptr;
  }
  LevelTable* find(std::int32_t ion);
  // Throws std::out_of_range for an ion without a table.
  const LevelTable& at(std::int32_t ion) const;
  LevelTable& at(std::int32_t ion);
  // Inserts an empty table for an ion without one.
  LevelTable& operator[](std::int32_t ion);
  void insert_or_assign(std::int32_t ion, LevelTable table);
  std::size_t erase(std::int32_t ion);

 private:
  std::optional<LevelTable>& slot(std::int32_t ion);

  std::int64_t first_ion_ = 0;
  std::vector<std::optional<LevelTable>> tables_;  // ion first_ion_ + k at k
};

// Position in Layout::blocks by ion number, indexed from the lowest ion held.
class BlockIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The position of the ion's block, npos when none is indexed.
  std::size_t find(std::int32_t ion) const {
    const std::int64_t k = std::int64_t{ion} - first_ion_;
    if (k < 0 || k >= static_cast<std::int64_t>(positions_.size())) return npos;
    return positions_[static_cast<std::size_t>(k)];
  }
  void emplace(std::int32_t ion, std::size_t position);
  void clear();

 private:
  std::int64_t first_ion_ = 0;
  std::vector<std::size_t> positions_;  // ion first_ion_ + k at k
};

}  // namespace ovira_atdb_runtime
