// The per-element work of one lowering on a pool of threads.
#pragma once

#include <vector>

#include "assembly/element_assembly.hpp"

namespace ovira_atdb_runtime {

// Assembles the elements on `threads` worker threads, one element per task,
// each into a storage of its own with walk caches of its own, and appends the
// parts to storage in element order, their program numbers, payload offsets
// and row offsets moved past those of the elements before. The storage, every
// offset in it and the failure thrown (the first in element order) are those
// of assembling the elements one after another with assemble_element. The
// cursor must be prepared; at most one part more than there are threads is
// held at any time. Adds the tasks' own time to cursor.task_seconds.
void assemble_elements_in_parallel(AtdbReader& reader, const Derived& derived,
                                   const std::vector<ElementInput>& elements, const IonOfRecord& ion_of_record,
                                   int threads, AssemblyCursor& cursor, ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
