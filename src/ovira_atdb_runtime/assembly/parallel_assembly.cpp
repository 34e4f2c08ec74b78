#include "assembly/parallel_assembly.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "assembly/identity_builders.hpp"
#include "layout/layout.hpp"
#include "lowering/binemis_chains.hpp"
#include "lowering/binemis_damping.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {
namespace {

// The tasks' shared state. `laid_out` elements have appended their layout
// records, in element order (the element holding the turn is the only one
// that touches those vectors, or the cursor). An element fails at most once;
// the first failure in element order ends the taking of later elements and
// the waits of those already taken: what they would write no longer counts.
struct TaskBoard {
  std::mutex mutex;
  std::condition_variable turn_passed;
  std::size_t next = 0;
  std::size_t laid_out = 0;
  std::size_t first_failed;
  std::exception_ptr failure;
  double record_seconds = 0.0;
  double task_seconds = 0.0;

  explicit TaskBoard(std::size_t elements) : first_failed(elements) {}

  // The next element to take, or none once every element before the first
  // failure is taken.
  std::optional<std::size_t> take() {
    const std::lock_guard lock(mutex);
    if (next >= first_failed) return std::nullopt;
    return next++;
  }

  // Waits until element p holds the turn; false when an element before it
  // failed.
  bool wait_for_turn(std::size_t p) {
    std::unique_lock lock(mutex);
    turn_passed.wait(lock, [&] { return laid_out == p || first_failed < p; });
    return laid_out == p;
  }

  // Element p, holding the turn or failed before it, lets p + 1 lay out.
  void pass_turn(std::size_t p) {
    {
      const std::lock_guard lock(mutex);
      if (laid_out == p) laid_out = p + 1;
    }
    turn_passed.notify_all();
  }

  void fail(std::size_t p, std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex);
      if (p < first_failed) {
        first_failed = p;
        failure = std::move(error);
      }
    }
    turn_passed.notify_all();
  }

  void finish(double records, double task) {
    const std::lock_guard lock(mutex);
    record_seconds += records;
    task_seconds += task;
  }
};

// Element p: its layout records in its turn, then its records into its slice.
// The walks answer as fresh walks do, so caches of the task's own give the
// values and failures of shared ones.
void assemble_task(TaskBoard& board, std::size_t p, AtdbReader& reader, const Derived& derived,
                   const ElementInput& element, const IonOfRecord& ion_of_record, AssemblyCursor& cursor,
                   ProgramStorage& storage) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<Layout> layout;
  try {
    if (!board.wait_for_turn(p)) return;
    layout.emplace(lay_out_element(reader, derived, element, ion_of_record, cursor, storage));
  } catch (...) {
    board.fail(p, std::current_exception());
  }
  board.pass_turn(p);
  if (!layout) return;
  try {
    BinemisChains chains;
    BinemisIndex binemis(reader, derived, chains);
    BinemisDamping damping(chains);
    const double records =
        lower_element_records(reader, derived, *layout, element, ion_of_record, ChainCaches{damping, binemis}, storage);
    board.finish(records, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  } catch (...) {
    board.fail(p, std::current_exception());
  }
}

}  // namespace

void assemble_elements_in_parallel(AtdbReader& reader, const Derived& derived,
                                   const std::vector<ElementInput>& elements, const IonOfRecord& ion_of_record,
                                   int threads, AssemblyCursor& cursor, ProgramStorage& storage) {
  if (elements.empty()) return;
  // Every slice's place exists before any task writes into it.
  size_record_storage(elements.back().slice, storage);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), elements.size());
  TaskBoard board(elements.size());
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) {
      pool.emplace_back([&] {
        while (const std::optional<std::size_t> p = board.take()) {
          assemble_task(board, *p, reader, derived, elements[*p], ion_of_record, cursor, storage);
        }
      });
    }
  }
  if (board.failure) std::rethrow_exception(board.failure);
  cursor.record_seconds += board.record_seconds;
  cursor.task_seconds += board.task_seconds;
}

}  // namespace ovira_atdb_runtime
