// lower_record: the common checks, the dispatch table of every active data
// type, and the finish that fills the program record.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "layout/layout.hpp"
#include "lowering/lower_record.hpp"
#include "lowering/lowerers.hpp"
#include "lowering/lowering_cache.hpp"
#include "lowering/lowering_frame.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

namespace {

struct DispatchEntry {
  int data_type;
  Lowerer lowerer;
};

// Data types with a lowerer of their own.
constexpr DispatchEntry kOwnLowerers[] = {
    {1, lower_type_1},
    {2, lower_type_2},
    {7, lower_type_7},
    {9, lower_type_9},
    {10, lower_type_10},
    {30, lower_type_30},
    {38, lower_type_38},
    {39, lower_type_39},
    {49, lower_milne},
    {50, lower_line},
    {51, lower_type_51},
    {52, lower_destination_continuum},
    {53, lower_milne},
    {54, lower_type_54},
    {56, lower_type_56_69},
    {57, lower_type_57},
    {59, lower_destination_continuum},
    {60, lower_type_60},
    {62, lower_type_62},
    {63, lower_type_63},
    {66, lower_type_66},
    {68, lower_type_68},
    {69, lower_type_56_69},
    {91, lower_line},
};

// Legacy active types without a lowerer of their own.
constexpr DispatchEntry kLegacyLowerers[] = {
    {71, lower_type_71_77}, {72, lower_type_72}, {73, lower_type_73}, {74, lower_type_74}, {76, lower_type_76},
    {77, lower_type_71_77}, {86, lower_type_86}, {88, lower_type_88}, {95, lower_type_95}, {99, lower_type_99},
};

// Every remaining active type.
constexpr DispatchEntry kAllElementLowerers[] = {
    {3, lower_type_3},      {4, lower_type_4},      {5, lower_type_5},      {6, lower_type_6},     {8, lower_type_8},
    {11, lower_type_11},    {12, lower_type_12_36}, {15, lower_type_15},    {16, lower_type_16},   {17, lower_type_17},
    {18, lower_type_18},    {19, lower_type_19},    {20, lower_type_20},    {21, lower_type_21},   {22, lower_type_22},
    {23, lower_type_23},    {25, lower_type_25},    {26, lower_type_26_37}, {27, lower_type_27},   {28, lower_type_28},
    {31, lower_type_31},    {32, lower_type_32},    {33, lower_type_33},    {34, lower_type_34},   {35, lower_type_35},
    {36, lower_type_12_36}, {37, lower_type_26_37}, {55, lower_type_55},    {64, lower_type_64},   {65, lower_type_65},
    {67, lower_type_67},    {70, lower_type_70},    {75, lower_type_75},    {79, lower_type_79},   {81, lower_type_81},
    {82, lower_type_82},    {85, lower_type_85},    {89, lower_type_89},    {92, lower_type_92},   {96, lower_type_96},
    {97, lower_type_97},    {98, lower_type_98},    {101, lower_type_101},  {102, lower_type_102},
};

template <std::size_t N>
Lowerer find_lowerer(const DispatchEntry (&table)[N], int data_type) {
  for (const DispatchEntry& entry : table) {
    if (entry.data_type == data_type) return entry.lowerer;
  }
  return nullptr;
}

Lowerer dispatch(int data_type) {
  if (const Lowerer own = find_lowerer(kOwnLowerers, data_type)) return own;
  if (is_legacy_active_type(data_type)) {
    if (const Lowerer legacy = find_lowerer(kLegacyLowerers, data_type)) return legacy;
  }
  if (const Lowerer all_element = find_lowerer(kAllElementLowerers, data_type)) return all_element;
  throw std::runtime_error("missing all-element lowerer for active data type " + std::to_string(data_type));
}

int native_kind(int data_type) {
  if (data_type == 91) return 50;
  if (data_type == 52) return 59;
  return is_legacy_active_type(data_type) ? data_type : 200;
}

}  // namespace

LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                           DampingCache& damping) {
  const AtdbRecordHeader& header = reader.header(record);
  const int data_type = header.data_type;
  if (!is_active_type(data_type)) {
    throw std::runtime_error("unsupported active data type " + std::to_string(data_type));
  }
  const auto own_reals = reader.reals_view(record);
  const auto own_ints = reader.ints_view(record);

  const auto parent = ion_of_record.find(derived.parent_of(record));
  if (parent == ion_of_record.end()) throw std::runtime_error("record has no active parent ion");
  const int ion = parent->second;
  const Block& block = block_for(layout, ion);

  LoweringFrame frame(reader, derived, layout, block, damping, record, data_type, header.rate_type, ion, own_reals,
                      own_ints);
  dispatch(data_type)(frame);

  LoweredRecord lowered{};
  ProgramRecord& out = lowered.record;
  out.record = record;
  out.next_in_element = -1;
  out.element_index = element_index;
  out.native_kind = native_kind(data_type);
  out.data_type = data_type;
  out.rate_type = header.rate_type;
  out.ion_ordinal = block.ordinal;
  out.ion_number = derived.tag_of(ion);
  out.lower_row = frame.lower_row;
  out.upper_row = frame.upper_row;
  out.factor = 1.0;
  out.energy = frame.energy;
  out.atomic_mass = source_atomic_mass_for_ion(reader, derived, ion, block.z);
  out.width = frame.width;
  out.line_index = derived.line_of(record);
  out.continuum_index = derived.continuum_of(record);
  out.active = frame.active;
  lowered.reals = std::move(frame.reals);
  lowered.ints = std::move(frame.ints);
  return lowered;
}

LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record) {
  DampingCache damping;
  return lower_record(reader, derived, layout, record, element_index, ion_of_record, damping);
}

}  // namespace ovira_atdb_runtime
