// Helpers shared by the library's units: fatal ends and the vertex fan walk step.
#ifndef TAVREL_INTERNAL_H
#define TAVREL_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stl.h"

// Every fatal condition of the library ends here, so there is one place to
// change how the process ends.
#ifdef TAVREL_FUZZ
// the fuzz harnesses' copy of the library throws instead, so one process can
// go on with the next input after a fatal end
struct stl_fatal_end {};

[[noreturn]] inline void stl_exit_failure() {
  std::fflush(stdout);
  throw stl_fatal_end{};
}

// releases an edge table that a fatal end left in the record (connect)
void stl_release_edge_table(stl_file *stl);
#else
[[noreturn]] inline void stl_exit_failure() { std::exit(1); }
#endif

// A failed allocation or other system failure: "<what>: <system error>".
[[noreturn]] inline void stl_fail_system(const char *what) {
  std::perror(what);
  stl_exit_failure();
}

// A file that cannot be opened: "<operation>: Couldn't open <file> for <purpose>".
[[noreturn]] inline void stl_fail_open(const char *operation, const char *file,
                                       const char *purpose) {
  int saved = errno;
  std::string message = std::string(operation) + ": Couldn't open " + file + " for " + purpose;
  errno = saved;
  stl_fail_system(message.c_str());
}

// Allocate, ending the process with "<what>: <system error>" on failure.
template <typename T> T *stl_calloc_or_fail(size_t count, const char *what) {
  void *p = std::calloc(count == 0 ? 1 : count, sizeof(T));
  if (p == nullptr) stl_fail_system(what);
  return static_cast<T *>(p);
}

template <typename T> T *stl_realloc_or_fail(T *old, size_t count, const char *what) {
  void *p = std::realloc(old, (count == 0 ? 1 : count) * sizeof(T));
  if (p == nullptr) stl_fail_system(what);
  return static_cast<T *>(p);
}

// One step of the walk around a vertex through the neighbour records.
// vnot is the current facet's corner off the edge the walk entered through
// (plus 3 when that facet is a backwards neighbour of the previous one).
struct stl_fan_step {
  int pivot_vertex; // the current facet's corner at the vertex walked around
  int next_edge;    // the edge through which the walk leaves the facet
  int direction;    // the direction of travel after this step
};

inline stl_fan_step stl_fan_walk_step(int vnot, int direction) {
  if (vnot > 2) {
    // a backwards neighbour flips the direction of travel
    direction = direction == 0 ? 1 : 0;
    vnot -= 3;
  }
  if (direction == 0) return {(vnot + 1) % 3, vnot, 0};
  return {(vnot + 2) % 3, (vnot + 2) % 3, 1};
}

// ---- ascii STL text (stlinit.cpp)
#include <vector>

// bytes the reader asks of an ascii file at a time
constexpr size_t stl_ascii_block_size = size_t{1} << 20;

// The facets that reading ascii STL text (header line included) keeps, exactly as stl_open
// reads them from a file, with the text handed to the reader block_size bytes at a time
// (at least 1) so that tests can place block ends anywhere.
std::vector<stl_facet> stl_scan_ascii_text(const char *text, size_t length, size_t block_size);

#endif // TAVREL_INTERNAL_H
