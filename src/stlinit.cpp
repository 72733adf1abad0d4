// Opening a mesh file of any format into the mesh record, merging a second file, releasing the
// record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ascii_scan.h"
#include "binary_layout.h"
#include "binary_read.h"
#include "bounds.h"
#include "edge_table.h"
#include "error_mode.h"
#include "fail.h"
#include "format_readers.h"
#include "input_format.h"
#include "memory.h"
#include "stl.h"
#include "stlinit.h"
#include "worker_pool.h"

using namespace tavrel;

namespace {

// The 80-byte header, the 4-byte count and four 50-byte records make 84 + 200 = 284. The limit is
// not applied to a file whose kind is sized_by_count.
constexpr long kMinBinarySize = 284;      // four facets
constexpr size_t kRecordsPerRead = 1024;  // binary records per bulk read

// Flushes standard output first, so that progress already printed comes out ahead of the error
// message.
[[noreturn]] void fail_wrong_size(const char *file) {
  std::fflush(stdout);
  end_with(stderr, std::string("The file ") + file + " has the wrong size.\n");
}

// For callers that had to save the error code, since a later call such as close may have changed
// errno. It is put back before fail_open reports it.
[[noreturn]] void fail_with_error(const char *file, int error) {
  errno = error;
  fail_open("stl_initialize", file, "reading");
}

// Standard input, for the name "-": as it stands where it is a regular file, otherwise copied
// whole into an unnamed temporary file, so that it can be sized and read as a file is.
FILE *open_standard_input() {
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    // The duplicate lets close_input close its stream without closing descriptor 0 itself. If
    // fcntl fails, its -1 makes fdopen fail too, so one null check covers both calls.
    FILE *fp = fdopen(fcntl(0, F_DUPFD_CLOEXEC, 0), "rb");
    if (fp == nullptr) fail_open("stl_initialize", "-", "reading");
    return fp;
  }
  FILE *copy = std::tmpfile();
  if (copy == nullptr) fail_open("stl_initialize", "-", "reading");
  char block[1 << 16];
  for (;;) {
    ssize_t got = read(0, block, sizeof block);
    // A signal that interrupts the read has lost no data, so the read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // fclose may change errno, so the code of the failed read is kept across it.
      int error = errno;
      std::fclose(copy);
      errno = error;
      fail_open("stl_initialize", "-", "reading");
    }
    // End of input. An empty input leaves an empty temporary file, which is sized and judged like
    // any other.
    if (got == 0) break;
    if (std::fwrite(block, 1, static_cast<size_t>(got), copy) != static_cast<size_t>(got)) {
      int error = errno;
      std::fclose(copy);
      errno = error;
      fail_open("stl_initialize", "-", "reading");
    }
  }
  std::rewind(copy);
  return copy;
}

// Opens without blocking on a fifo, then accepts only what can be sized by
// seeking: regular files and block devices. "-" is standard input.
FILE *open_input(const char *file) {
  if (std::strcmp(file, "-") == 0) return open_standard_input();
  // Without O_NONBLOCK, opening a fifo that has no writer would hang here, before fstat could turn
  // it away.
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_open("stl_initialize", file, "reading");
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = ESPIPE;
  } else {
    // The flag was needed only for the open. It is cleared again so that the later reads are
    // ordinary blocking ones.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
  }
  FILE *fp = error == 0 ? fdopen(fd, "rb") : nullptr;
  if (fp == nullptr) {
    // A null stream with error still 0 means fdopen itself failed. Its errno is taken before close
    // can change it, and the descriptor is closed here because no stream owns it.
    if (error == 0) error = errno;
    close(fd);
    fail_with_error(file, error);
  }
  return fp;
}

// Leaves the stream at its end, so the caller must reposition it before reading. A failed seek
// keeps size at -1 and is reported like a failed ftell.
long file_size_of(FILE *fp, const char *file) {
  long size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size < 0) fail_open("stl_initialize", file, "reading");
  return size;
}

// the first line, cut to 80 characters; the newline is not kept
void read_ascii_header(stl_file *stl) {
  int stored = 0;
  // A first line longer than kHeaderSize stops the loop with its tail still unread in the stream.
  // The header array needs kHeaderSize + 1 bytes for the terminator.
  while (stored < kHeaderSize) {
    int c = std::getc(stl->fp);
    if (c == EOF || c == '\n') break;
    stl->stats.header[stored++] = static_cast<char>(c);
  }
  stl->stats.header[stored] = '\0';
  stl->stats.header[kHeaderSize] = '\0';
}

