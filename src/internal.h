// Helpers shared by the library's units: fatal ends, allocation, the vertex fan walk step and the
// answer check of neighbour records, the ascii scanner's and the output sink's entry points, the
// edge pairing, orientation and shared-vertex switches.
#ifndef TAVREL_INTERNAL_H
#define TAVREL_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Blocks of many megabytes (facet and neighbour arrays, edge tables) are walked in random
// order on meshes in no spatial order; this asks for 2 MiB pages for them, which spares most
// page faults and TLB misses. Only a hint: contents and results are unchanged (stlinit).
void stl_advise_huge_pages(void *block, size_t bytes);

// Allocate, ending the process with "<what>: <system error>" on failure.
template <typename T>
T *stl_calloc_or_fail(size_t count, const char *what) {
  if (count == 0) count = 1;
  void *p = std::calloc(count, sizeof(T));
  if (p == nullptr) stl_fail_system(what);
  stl_advise_huge_pages(p, count * sizeof(T));
  return static_cast<T *>(p);
}

template <typename T>
T *stl_realloc_or_fail(T *old, size_t count, const char *what) {
  void *p = std::realloc(old, (count == 0 ? 1 : count) * sizeof(T));
  if (p == nullptr) stl_fail_system(what);
  stl_advise_huge_pages(p, count * sizeof(T));
  return static_cast<T *>(p);
}

// One step of the walk around a vertex through the neighbour records.
// vnot is the current facet's corner off the edge the walk entered through
// (plus 3 when that facet is a backwards neighbour of the previous one).
struct stl_fan_step {
  int pivot_vertex;  // the current facet's corner at the vertex walked around
  int next_edge;     // the edge through which the walk leaves the facet
  int direction;     // the direction of travel after this step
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

// Entry edge of the facet's neighbour record names a facet in range, not the facet itself, whose
// entry for the shared edge names the facet back and the far corner of that edge. The two
// backwards flags are not compared.
inline bool stl_entry_answered(const stl_file *stl, int facet, int edge) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  int g = record.neighbor[edge];
  int v = record.which_vertex_not[edge];
  if (g < 0 || g >= stl->stats.number_of_facets || g == facet || v < 0 || v > 5) return false;
  const stl_neighbors &back = stl->neighbors_start[g];
  int i = (v + 1) % 3;
  return back.neighbor[i] == facet && back.which_vertex_not[i] % 3 == (edge + 2) % 3;
}

// ---- reading (stlinit.cpp)

// stl_open without the neighbour records, for a job that never connects facets or shares
// vertices: neighbors_start stays null, which spares 16 bytes a facet of memory the system must
// first clear. Merging into such a record adds none; reversing its facets has none to update.
void stl_open_without_neighbors(stl_file *stl, const char *file);

// ---- ascii STL text (stlinit.cpp)

// bytes the reader asks of an ascii file at a time
constexpr size_t stl_ascii_block_size = size_t{1} << 20;

// The facets that reading ascii STL text (header line included) keeps, exactly as stl_open
// reads them from a file, with the text handed to the reader block_size bytes at a time
// (at least 1) so that tests can place block ends anywhere.
std::vector<stl_facet> stl_scan_ascii_text(const char *text, size_t length, size_t block_size);

// ---- output sink and number formatting (stl_io.cpp)

// Number formatters: each writes one conversion of formatted output (POSIX locale) at out,
// with no terminating NUL, and returns the end. A float is formatted as the double it widens
// to, digits correctly rounded (ties to even), NaN and infinity spelt as the C library does.
constexpr size_t stl_number_room = 48;  // the longest result of any one call, width <= 16

char *stl_format_exponent(char *out, float value);  // "% .8E"
// "%f" (precision 6), "% f" (6, blank_sign), "%1.1f" (1); precision 0 to 9
char *stl_format_fixed(char *out, float value, int precision, bool blank_sign);
char *stl_format_int(char *out, int value, int width = 0);  // "%d", "%5d" (width 5)

// "%f %f %f" of a vertex's x, y and z
inline char *stl_format_vertex(char *out, const stl_vertex &v) {
  out = stl_format_fixed(out, v.x, 6, false);
  *out++ = ' ';
  out = stl_format_fixed(out, v.y, 6, false);
  *out++ = ' ';
  return stl_format_fixed(out, v.z, 6, false);
}

