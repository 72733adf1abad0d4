// The worker threads: the process-wide thread count, a pool that runs a batch of tasks on the
// workers and the calling thread, and fixed pieces of a range whose results are combined in order.
#ifndef TAVREL_WORKER_POOL_H
#define TAVREL_WORKER_POOL_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace tavrel {

constexpr int kMostThreads = 256;  // counts set above this are taken as this

// the processors this process may run on (its affinity mask), at least 1
int available_processors();

// the threads a parallel operation may use: the count stl_set_threads set, or the processors
// available; 1 keeps every operation on its single-threaded path
int thread_count();

// one task of a batch: body(context, task, slot)
using task_function = void (*)(void *context, int64_t task, int slot);

// run_tasks and run_tasks_first_here without the template; see there
void run_task_function(int64_t tasks, int slots, task_function body, void *context);
void run_task_function_first_here(int64_t tasks, int slots, task_function body, void *context);

// Runs task(k, slot) once for every k from 0 to tasks - 1, on at most slots threads (and at most
// thread_count()), the calling thread among them. Tasks are handed out in increasing order; slot
// (0 to slots - 1, 0 on the calling thread) is never held by two running tasks at once, so
// scratch space kept per slot needs no locks. Returns once every task has finished.
// A fatal end or an exception in a task is carried to the calling thread: tasks not yet started
// after it are skipped, and once the tasks under way are done the failure of the lowest task
// raises there, a fatal end as the calling operation's error mode takes it (ending the process,
// or thrown to its guard). A call made from inside a task, or while another thread's batch runs,
// runs its tasks in order on the calling thread, slot 0. Workers take none of the signals sent
// to the process.
template <typename Task>
void run_tasks(int64_t tasks, int slots, Task &&task) {
  using body_type = std::remove_reference_t<Task>;
  run_task_function(
      tasks, slots,
      [](void *context, int64_t k, int slot) { (*static_cast<body_type *>(context))(k, slot); },
      const_cast<void *>(static_cast<const void *>(&task)));
}

// run_tasks with task 0 run on the calling thread, first: for work that must stay there, such as
// writes whose broken pipe must signal the thread the process takes its signals on
template <typename Task>
void run_tasks_first_here(int64_t tasks, int slots, Task &&task) {
  using body_type = std::remove_reference_t<Task>;
  run_task_function_first_here(
      tasks, slots,
      [](void *context, int64_t k, int slot) { (*static_cast<body_type *>(context))(k, slot); },
      const_cast<void *>(static_cast<const void *>(&task)));
}

// [begin, end) of a range cut into pieces
struct piece {
  int64_t begin;
  int64_t end;
};

// Pieces of grain items (the last may hold fewer) of a range of items. They depend on items
// and grain alone, never on the thread count, so that results kept per piece and combined in
// piece order come out the same whatever the threads.
inline int64_t piece_count(int64_t items, int64_t grain) {
  return items <= 0 ? 0 : (items + grain - 1) / grain;
}

inline piece piece_of(int64_t items, int64_t grain, int64_t k) {
  return {k * grain, std::min(items, (k + 1) * grain)};
}

// body(piece, k, slot) for every piece k of the range, as run_tasks runs its tasks
template <typename Body>
void for_each_piece(int64_t items, int64_t grain, Body &&body) {
  const int64_t pieces = piece_count(items, grain);
  run_tasks(pieces, thread_count(),
            [&](int64_t k, int slot) { body(piece_of(items, grain, k), k, slot); });
}

}  // namespace tavrel

#endif  // TAVREL_WORKER_POOL_H