// returns the facet count given by the file size
int read_binary_header(stl_file *stl, const char *file, long file_size, bool sized_by_count) {
  // The count comes from the size: 684 bytes give a body of 600 and 12 facets. With sized_by_count
  // the remainder is not checked, and the division drops bytes after the last whole record.
  long body = file_size - kBinaryStart;
  if (!sized_by_count && (file_size < kMinBinarySize || body % kRecordSize != 0)) {
    fail_wrong_size(file);
  }
  long count = body / kRecordSize;
  // Compared by subtraction, because adding the new count to the facets already held could
  // overflow int on a merge.
  if (count > INT_MAX - stl->stats.number_of_facets) fail_wrong_size(file);
  int num_facets = static_cast<int>(count);

  unsigned char head[kBinaryStart];
  // Also catches a sized_by_count file shorter than the header: 50 bytes give a body of -34, which
  // divides to 0 facets, and the short read ends it here.
  if (std::fread(head, 1, sizeof head, stl->fp) != sizeof head) {
    if (std::ferror(stl->fp)) fail_open("stl_initialize", file, "reading");
    fail_wrong_size(file);
  }
  std::memcpy(stl->stats.header, head, kHeaderSize);
  stl->stats.header[kHeaderSize] = '\0';
  int header_num_facets = get_little_int(head + kHeaderSize);
  // A differing header count only brings a warning; the count from the file size is the one used.
  if (header_num_facets != num_facets) {
    std::fprintf(stderr, "Warning: File size doesn't match number of facets in the header\n");
  }
  return num_facets;
}

// Resets the per-file counters but not number_of_facets, which a merge must keep growing. The new
// file's header replaces the one in the record.
void start_reading(stl_file *stl, const char *file) {
  stl_stats &stats = stl->stats;
  stats.degenerate_facets = 0;
  stats.edges_fixed = 0;
  stats.facets_added = 0;
  stats.facets_removed = 0;
  stats.facets_reversed = 0;
  stats.normals_fixed = 0;
  stats.number_of_parts = 0;
  stats.original_num_facets = 0;
  stats.volume = -1;

  stl->fp = open_input(file);
  long file_size = file_size_of(stl->fp, file);
  file_kind kind = detect_kind(stl->fp, file, file_size);
  stats.type = kind.type;
  // The size and format checks have moved the stream, and both header readers expect to begin at
  // byte 0.
  std::rewind(stl->fp);

  // ascii and indexed facets are counted while they are read (read_facets); the indexed
  // formats have no header
  int num_facets = 0;
  if (stats.type == binary) {
    num_facets = read_binary_header(stl, file, file_size, kind.sized_by_count);
  } else if (stats.type == ascii) {
    read_ascii_header(stl);
  } else {
    std::memset(stats.header, 0, sizeof stats.header);
  }
  stats.number_of_facets += num_facets;
  stats.original_num_facets = stats.number_of_facets;
}

void clear_neighbors(stl_neighbors *neighbors, int from, int to) {
  for (int i = from; i < to; i++) {
    // -1 marks an edge with no neighbour; 0 would be a valid facet index.
    neighbors[i].neighbor[0] = neighbors[i].neighbor[1] = neighbors[i].neighbor[2] = -1;
    neighbors[i].which_vertex_not[0] = neighbors[i].which_vertex_not[1] =
        neighbors[i].which_vertex_not[2] = 0;
  }
}

void allocate_arrays(stl_file *stl, bool with_neighbors) {
  // For a format other than binary, n is still 0 on a first open, and read_facets fits the arrays
  // once the facets are counted.
  int n = stl->stats.number_of_facets;
  stl->facet_start = calloc_or_fail<stl_facet>(n, "stl_initialize");
  if (with_neighbors) {
    stl->neighbors_start = calloc_or_fail<stl_neighbors>(n, "stl_initialize");
    clear_neighbors(stl->neighbors_start, 0, n);
  }
  stl->stats.facets_malloced = n;
}

// sizes both arrays to exactly number_of_facets records: facets past
// kept_facets are zero-filled, neighbour records from first_facet on are cleared; a record
// opened without neighbour records stays without them
void resize_arrays(stl_file *stl, int kept_facets, int first_facet) {
  int n = stl->stats.number_of_facets;
  stl->facet_start = realloc_or_fail(stl->facet_start, n, "stl_initialize");
  if (kept_facets < n) {
    std::memset(static_cast<void *>(stl->facet_start + kept_facets), 0,
                sizeof(stl_facet) * (n - kept_facets));
  }
  if (stl->neighbors_start != nullptr) {
    stl->neighbors_start = realloc_or_fail(stl->neighbors_start, n, "stl_initialize");
    clear_neighbors(stl->neighbors_start, first_facet, n);
  }
  stl->stats.facets_malloced = n;
}

// For merging: facets before first_facet keep their data and neighbours. Merging 8 binary facets
// into 12 gives n = 20, with records 12 to 19 zeroed and cleared.
void reallocate_arrays(stl_file *stl, int first_facet) {
  resize_arrays(stl, first_facet, first_facet);
}

