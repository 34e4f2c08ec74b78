#include "assembly/parallel_assembly.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly/identity_builders.hpp"
#include "lowering/binemis_chains.hpp"
#include "lowering/binemis_damping.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {
namespace {

// One element assembled alone: its storage numbers programs and rows from 0.
struct ElementPart {
  ProgramStorage storage;
  std::int32_t program_count = 0;
  std::int32_t row_count = 0;
  double record_seconds = 0.0;
  double seconds = 0.0;  // the whole task
};

using ContinuaByZ = std::unordered_map<std::int32_t, std::vector<ListedContinuum>>;

// `storage` is empty; its vectors may keep the capacity of an earlier part.
ElementPart assemble_part(AtdbReader& reader, const Derived& derived, const ElementInput& element,
                          const IonOfRecord& ion_of_record, const ContinuaByZ& continua_by_z, ProgramStorage storage) {
  const auto start = std::chrono::steady_clock::now();
  ElementPart part;
  part.storage = std::move(storage);
  // One program record and one rate identity per collected record.
  const std::size_t records = element.records == nullptr ? 0 : element.records->size();
  part.storage.program_records.reserve(records);
  part.storage.rate_identities.reserve(records);
  AssemblyCursor cursor;
  cursor.prepared = true;
  if (const auto found = continua_by_z.find(element.z); found != continua_by_z.end()) {
    cursor.continua_by_z.emplace(element.z, found->second);
  }
  // The walks answer as fresh walks do, so caches of the task's own give the
  // values and failures of the shared ones.
  BinemisChains chains;
  BinemisIndex binemis(reader, derived, chains);
  BinemisDamping damping(chains);
  assemble_element(reader, derived, element, ion_of_record, ChainCaches{damping, binemis}, cursor, part.storage);
  part.program_count = cursor.program_count;
  part.row_count = cursor.row_offset;
  part.record_seconds = cursor.record_seconds;
  part.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return part;
}

// Leaves `from` empty with its capacity, for the next part.
template <typename T>
void append_moved(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

// Appends the part as assemble_element would have appended the element with
// the cursor where it stands.
void append_part(ElementPart& part, AssemblyCursor& cursor, ProgramStorage& storage) {
  ProgramStorage& from = part.storage;
  const std::int32_t programs = cursor.program_count;
  const auto reals = static_cast<std::int64_t>(storage.reals.size());
  const auto integers = static_cast<std::int64_t>(storage.integers.size());
  for (ElementRecord& record : from.element_records) record.first_record += programs;
  for (ElementSummary& summary : from.element_summaries) summary.row_offset += cursor.row_offset;
  for (ProgramRecord& record : from.program_records) {
    record.program_key += std::int64_t{4} * programs;
    if (record.next_in_element != -1) record.next_in_element += programs;
    record.reals_offset += reals;
    record.integers_offset += integers;
  }
  append_moved(storage.element_records, from.element_records);
  append_moved(storage.element_summaries, from.element_summaries);
  append_moved(storage.terminal_levels, from.terminal_levels);
  append_moved(storage.leveltemp_levels, from.leveltemp_levels);
  append_moved(storage.compact_rows, from.compact_rows);
  append_moved(storage.row_level_sets, from.row_level_sets);
  append_moved(storage.row_metadata, from.row_metadata);
  append_moved(storage.row_level_terminal_flags, from.row_level_terminal_flags);
  append_moved(storage.row_level_identities, from.row_level_identities);
  append_moved(storage.ion_level_identities, from.ion_level_identities);
  append_moved(storage.continuum_identities, from.continuum_identities);
  append_moved(storage.program_records, from.program_records);
  append_moved(storage.reals, from.reals);
  append_moved(storage.integers, from.integers);
  append_moved(storage.rate_identities, from.rate_identities);
  append_moved(storage.line_identities, from.line_identities);
  append_moved(storage.record_continuum_identities, from.record_continuum_identities);
  cursor.program_count += part.program_count;
  cursor.row_offset += part.row_count;
  cursor.record_seconds += part.record_seconds;
  cursor.task_seconds += part.seconds;
}

struct Slot {
  std::optional<ElementPart> part;
  std::exception_ptr failure;
  bool done = false;
};

// The tasks' shared state: the next element to take, the parts made, how far
// they have been appended, and the emptied storage of appended parts. A part
// built in a recycled storage finds its pages already faulted in; a fresh
// one has the kernel clear every page it touches, on top of the pages of the
// final storage the part is copied into.
struct TaskBoard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::vector<ProgramStorage> spare;
  std::size_t next = 0;
  std::size_t appended = 0;
  std::size_t window = 0;
  bool stop = false;
};

// Ends the tasks when the appending stops early (a failure, an exception
// while appending); declared after the threads, so it runs before they join.
class StopOnExit {
 public:
  explicit StopOnExit(TaskBoard& board) : board_(board) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() {
    {
      const std::lock_guard lock(board_.mutex);
      board_.stop = true;
    }
    board_.changed.notify_all();
  }

