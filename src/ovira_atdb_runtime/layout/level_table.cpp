/*
 * Implements the dense-plus-sparse LevelTable, the per-ion IonLevelTables and the BlockIndex of
 * block positions. IonLevelTables and BlockIndex share grow_to, which keeps a vector whose slot k
 * stands for the number first + k and grows it at either end as keys arrive. The dense array marks
 * presence with one byte per slot, so erase only clears the flag and operator[] resets the stale
 * value when the level is inserted again. The non-const find and at overloads call the const ones
 * and cast the result back.
 */
#include "layout/level_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace ovira_atdb_runtime {
namespace {

// Makes room for `key` in a vector indexed from `first`; returns its index.
template <typename T>
std::size_t grow_to(std::vector<T>& slots, std::int64_t& first, std::int64_t key, const T& empty) {
  // The first key fixes the origin. For example, key 5 in an empty vector gives first 5, one slot,
  // and index 0.
  if (slots.empty()) {
    first = key;
    slots.push_back(empty);
    return 0;
  }
  if (key < first) {
    // A key below first shifts every existing slot up. For example, with first 5, key 2 adds 3
    // empty slots in front and first becomes 2, so key 5 now sits at index 3.
    slots.insert(slots.begin(), static_cast<std::size_t>(first - key), empty);
    first = key;
  }
  const auto index = static_cast<std::size_t>(key - first);
  // Here key - first is never negative, and the vector grows to reach the key. Keys far apart cost
  // one slot for every number between them.
  if (index >= slots.size()) slots.resize(index + 1, empty);
  return index;
}

// The index of `key` in a vector indexed from `first`, or nothing.
template <typename T>
std::optional<std::size_t> index_of(const std::vector<T>& slots, std::int64_t first, std::int64_t key) {
  // Unlike grow_to, this never grows the vector: a key outside the held range answers nothing.
  if (key < first || key - first >= static_cast<std::int64_t>(slots.size())) return std::nullopt;
  return static_cast<std::size_t>(key - first);
}

}  // namespace

LevelTable::LevelTable(std::int32_t dense_levels)
    : dense_(static_cast<std::size_t>(std::max(dense_levels, 0))),
      present_(static_cast<std::size_t>(std::max(dense_levels, 0)), 0) {}

LevelTable LevelTable::from_levels(const std::vector<std::pair<std::int32_t, LevelValue>>& levels) {
  // Only levels up to twice the pair count plus kDenseSlack can size the array. For example, 10
  // pairs give a bound of 84, so level 80 sets top but level 500 goes to the map. Levels of zero
  // or below never raise top, because top starts at 0.
  const std::int64_t bound = 2 * static_cast<std::int64_t>(levels.size()) + kDenseSlack;
  std::int32_t top = 0;
  for (const auto& entry : levels) {
    if (entry.first <= bound) top = std::max(top, entry.first);
  }
  LevelTable table(top);
  // Pairs are inserted in the given order, so a repeated level ends with its last value.
  for (const auto& [level, value] : levels) table.insert_or_assign(level, value);
  return table;
}

const LevelValue* LevelTable::find_sparse(std::int32_t level) const {
  // This skips hashing when no level has gone to the map, which is the common case for from_levels
  // output.
  if (sparse_.empty()) return nullptr;
  const auto found = sparse_.find(level);
  return found == sparse_.end() ? nullptr : &found->second;
}

LevelValue* LevelTable::find(std::int32_t level) {
  return const_cast<LevelValue*>(static_cast<const LevelTable&>(*this).find(level));
}

const LevelValue& LevelTable::at(std::int32_t level) const {
  const LevelValue* value = find(level);
  if (value == nullptr) throw std::out_of_range("level table has no level " + std::to_string(level));
  return *value;
}

LevelValue& LevelTable::at(std::int32_t level) {
  return const_cast<LevelValue&>(static_cast<const LevelTable&>(*this).at(level));
}

LevelValue& LevelTable::operator[](std::int32_t level) {
  if (!in_dense(level)) return sparse_[level];
  const auto k = static_cast<std::size_t>(level) - 1;
  // A slot cleared by erase still holds its old value. Resetting it to a default makes reinsertion
  // behave like the map's default-constructing operator[].
  if (present_[k] == 0) {
    present_[k] = 1;
    ++dense_count_;
    dense_[k] = LevelValue{};
  }
  return dense_[k];
}

void LevelTable::insert_or_assign(std::int32_t level, const LevelValue& value) {
  (*this)[level] = value;
}

std::size_t LevelTable::erase(std::int32_t level) {
  // Levels outside the array are erased from the map, which returns 0 or 1.
  if (!in_dense(level)) return sparse_.erase(level);
  const auto k = static_cast<std::size_t>(level) - 1;
  // Erase leaves the array size and the stored value alone; only the presence flag and the count
  // change.
  if (present_[k] == 0) return 0;
  present_[k] = 0;
  --dense_count_;
  return 1;
}

LevelTable* IonLevelTables::find(std::int32_t ion) {
  return const_cast<LevelTable*>(static_cast<const IonLevelTables&>(*this).find(ion));
}

const LevelTable& IonLevelTables::at(std::int32_t ion) const {
  const LevelTable* table = find(ion);
  if (table == nullptr) throw std::out_of_range("no level table for ion " + std::to_string(ion));
  return *table;
}

LevelTable& IonLevelTables::at(std::int32_t ion) {
  return const_cast<LevelTable&>(static_cast<const IonLevelTables&>(*this).at(ion));
}

std::optional<LevelTable>& IonLevelTables::slot(std::int32_t ion) {
  // A new slot holds an empty optional; operator[] fills it, and insert_or_assign overwrites it.
  return tables_[grow_to(tables_, first_ion_, ion, std::optional<LevelTable>{})];
}

LevelTable& IonLevelTables::operator[](std::int32_t ion) {
  std::optional<LevelTable>& table = slot(ion);
  if (!table) table.emplace();
  return *table;
}

void IonLevelTables::insert_or_assign(std::int32_t ion, LevelTable table) {
  slot(ion) = std::move(table);
}

std::size_t IonLevelTables::erase(std::int32_t ion) {
  const auto index = index_of(tables_, first_ion_, ion);
  // An erased ion keeps its slot as an empty optional; the vector never shrinks here.
  if (!index || !tables_[*index]) return 0;
  tables_[*index].reset();
  return 1;
}

void BlockIndex::emplace(std::int32_t ion, std::size_t position) {
  // Gaps between indexed ions are filled with npos, so find reports them as absent.
  std::size_t& slot = positions_[grow_to(positions_, first_ion_, ion, npos)];
  // As map emplace: an ion already indexed keeps its position.
  if (slot == npos) slot = position;
}

void BlockIndex::clear() {
  positions_.clear();
  // With the vector empty, the next emplace resets first_ion_ through grow_to anyway.
  first_ion_ = 0;
}

}  // namespace ovira_atdb_runtime
