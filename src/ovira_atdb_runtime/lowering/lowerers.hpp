// The lowerers of the data types with rules of their own, by family. The
// rows of data_types.cpp map each active data type to one of them or to a
// generic lowering, and check the record's payload before a lowerer runs.
#pragma once

#include "lowering/data_types.hpp"

namespace ovira_atdb_runtime {

// line_lowerers.cpp: radiative lines with the damping search.
void lower_line(LoweringFrame& f);  // 50, 91

// level_pair_lowerers.cpp: level pairs ordered by the level tables, and
// fixed level pairs.
void lower_type_51(LoweringFrame& f);
void lower_type_56_69(LoweringFrame& f);
void lower_type_60(LoweringFrame& f);
void lower_type_62(LoweringFrame& f);
void lower_type_66(LoweringFrame& f);
void lower_type_68(LoweringFrame& f);
void lower_type_72(LoweringFrame& f);
void lower_type_73(LoweringFrame& f);
void lower_type_76(LoweringFrame& f);
void lower_type_2(LoweringFrame& f);
void lower_type_71_77(LoweringFrame& f);
void lower_type_74(LoweringFrame& f);

// destination_lowerers.cpp: an upper endpoint in the destination numbering
// of the record's block, possibly in the next ion's rows.
void lower_type_9(LoweringFrame& f);
void lower_type_10(LoweringFrame& f);
void lower_type_86(LoweringFrame& f);
void lower_type_95(LoweringFrame& f);

// quantum_number_lowerers.cpp: pairs that carry the levels' quantum numbers.
void lower_type_54(LoweringFrame& f);
void lower_type_63(LoweringFrame& f);
void lower_type_57(LoweringFrame& f);

// inert_lowerers.cpp: records kept for their payload only.
void lower_type_1(LoweringFrame& f);
void lower_type_7(LoweringFrame& f);
void lower_type_30(LoweringFrame& f);
void lower_type_38(LoweringFrame& f);
void lower_type_39(LoweringFrame& f);

// continuum_lowerers.cpp: Milne, destination-index and legacy continua.
void lower_milne(LoweringFrame& f);                  // 49, 53
void lower_destination_continuum(LoweringFrame& f);  // 52, 59
void lower_type_88(LoweringFrame& f);
void lower_type_99(LoweringFrame& f);

// all_element_lowerers.cpp: the other active types with rules of their own.
void lower_type_3(LoweringFrame& f);
void lower_type_15(LoweringFrame& f);
void lower_type_16(LoweringFrame& f);
void lower_type_19(LoweringFrame& f);
void lower_type_20(LoweringFrame& f);
void lower_type_23(LoweringFrame& f);
void lower_type_25(LoweringFrame& f);
void lower_type_27(LoweringFrame& f);
void lower_type_35(LoweringFrame& f);
void lower_type_70(LoweringFrame& f);
void lower_type_75(LoweringFrame& f);
void lower_type_85(LoweringFrame& f);
void lower_type_96(LoweringFrame& f);
void lower_type_97(LoweringFrame& f);
void lower_type_102(LoweringFrame& f);

}  // namespace ovira_atdb_runtime
