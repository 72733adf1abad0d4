// The worker pool: the thread count setting, pieces of a range, every task run once on slots
// never shared, results combined in piece order the same for every count, nested batches, and a
// fatal end or exception in a task carried to the calling thread in both error modes.
#include "worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "error_mode.h"
#include "fail.h"
#include "stl.h"

namespace {

using tavrel::piece;

const int kThreadCounts[] = {1, 2, 3, 8};

// the thread count restored to the default after each test
class WorkerPool : public ::testing::Test {
 protected:
  void TearDown() override { stl_set_threads(0); }
};

int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return CPU_COUNT(&set);
}

TEST_F(WorkerPool, ThreadCountFollowsTheSetting) {
  const int processors = std::min(affinity_count(), tavrel::kMostThreads);
  struct Case {
    const char *what;
    int set;
    int expected;
  } cases[] = {
      {"0 means the processors of the affinity mask", 0, processors},
      {"a count is taken as it is", 5, 5},
      {"one thread", 1, 1},
      {"a negative count counts as 0", -3, processors},
      {"a count above the most is cut to it", 100000, tavrel::kMostThreads},
  };
  for (const Case &c : cases) {
    stl_set_threads(c.set);
    EXPECT_EQ(stl_threads(), c.expected) << c.what;
    EXPECT_EQ(tavrel::thread_count(), c.expected) << c.what;
  }
}

TEST_F(WorkerPool, PiecesCoverTheRangeInOrder) {
  struct Case {
    const char *what;
    int64_t items, grain, pieces;
  } cases[] = {
      {"no items, no pieces", 0, 10, 0}, {"fewer items than a grain: one short piece", 3, 10, 1},
      {"whole pieces", 40, 10, 4},       {"a short last piece", 41, 10, 5},
      {"a grain of one", 7, 1, 7},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(tavrel::piece_count(c.items, c.grain), c.pieces) << c.what;
    int64_t at = 0;
    for (int64_t k = 0; k < c.pieces; k++) {
      const piece p = tavrel::piece_of(c.items, c.grain, k);
      EXPECT_EQ(p.begin, at) << c.what << ", piece " << k;
      EXPECT_GT(p.end, p.begin) << c.what << ", piece " << k;
      EXPECT_LE(p.end - p.begin, c.grain) << c.what << ", piece " << k;
      at = p.end;
    }
    EXPECT_EQ(at, c.items) << c.what;
  }
}

TEST_F(WorkerPool, EveryTaskRunsOnceOnASlotNoOtherRunningTaskHolds) {
  for (int threads : kThreadCounts) {
    stl_set_threads(threads);
    for (int slots : {1, 2, 64}) {
      for (int64_t tasks : {0, 1, 5, 2000}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(tasks));
        std::vector<std::atomic<int>> busy(static_cast<size_t>(slots));
        std::atomic<int> bad_slots{0};
        tavrel::run_tasks(tasks, slots, [&](int64_t k, int slot) {
          if (slot < 0 || slot >= slots || slot >= threads || busy[slot].exchange(1) != 0) {
            bad_slots++;
            return;
          }
          runs[k]++;
          // long enough for the others to overlap
          volatile int spin = 0;
          for (int s = 0; s < 1000; s++) spin = spin + s;
          busy[slot] = 0;
        });
        EXPECT_EQ(bad_slots, 0) << threads << " threads, " << slots << " slots";
        for (int64_t k = 0; k < tasks; k++) {
          EXPECT_EQ(runs[k], 1) << "task " << k << ", " << threads << " threads";
        }
      }
    }
  }
}

// float terms summed one chain per piece, the pieces' sums then in piece order
uint32_t piecewise_sum(const std::vector<float> &terms, int64_t grain) {
  const int64_t n = static_cast<int64_t>(terms.size());
  std::vector<float> sums(static_cast<size_t>(tavrel::piece_count(n, grain)), 0.0f);
  tavrel::for_each_piece(n, grain, [&](piece p, int64_t k, int) {
    float sum = 0;
    for (int64_t i = p.begin; i < p.end; i++) sum += terms[i];
    sums[k] = sum;
  });
  float total = 0;
  for (float s : sums) total += s;
  uint32_t bits;
  std::memcpy(&bits, &total, sizeof bits);
  return bits;
}

TEST_F(WorkerPool, PieceResultsCombinedInOrderAreTheSameForEveryCount) {
  // terms of very different sizes, so that any other order of the additions shows
  std::vector<float> terms(100003);
  uint32_t state = 12345;
  for (float &t : terms) {
    state = state * 1664525u + 1013904223u;
    t = static_cast<float>(state >> 8) * ((state & 1) != 0 ? 1e-7f : 3.0f);
  }
  for (int64_t grain : {1000, 4096}) {
    stl_set_threads(1);
    const uint32_t expected = piecewise_sum(terms, grain);
    for (int threads : kThreadCounts) {
      stl_set_threads(threads);
      for (int repeat = 0; repeat < 5; repeat++) {
        EXPECT_EQ(piecewise_sum(terms, grain), expected) << threads << " threads, grain " << grain;
      }
    }
  }
}