 private:
  TaskBoard& board_;
};

void run_tasks(TaskBoard& board, AtdbReader& reader, const Derived& derived, const std::vector<ElementInput>& elements,
               const IonOfRecord& ion_of_record, const ContinuaByZ& continua_by_z) {
  for (;;) {
    std::size_t p = 0;
    ProgramStorage storage;
    {
      std::unique_lock lock(board.mutex);
      board.changed.wait(lock, [&] {
        return board.stop || board.next >= elements.size() || board.next < board.appended + board.window;
      });
      if (board.stop || board.next >= elements.size()) return;
      p = board.next++;
      if (!board.spare.empty()) {
        storage = std::move(board.spare.back());
        board.spare.pop_back();
      }
    }
    std::optional<ElementPart> part;
    std::exception_ptr failure;
    try {
      part.emplace(assemble_part(reader, derived, elements[p], ion_of_record, continua_by_z, std::move(storage)));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(board.mutex);
      Slot& slot = board.slots[p];
      slot.part = std::move(part);
      slot.failure = failure;
      slot.done = true;
    }
    board.changed.notify_all();
  }
}

}  // namespace

void assemble_elements_in_parallel(AtdbReader& reader, const Derived& derived,
                                   const std::vector<ElementInput>& elements, const IonOfRecord& ion_of_record,
                                   int threads, AssemblyCursor& cursor, ProgramStorage& storage) {
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), elements.size());
  TaskBoard board;
  board.slots.resize(elements.size());
  board.window = workers + 1;
  std::vector<std::jthread> pool;
  StopOnExit stop(board);
  pool.reserve(workers);
  const ContinuaByZ& continua_by_z = cursor.continua_by_z;
  for (std::size_t t = 0; t < workers; ++t) {
    pool.emplace_back([&] { run_tasks(board, reader, derived, elements, ion_of_record, continua_by_z); });
  }
  for (std::size_t p = 0; p < elements.size(); ++p) {
    Slot slot;
    {
      std::unique_lock lock(board.mutex);
      board.changed.wait(lock, [&] { return board.slots[p].done; });
      slot = std::move(board.slots[p]);
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    append_part(*slot.part, cursor, storage);
    bool recycled = false;
    {
      const std::lock_guard lock(board.mutex);
      // Once every element is taken, no task needs a storage any more.
      recycled = board.next < elements.size();
      if (recycled) board.spare.push_back(std::move(slot.part->storage));
      board.appended = p + 1;
    }
    slot.part.reset();
    // A part's vectors come from the worker threads' malloc arenas, below
    // the mmap threshold that earlier large frees have raised; without a
    // trim the pages of a part dropped here stay resident beside the copies
    // just appended.
    if (!recycled) malloc_trim(0);
    board.changed.notify_all();
  }
}

}  // namespace ovira_atdb_runtime
