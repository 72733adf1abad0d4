// The worker threads: the thread count setting and the pool that runs batches of tasks.
#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "fail.h"
#include "stl.h"

namespace tavrel {
namespace {

// the count stl_set_threads set; 0 for the processors available
std::atomic<int> requested_threads{0};

// whether this thread is running a task: a batch started from a task runs inline
thread_local bool inside_task = false;

// One batch of tasks, shared by the threads that work on it.
struct batch {
  task_function body;
  void *context;
  int64_t tasks;
  bool first_on_caller;            // task 0 is the calling thread's
  int helpers;                     // workers wanted besides the calling thread
  std::atomic<int64_t> next{0};    // the next task to hand out
  std::atomic<int64_t> failed_at;  // the lowest task that failed, or tasks
  std::mutex failure_lock;
  std::exception_ptr failure;  // the failure of task failed_at

  // takes tasks until none is left or one before them failed
  void work(int slot) {
    const bool was_inside = inside_task;
    inside_task = true;
    {
      carried_fatal_ends carried;
      if (slot == 0 && first_on_caller) run(0, slot);
      for (;;) {
        const int64_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= tasks || k > failed_at.load(std::memory_order_relaxed)) break;
        run(k, slot);
      }
    }
    inside_task = was_inside;
  }

  void run(int64_t k, int slot) {
    try {
      body(context, k, slot);
    } catch (...) {
      record_failure(k, std::current_exception());
    }
  }

  void record_failure(int64_t k, std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(failure_lock);
    if (k >= failed_at.load(std::memory_order_relaxed)) return;
    failed_at.store(k, std::memory_order_relaxed);
    failure = error;
  }
};

// The workers, made as batches first need them, and the batch they are working on. Only one
// batch runs at a time; the pool lives until the process ends.
class pool {
 public:
  // runs the batch with the calling thread and helpers workers; false, with nothing run, while
  // another thread's batch holds the pool
  bool run(batch &b) {
    std::unique_lock<std::mutex> use(in_use_, std::try_to_lock);
    if (!use.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      add_workers(b.helpers);
      b.helpers = std::min<int>(b.helpers, static_cast<int>(workers_.size()));
      current_ = &b;
      joined_ = 0;
      generation_++;
    }
    wake_.notify_all();
    b.work(0);
    std::unique_lock<std::mutex> hold(lock_);
    // no worker joins once the batch is withdrawn; those that joined finish their tasks
    current_ = nullptr;
    done_.wait(hold, [this] { return active_ == 0; });
    return true;
  }

 private:
  // Workers take no signal sent to the process: the thread that asked for the work gets it, so
  // that a thread holding signals back while it makes a temporary file holds them back for the
  // whole process (see sink.cpp). They inherit the mask they are made with.
  void add_workers(int wanted) {
    sigset_t all, before;
    sigfillset(&all);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&all, synchronous);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    while (static_cast<int>(workers_.size()) < wanted) {
      try {
        workers_.emplace_back([this] { serve(); });
      } catch (...) {
        // a thread the system will not make: the batch runs on those there are
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] {
        return generation_ != seen && current_ != nullptr && joined_ < current_->helpers;
      });
      seen = generation_;
      batch *b = current_;
      const int slot = ++joined_;
      active_++;
      hold.unlock();
      b->work(slot);
      hold.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex in_use_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  batch *current_ = nullptr;
  uint64_t generation_ = 0;
  int joined_ = 0;
  int active_ = 0;
};

std::mutex pool_creation;
pool *shared_pool = nullptr;

// A child of fork has none of the parent's workers: it starts a pool of its own, leaving the
// parent's (whose threads it does not have) untouched.
void before_fork() { pool_creation.lock(); }
void after_fork_in_parent() { pool_creation.unlock(); }
void after_fork_in_child() {
  shared_pool = nullptr;
  pool_creation.unlock();
}

pool &the_pool() {
  std::lock_guard<std::mutex> hold(pool_creation);
  if (shared_pool == nullptr) {
    static const bool registered =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)registered;
    shared_pool = new pool;
  }
  return *shared_pool;
}

void run_inline(batch &b) {
  for (int64_t k = 0; k < b.tasks; k++) b.body(b.context, k, 0);
}

// the failure carried from a task raised on the calling thread, a fatal end in its mode
[[noreturn]] void raise_failure(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const fatal_end &end) {
    end_with(end.stream, end.message);
  }
}

void run_batch(int64_t tasks, int slots, task_function body, void *context, bool first_on_caller) {
  if (tasks <= 0) return;
  const int64_t threads = std::min<int64_t>({slots, thread_count(), tasks});
  batch b;
  b.body = body;
  b.context = context;
  b.tasks = tasks;
  b.first_on_caller = first_on_caller;
  b.helpers = static_cast<int>(threads) - 1;
  b.next.store(first_on_caller ? 1 : 0, std::memory_order_relaxed);
  b.failed_at.store(tasks, std::memory_order_relaxed);
  if (threads <= 1 || inside_task || !the_pool().run(b)) {
    run_inline(b);
    return;
  }
  if (b.failure) raise_failure(b.failure);
}

}  // namespace

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return std::clamp(count, 1, kMostThreads);
}

int thread_count() {
  const int requested = requested_threads.load(std::memory_order_relaxed);
  return requested > 0 ? std::min(requested, kMostThreads) : available_processors();
}

void run_task_function(int64_t tasks, int slots, task_function body, void *context) {
  run_batch(tasks, slots, body, context, false);
}

void run_task_function_first_here(int64_t tasks, int slots, task_function body, void *context) {
  run_batch(tasks, slots, body, context, true);
}

}  // namespace tavrel

void stl_set_threads(int count) {
  tavrel::requested_threads.store(std::clamp(count, 0, tavrel::kMostThreads),
                                  std::memory_order_relaxed);
}

int stl_threads(void) { return tavrel::thread_count(); }