template <size_t N>
inline char *stl_put_text(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

// A file being written by one writer: a large buffer handed to the system in bulk, every
// write and the close checked, and a regular file (or a new one) that appears only once
// complete: it is written as a temporary file beside its target (symbolic links followed)
// and renamed over it on close, keeping the target's owner and permission bits. Devices,
// FIFOs, files with several hard links and files whose owner could not be kept are written
// in place. Failures end the process: "<operation>: Couldn't open <file> for writing" before
// anything is written, "<operation>: Couldn't write <file>" afterwards (with the system
// error), leaving an existing target as it was and no temporary file behind.
class stl_sink {
 public:
  static constexpr size_t capacity = size_t{1} << 20;

  stl_sink(const char *operation, const char *file);
  ~stl_sink();  // a sink never closed discards its temporary file
  stl_sink(const stl_sink &) = delete;
  stl_sink &operator=(const stl_sink &) = delete;

  // room for size bytes (at most capacity) at the returned place; advance() past them
  char *room(size_t size) {
    if (capacity - used_ < size) flush();
    return buffer_ + used_;
  }
  void advance(char *end) { used_ = static_cast<size_t>(end - buffer_); }
  void write(const void *data, size_t size);
  void write_text(const char *text) { write(text, std::strlen(text)); }
  void close();

 private:
  void flush();
  void write_all(const char *data, size_t size);
  [[noreturn]] void fail_write();
  void discard();

  const char *operation_;
  const char *file_;  // the name as given, for messages
  int fd_ = -1;
  std::string temp_;    // the temporary file, empty when writing in place
  std::string target_;  // the file the temporary replaces
  char *buffer_ = nullptr;
  size_t used_ = 0;
};

// ---- edge pairing (connect.cpp)

// How the connect unit pairs edges. Every way gives the same neighbour records, facets and
// counters (stats.collisions aside); tests switch between them to show that.
enum class stl_edge_pairing {
  standard,    // tables sized from the edges a pass may offer; the exact check turns to grouping
               // its edges once too many wait in its table
  fixed,       // every table has 81397 chains and the division hash; the exact check uses its table
  tables,      // tables sized as standard; the exact check uses its table at any size
  grouped,     // as standard, but the exact check groups its edges at any size
  regathered,  // as grouped, with the first round gathered again after the sweep, as when one
               // of its partitions outgrows the room it was given
};
void stl_set_edge_pairing(stl_edge_pairing mode);  // standard unless a test changes it

// ---- unit normals of a block of facets (normals.cpp)

// facets whose unit normals are computed together: each step runs over the whole block, so the
// square roots and divisions of many facets overlap instead of waiting for each other
constexpr int stl_normal_block = 64;

// the facet's unit normal: stl_calculate_normal, then stl_normalize_vector
void stl_unit_normal(float normal[3], stl_facet *facet);

// the unit normal of each of count (at most stl_normal_block) facets, exactly as
// stl_calculate_normal and then stl_normalize_vector give it
void stl_unit_normals(stl_facet *facets, int count, float normals[][3]);

#if defined(__SSE2__)
// Four facets at a time: a register holds one coordinate of four points, a facet to a lane.
// Every lane takes the steps of the single-facet code in the same precision and order, so its
// results are the same bits.
struct stl_lanes {
  __m128 x, y, z;
};

// corner c (0 to 2) of facets[0] to facets[3]
stl_lanes stl_corner_lanes(const stl_facet *facets, int c);

// the unit normals of four facets from their corners, as stl_calculate_normal and then
// stl_normalize_vector give them
stl_lanes stl_unit_normal_lanes(const stl_lanes corner[3]);
#endif

// ---- orientation fixing (normals.cpp)

// How stl_fix_normal_directions orients the parts. Every way gives the same facets, neighbour
// records and counters where it runs at all; tests switch between them to show that.
enum class stl_orientation_walk {
  standard,       // breadth_first, or depth_first where that does not apply
  depth_first,    // the walk from each part's lowest facet, reversing backwards neighbours
  breadth_first,  // a search giving each facet its parity relative to its part's lowest facet;
                  // it leaves the mesh as it was where the records do not answer each other
                  // or some part has no consistent orientation
};
void stl_set_orientation_walk(stl_orientation_walk mode);  // standard unless a test changes it

// ---- shared vertices (shared.cpp)

// How stl_generate_shared_vertices groups the corners. Both standard and fan_walks give the same
// indices, vertices and counters; tests switch between them to show that.
enum class stl_shared_walk {
  standard,        // the corner classes walked many side by side where the records lie far
                   // apart, the fan walks where they lie close or the classes do not apply
  fan_walks,       // always one walk at a time around each corner not yet reached, in scan order
  corner_classes,  // the corner classes alone: where they do not apply, every index stays -1
                   // and there is no shared vertex
};
void stl_set_shared_walk(stl_shared_walk mode);  // standard unless a test changes it

#endif  // TAVREL_INTERNAL_H
