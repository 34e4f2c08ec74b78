// The per-element work of one lowering on a pool of threads.
#pragma once

#include <vector>

#include "assembly/element_assembly.hpp"

namespace ovira_atdb_runtime {

// Assembles the elements on `threads` worker threads, one element per task,
// each with walk caches of its own, straight into storage: the elements lay
// themselves out one after another in element order, and lower their records
// into their slices (set by place_element_records) at the same time. The
// storage, every offset in it and the failure thrown (the first in element
// order) are those of assembling the elements one after another with
// assemble_element. The cursor must be prepared. Adds the tasks' own time to
// cursor.task_seconds.
void assemble_elements_in_parallel(AtdbReader& reader, const Derived& derived,
                                   const std::vector<ElementInput>& elements, const IonOfRecord& ion_of_record,
                                   int threads, AssemblyCursor& cursor, ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
