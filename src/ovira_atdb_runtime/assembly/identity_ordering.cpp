#include "assembly/identity_ordering.hpp"

#include <algorithm>
#include <tuple>

#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {
namespace {

using ovira_run_state::LevelIdentityState;
using ovira_run_state::RrcIdentityState;

// std::string compares its bytes as unsigned char, a proper prefix first.
auto ion_level_key(const LevelIdentityState& identity) {
  return std::tie(identity.level_number, identity.key_z, identity.ion_label, identity.local_level);
}

void order_continua(std::vector<RrcIdentityState>& identities) {
  std::sort(identities.begin(), identities.end(),
            [](const auto& a, const auto& b) { return a.continuum_number < b.continuum_number; });
}

}  // namespace

void order_identities(ProgramStorage& storage) {
  auto& rows = storage.row_level_identities;
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.level_number < b.level_number; });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.level_number == b.level_number; }),
             rows.end());

  auto& ions = storage.ion_level_identities;
  std::sort(ions.begin(), ions.end(), [](const auto& a, const auto& b) { return ion_level_key(a) < ion_level_key(b); });
  ions.erase(std::unique(ions.begin(), ions.end(),
                         [](const auto& a, const auto& b) { return ion_level_key(a) == ion_level_key(b); }),
             ions.end());

  auto& rates = storage.rate_identities;
  std::sort(rates.begin(), rates.end(), [](const auto& a, const auto& b) { return a.record < b.record; });

  auto& lines = storage.line_identities;
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.line_number < b.line_number; });

  order_continua(storage.record_continuum_identities);
  order_continua(storage.continuum_identities);
}

}  // namespace ovira_atdb_runtime