void read_binary_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  const int64_t count = stl->stats.number_of_facets - first_facet;
  // Several threads are used only when there are at least two pieces of work to share; smaller
  // meshes go through the buffered loop below.
  if (thread_count() > 1 && count >= 2 * kRecordPiece) {
    const records_read outcome = read_binary_records(stl, fileno(stl->fp), first_facet, count, first);
    if (outcome.whole) return;
    if (outcome.read_error != 0) fail_with_error(file, outcome.read_error);
    fail_wrong_size(file);
  }
  unsigned char buffer[kRecordsPerRead * kRecordSize];
  int i = first_facet;
  while (i < stl->stats.number_of_facets) {
    size_t wanted = static_cast<size_t>(stl->stats.number_of_facets - i);
    // 2500 facets are read as blocks of 1024, 1024 and 452.
    if (wanted > kRecordsPerRead) wanted = kRecordsPerRead;
    size_t got = std::fread(buffer, kRecordSize, wanted, stl->fp);
    if (got != wanted) {
      // the file shrank after it was sized, or could not be read
      if (std::ferror(stl->fp)) fail_open("stl_initialize", file, "reading");
      fail_wrong_size(file);
    }
    // The variable first is 1 on a first open and 0 on a merge, where the bounds must grow from
    // those of the mesh already held. It is passed by reference so that its state carries over
    // from block to block.
    running_bounds bounds(stl->stats, first);
    for (size_t r = 0; r < got; r++, i++) {
      stl_facet &facet = stl->facet_start[i];
      decode_binary_facet(buffer + r * kRecordSize, facet);
      bounds.add(facet);
    }
    bounds.finish();
  }
}

// the facets of a format other than binary STL, read by its reader
void read_counted_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  switch (stl->stats.type) {
    case off_file: read_off_facets(stl, file, first); break;
    case ply_file: read_ply_facets(stl, file, first); break;
    case obj_file: read_obj_facets(stl, file, first); break;
    case threemf_file: read_threemf_facets(stl, file, first); break;
    default: read_ascii_facets(stl, file, first_facet, first);
  }
}

void read_facets(stl_file *stl, const char *file, int first_facet, int first) {
  if (stl->stats.type == binary) {
    if (std::fseek(stl->fp, kBinaryStart, SEEK_SET) != 0) {
      fail_open("stl_initialize", file, "reading");
    }
    read_binary_facets(stl, file, first_facet, first);
  } else {
    read_counted_facets(stl, file, first_facet, first);
    // Only now is the facet count known. Passing the whole count as kept_facets means no facet
    // just read is zeroed, while the new neighbour records are cleared.
    resize_arrays(stl, stl->stats.number_of_facets, first_facet);
  }

  stl_stats &stats = stl->stats;
  stats.size.x = stats.max.x - stats.min.x;
  stats.size.y = stats.max.y - stats.min.y;
  stats.size.z = stats.max.z - stats.min.z;
  // The length of the box diagonal: sides of 3, 4 and 12 give 9 + 16 + 144 = 169, so 13.
  float sum = stats.size.x * stats.size.x + stats.size.y * stats.size.y;
  sum = sum + stats.size.z * stats.size.z;
  stats.bounding_diameter = std::sqrt(sum);
}

void close_input(stl_file *stl) {
  std::fclose(stl->fp);
  // The null pointer tells stl_close that there is no stream left to close.
  stl->fp = nullptr;
}

void open_with(stl_file *stl, const char *file, bool with_neighbors, stl_error_mode mode) {
  // Overwrites whatever the record held without releasing it, so a record in use must go through
  // stl_close first. The error mode is set afterwards because the memset would wipe it.
  std::memset(stl, 0, sizeof *stl);
  stl->error_mode = mode;
  guarded(stl, "stl_initialize", [&] {
    start_reading(stl, file);
    allocate_arrays(stl, with_neighbors);
    read_facets(stl, file, 0, 1);
    close_input(stl);
  });
}

}  // namespace

void stl_open(stl_file *stl, const char *file) { open_with(stl, file, true, stl_exit_on_error); }

void stl_open_returning_errors(stl_file *stl, const char *file) {
  open_with(stl, file, true, stl_return_errors);
}

const char *stl_error_message(const stl_file *stl) {
  return stl->error ? stl->error_message : nullptr;
}

void tavrel::open_without_neighbors(stl_file *stl, const char *file, stl_error_mode mode) {
  open_with(stl, file, false, mode);
}

void stl_open_merge(stl_file *stl, const char *file) {
  guarded(stl, "stl_initialize", [&] {
    // Taken before start_reading, which raises number_of_facets for a binary file. The record must
    // already have been opened.
    int first_facet = stl->stats.number_of_facets;
    start_reading(stl, file);
    reallocate_arrays(stl, first_facet);
    read_facets(stl, file, first_facet, 0);
    close_input(stl);
  });
}

void stl_close(stl_file *stl) {
  // The stream is still set if an opening stopped before close_input. The arrays may be null, as
  // neighbors_start is for a record opened without neighbours, and free accepts that.
  if (stl->fp != nullptr) close_input(stl);
  release_edge_table(stl);
  std::free(stl->neighbors_start);
  std::free(stl->facet_start);
  std::free(stl->v_indices);
  std::free(stl->v_shared);
  stl->neighbors_start = nullptr;
  stl->facet_start = nullptr;
  stl->v_indices = nullptr;
  stl->v_shared = nullptr;
}