TEST_F(WorkerPool, ABatchStartedInsideATaskRunsOnItsThread) {
  stl_set_threads(4);
  std::vector<std::atomic<int>> inner_runs(8 * 16);
  std::atomic<int> off_slot_zero{0};
  tavrel::run_tasks(8, 8, [&](int64_t outer, int) {
    tavrel::run_tasks(16, 8, [&](int64_t inner, int slot) {
      if (slot != 0) off_slot_zero++;
      inner_runs[outer * 16 + inner]++;
    });
  });
  EXPECT_EQ(off_slot_zero, 0);
  for (auto &runs : inner_runs) EXPECT_EQ(runs, 1);
}

TEST_F(WorkerPool, TaskZeroRunsOnTheCallingThreadWhenAskedTo) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : kThreadCounts) {
    stl_set_threads(threads);
    std::vector<std::atomic<int>> runs(200);
    std::thread::id ran_first;
    tavrel::run_tasks_first_here(200, threads, [&](int64_t k, int slot) {
      if (k == 0) ran_first = std::this_thread::get_id();
      if (k == 0 && slot != 0) runs[0] += 100;
      runs[k]++;
    });
    EXPECT_EQ(ran_first, caller) << threads << " threads";
    for (auto &r : runs) EXPECT_EQ(r, 1) << threads << " threads";
  }
}

// The workers hold back every signal sent to the process, so the thread that asked for the work
// takes them, and a thread holding signals back while it makes a temporary file holds them back
// for the whole process.
TEST_F(WorkerPool, WorkersHoldBackTheSignalsSentToTheProcess) {
  stl_set_threads(8);
  std::atomic<int> worker_tasks{0}, open_to_signals{0};
  std::atomic<int> started{0};
  tavrel::run_tasks(8, 8, [&](int64_t, int slot) {
    // every task waits for the others, so that the workers run some
    started++;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 8 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (slot == 0) return;
    sigset_t held;
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    worker_tasks++;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1})
      open_to_signals += !sigismember(&held, s);
  });
  EXPECT_GT(worker_tasks, 0);
  EXPECT_EQ(open_to_signals, 0);
}

// Two tasks that wait for each other, so that one runs on a worker; the worker's task ends
// fatally with a message that names it.
void fail_on_a_worker() {
  std::atomic<int> started{0};
  tavrel::run_tasks(2, 2, [&](int64_t k, int slot) {
    started++;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (slot != 0) tavrel::end_with(stderr, "task " + std::to_string(k) + " failed on a worker\n");
  });
}

stl_file record_in_mode(stl_error_mode mode) {
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  stl.error_mode = mode;
  return stl;
}

TEST_F(WorkerPool, AFatalEndOnAWorkerIsRecordedByTheCallingOperation) {
  stl_set_threads(2);
  stl_file stl = record_in_mode(stl_return_errors);
  testing::internal::CaptureStderr();
  tavrel::guarded(&stl, "operation", fail_on_a_worker);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(stl.error, 1);
  EXPECT_TRUE(std::string(stl.error_message) == "task 0 failed on a worker" ||
              std::string(stl.error_message) == "task 1 failed on a worker")
      << stl.error_message;
}

std::thread::id calling_thread;

// run at exit: tells which thread ended the process
void tell_the_ending_thread() {
  std::fputs(std::this_thread::get_id() == calling_thread ? "ended by the calling thread\n"
                                                          : "ended by another thread\n",
             stderr);
}

TEST_F(WorkerPool, AFatalEndOnAWorkerEndsTheProcessFromTheCallingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  stl_set_threads(2);
  EXPECT_EXIT(
      {
        calling_thread = std::this_thread::get_id();
        std::atexit(tell_the_ending_thread);
        stl_file stl = record_in_mode(stl_exit_on_error);
        tavrel::guarded(&stl, "operation", fail_on_a_worker);
      },
      testing::ExitedWithCode(1), "^task [01] failed on a worker\nended by the calling thread\n$");
}

TEST_F(WorkerPool, TheFailureOfTheLowestTaskIsRaised) {
  struct Case {
    const char *what;
    void (*fail)(int64_t k);
    std::string message;
  } cases[] = {
      {"fatal ends",
       [](int64_t k) { tavrel::end_with(stdout, "task " + std::to_string(k) + "\n"); }, "task 3"},
      {"a failed allocation ends as the operation's", [](int64_t) { throw std::bad_alloc(); },
       "operation: Cannot allocate memory"},
  };
  for (const Case &c : cases) {
    for (int threads : kThreadCounts) {
      stl_set_threads(threads);
      stl_file stl = record_in_mode(stl_return_errors);
      tavrel::guarded(&stl, "operation", [&] {
        tavrel::run_tasks(1000, 64, [&](int64_t k, int) {
          if (k % 10 == 3) c.fail(k);
        });
      });
      ASSERT_EQ(stl.error, 1) << c.what << ", " << threads << " threads";
      EXPECT_EQ(std::string(stl.error_message), c.message) << c.what << ", " << threads;
    }
  }
}

}  // namespace
