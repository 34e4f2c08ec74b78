#include "assembly/identity_ordering.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {
namespace {

using ovira_run_state::LevelIdentityState;
using ovira_run_state::RrcIdentityState;

// std::string compares its bytes as unsigned char, a proper prefix first.
auto ion_level_key(const LevelIdentityState& identity) {
  return std::tie(identity.level_number, identity.key_z, identity.ion_label, identity.local_level);
}

// std::sort, skipped when the keys already ascend strictly: then every sort
// leaves the order as it is, ties and all, and the check is one pass where
// the sort moves every identity and its strings. The lowering appends most
// identities in key order.
template <typename T, typename Less>
void sort_identities(std::vector<T>& identities, Less less) {
  const auto out_of_order = [&](const T& a, const T& b) { return !less(a, b); };
  if (std::adjacent_find(identities.begin(), identities.end(), out_of_order) == identities.end()) return;
  std::sort(identities.begin(), identities.end(), less);
}

void order_continua(std::vector<RrcIdentityState>& identities) {
  sort_identities(identities, [](const auto& a, const auto& b) { return a.continuum_number < b.continuum_number; });
}

}  // namespace

void order_identities(ProgramStorage& storage) {
  auto& rows = storage.row_level_identities;
  sort_identities(rows, [](const auto& a, const auto& b) { return a.level_number < b.level_number; });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.level_number == b.level_number; }),
             rows.end());

  auto& ions = storage.ion_level_identities;
  sort_identities(ions, [](const auto& a, const auto& b) { return ion_level_key(a) < ion_level_key(b); });
  ions.erase(std::unique(ions.begin(), ions.end(),
                         [](const auto& a, const auto& b) { return ion_level_key(a) == ion_level_key(b); }),
             ions.end());

  auto& rates = storage.rate_identities;
  sort_identities(rates, [](const auto& a, const auto& b) { return a.record < b.record; });

  auto& lines = storage.line_identities;
  sort_identities(lines, [](const auto& a, const auto& b) { return a.line_number < b.line_number; });

  order_continua(storage.record_continuum_identities);
  order_continua(storage.continuum_identities);
}

}  // namespace ovira_atdb_runtime
