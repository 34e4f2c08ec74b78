// The per-element work of one lowering on the calling thread, giving back
// the reader's memory as it goes.
#pragma once

#include <vector>

#include "assembly/element_assembly.hpp"
#include "assembly/record_collection.hpp"

namespace ovira_atdb_runtime {

// Assembles the elements one after another into storage. After each element
// the reader releases the records no later element starts from, and the
// element's record list, listed continua and rate-type-41 walks are dropped:
// only its own assembly reads them.
void assemble_elements_in_order(AtdbReader& reader, const Derived& derived, const std::vector<ElementInput>& elements,
                                const IonOfRecord& ion_of_record, RecordCollection& collection, AssemblyCursor& cursor,
                                ProgramStorage& storage);

}  // namespace ovira_atdb_runtime
