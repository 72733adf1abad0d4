// Reading ASCII and binary STL files into the mesh record, merging a second file, releasing the record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "stl.h"

namespace {

constexpr long kHeaderSize = 80;
constexpr long kBinaryStart = 84;        // header plus the count field
constexpr long kRecordSize = 50;         // one binary facet record
constexpr long kMinBinarySize = 284;     // four facets
constexpr size_t kDetectWindow = 128;    // bytes examined from offset 84
constexpr size_t kChunkRecords = 1024;   // binary records per bulk read
constexpr size_t kFirstAsciiCapacity = 1024;

// the 32-bit value whose bits 0-7, 8-15, 16-23, 24-31 are bytes 0, 1, 2, 3
uint32_t stl_get_little_bits(const unsigned char *bytes) {
  uint32_t bits;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  return bits;
}

int stl_get_little_int(const unsigned char *bytes) {
  return std::bit_cast<int32_t>(stl_get_little_bits(bytes));
}

float stl_get_little_float(const unsigned char *bytes) {
  return std::bit_cast<float>(stl_get_little_bits(bytes));
}

[[noreturn]] void stl_fail_wrong_size(const char *file) {
  std::fflush(stdout);
  std::fprintf(stderr, "The file %s has the wrong size.\n", file);
  stl_exit_failure();
}

[[noreturn]] void stl_fail_with_error(const char *file, int error) {
  errno = error;
  stl_fail_open("stl_initialize", file, "reading");
}

// Opens without blocking on a fifo, then accepts only what can be sized by
// seeking: regular files and block devices.
FILE *stl_open_input(const char *file) {
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) stl_fail_open("stl_initialize", file, "reading");
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = ESPIPE;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
  }
  FILE *fp = error == 0 ? fdopen(fd, "rb") : nullptr;
  if (fp == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    stl_fail_with_error(file, error);
  }
  return fp;
}

long stl_file_size(FILE *fp, const char *file) {
  long size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size < 0) stl_fail_open("stl_initialize", file, "reading");
  return size;
}

// any byte above 127 among the (at most) 128 bytes after the binary header
stl_type stl_detect_type(FILE *fp, const char *file) {
  unsigned char chtest[kDetectWindow];
  size_t got = 0;
  if (std::fseek(fp, kBinaryStart, SEEK_SET) == 0) got = std::fread(chtest, 1, sizeof chtest, fp);
  if (std::ferror(fp)) stl_fail_open("stl_initialize", file, "reading");
  for (size_t i = 0; i < got; i++) {
    if (chtest[i] > 127) return binary;
  }
  return ascii;
}

// the first line, cut to 80 characters; the newline is not kept
void stl_read_ascii_header(stl_file *stl) {
  int stored = 0;
  while (stored < kHeaderSize) {
    int c = std::getc(stl->fp);
    if (c == EOF || c == '\n') break;
    stl->stats.header[stored++] = static_cast<char>(c);
  }
  stl->stats.header[stored] = '\0';
  stl->stats.header[kHeaderSize] = '\0';
}

// returns the facet count given by the file size
int stl_read_binary_header(stl_file *stl, const char *file, long file_size) {
  long body = file_size - kBinaryStart;
  if (file_size < kMinBinarySize || body % kRecordSize != 0) stl_fail_wrong_size(file);
  long count = body / kRecordSize;
  if (count > INT_MAX - stl->stats.number_of_facets) stl_fail_wrong_size(file);
  int num_facets = static_cast<int>(count);

  unsigned char head[kBinaryStart];
  if (std::fread(head, 1, sizeof head, stl->fp) != sizeof head) {
    if (std::ferror(stl->fp)) stl_fail_open("stl_initialize", file, "reading");
    stl_fail_wrong_size(file);
  }
  std::memcpy(stl->stats.header, head, kHeaderSize);
  stl->stats.header[kHeaderSize] = '\0';
  int header_num_facets = stl_get_little_int(head + kHeaderSize);
  if (header_num_facets != num_facets) {
    std::fprintf(stderr, "Warning: File size doesn't match number of facets in the header\n");
  }
  return num_facets;
}

void stl_initialize(stl_file *stl, const char *file) {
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

  stl->fp = stl_open_input(file);
  long file_size = stl_file_size(stl->fp, file);
  stats.type = stl_detect_type(stl->fp, file);
  std::rewind(stl->fp);

  // ascii facets are counted while they are read (stl_read)
  int num_facets = 0;
  if (stats.type == binary) {
    num_facets = stl_read_binary_header(stl, file, file_size);
  } else {
    stl_read_ascii_header(stl);
  }
  stats.number_of_facets += num_facets;
  stats.original_num_facets = stats.number_of_facets;
}

void stl_clear_neighbors(stl_neighbors *neighbors, int from, int to) {
  for (int i = from; i < to; i++) {
    neighbors[i].neighbor[0] = neighbors[i].neighbor[1] = neighbors[i].neighbor[2] = -1;
    neighbors[i].which_vertex_not[0] = neighbors[i].which_vertex_not[1] =
        neighbors[i].which_vertex_not[2] = 0;
  }
}

void stl_allocate(stl_file *stl) {
  int n = stl->stats.number_of_facets;
  stl->facet_start = stl_calloc_or_fail<stl_facet>(n, "stl_initialize");
  stl->neighbors_start = stl_calloc_or_fail<stl_neighbors>(n, "stl_initialize");
  stl_clear_neighbors(stl->neighbors_start, 0, n);
  stl->stats.facets_malloced = n;
}

// sizes both arrays to exactly number_of_facets records: facets past
// kept_facets are zero-filled, neighbour records from first_facet on are cleared
void stl_resize_arrays(stl_file *stl, int kept_facets, int first_facet) {
  int n = stl->stats.number_of_facets;
  stl->facet_start = stl_realloc_or_fail(stl->facet_start, n, "stl_initialize");
  if (kept_facets < n) {
    std::memset(static_cast<void *>(stl->facet_start + kept_facets), 0,
                sizeof(stl_facet) * (n - kept_facets));
  }
  stl->neighbors_start = stl_realloc_or_fail(stl->neighbors_start, n, "stl_initialize");
  stl_clear_neighbors(stl->neighbors_start, first_facet, n);
  stl->stats.facets_malloced = n;
}

void stl_reallocate(stl_file *stl, int first_facet) {
  stl_resize_arrays(stl, first_facet, first_facet);
}

void stl_update_bounds(stl_stats &stats, const stl_facet &facet, int &first) {
  if (first) {
    const stl_vertex &a = facet.vertex[0];
    const stl_vertex &b = facet.vertex[1];
    stats.max = stats.min = a;
    float dx = std::fabs(a.x - b.x);
    float dy = std::fabs(a.y - b.y);
    float dz = std::fabs(a.z - b.z);
    float extent = dx > dy ? dx : dy;
    stats.shortest_edge = extent > dz ? extent : dz;
    first = 0;
  }
  for (const stl_vertex &v : facet.vertex) {
    if (v.x > stats.max.x) stats.max.x = v.x;
    if (v.x < stats.min.x) stats.min.x = v.x;
    if (v.y > stats.max.y) stats.max.y = v.y;
    if (v.y < stats.min.y) stats.min.y = v.y;
    if (v.z > stats.max.z) stats.max.z = v.z;
    if (v.z < stats.min.z) stats.min.z = v.z;
  }
}

void stl_decode_binary_facet(const unsigned char *record, stl_facet &facet) {
  float values[12];
  for (int k = 0; k < 12; k++) values[k] = stl_get_little_float(record + 4 * k);
  facet.normal = {values[0], values[1], values[2]};
  for (int v = 0; v < 3; v++) {
    facet.vertex[v] = {values[3 + 3 * v], values[4 + 3 * v], values[5 + 3 * v]};
  }
  facet.extra[0] = static_cast<char>(record[48]);
  facet.extra[1] = static_cast<char>(record[49]);
}

void stl_read_binary_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  unsigned char buffer[kChunkRecords * kRecordSize];
  int i = first_facet;
  while (i < stl->stats.number_of_facets) {
    size_t wanted = static_cast<size_t>(stl->stats.number_of_facets - i);
    if (wanted > kChunkRecords) wanted = kChunkRecords;
    size_t got = std::fread(buffer, kRecordSize, wanted, stl->fp);
    if (got != wanted) {
      // the file shrank after it was sized, or could not be read
      if (std::ferror(stl->fp)) stl_fail_open("stl_initialize", file, "reading");
      stl_fail_wrong_size(file);
    }
    for (size_t r = 0; r < got; r++, i++) {
      stl_facet &facet = stl->facet_start[i];
      stl_decode_binary_facet(buffer + r * kRecordSize, facet);
      stl_update_bounds(stl->stats, facet, first);
    }
  }
}

// reads one facet with the seven patterns into the working facet; returns
// whether it is kept: some number converted, and vertex 2 complete or the
// text not yet at its end after it
bool stl_scan_ascii_facet(FILE *fp, stl_facet &facet) {
  auto count = [](int converted) { return converted > 0 ? converted : 0; };
  stl_normal &n = facet.normal;
  stl_vertex *v = facet.vertex;
  int numbers = count(std::fscanf(fp, "%*s %*s %f %f %f\n", &n.x, &n.y, &n.z));
  std::fscanf(fp, "%*s %*s");
  numbers += count(std::fscanf(fp, "%*s %f %f %f\n", &v[0].x, &v[0].y, &v[0].z));
  numbers += count(std::fscanf(fp, "%*s %f %f %f\n", &v[1].x, &v[1].y, &v[1].z));
  int last = count(std::fscanf(fp, "%*s %f %f %f\n", &v[2].x, &v[2].y, &v[2].z));
  bool complete = last == 3 || (!std::feof(fp) && !std::ferror(fp));
  numbers += last;
  std::fscanf(fp, "%*s");
  std::fscanf(fp, "%*s");
  return numbers > 0 && complete;
}

// appends facets until the first one not kept or the end of the text; the
// facet array grows by doubling and is cut to size by the caller
void stl_read_ascii_facets(stl_file *stl, int first_facet, int &first) {
  size_t capacity = static_cast<size_t>(stl->stats.facets_malloced);
  stl_facet facet;
  std::memset(&facet, 0, sizeof facet);
  int i = first_facet;
  while (!std::feof(stl->fp) && !std::ferror(stl->fp)) {
    if (!stl_scan_ascii_facet(stl->fp, facet)) break;
    if (i == INT_MAX) {
      errno = ENOMEM;
      stl_fail_system("stl_initialize");
    }
    if (static_cast<size_t>(i) >= capacity) {
      capacity = capacity < kFirstAsciiCapacity ? kFirstAsciiCapacity : capacity * 2;
      if (capacity > static_cast<size_t>(INT_MAX)) capacity = INT_MAX;
      stl->facet_start = stl_realloc_or_fail(stl->facet_start, capacity, "stl_initialize");
    }
    stl->facet_start[i] = facet;
    stl_update_bounds(stl->stats, facet, first);
    i++;
  }
  stl->stats.number_of_facets = i;
  stl->stats.original_num_facets = i;
}

void stl_skip_first_line(FILE *fp) {
  std::rewind(fp);
  std::fscanf(fp, "%*[^\n]");
  std::getc(fp);
}

void stl_read(stl_file *stl, const char *file, int first_facet, int first) {
  if (stl->stats.type == binary) {
    if (std::fseek(stl->fp, kBinaryStart, SEEK_SET) != 0) {
      stl_fail_open("stl_initialize", file, "reading");
    }
    stl_read_binary_facets(stl, file, first_facet, first);
  } else {
    stl_skip_first_line(stl->fp);
    stl_read_ascii_facets(stl, first_facet, first);
    if (std::ferror(stl->fp)) stl_fail_open("stl_initialize", file, "reading");
    stl_resize_arrays(stl, stl->stats.number_of_facets, first_facet);
  }

  stl_stats &stats = stl->stats;
  stats.size.x = stats.max.x - stats.min.x;
  stats.size.y = stats.max.y - stats.min.y;
  stats.size.z = stats.max.z - stats.min.z;
  float sum = stats.size.x * stats.size.x + stats.size.y * stats.size.y;
  sum = sum + stats.size.z * stats.size.z;
  stats.bounding_diameter = std::sqrt(sum);
}

void stl_close_input(stl_file *stl) {
  std::fclose(stl->fp);
  stl->fp = nullptr;
}

}  // namespace

void stl_open(stl_file *stl, const char *file) {
  std::memset(stl, 0, sizeof *stl);
  stl_initialize(stl, file);
  stl_allocate(stl);
  stl_read(stl, file, 0, 1);
  stl_close_input(stl);
}

void stl_open_merge(stl_file *stl, const char *file) {
  int first_facet = stl->stats.number_of_facets;
  stl_initialize(stl, file);
  stl_reallocate(stl, first_facet);
  stl_read(stl, file, first_facet, 0);
  stl_close_input(stl);
}

void stl_close(stl_file *stl) {
  std::free(stl->neighbors_start);
  std::free(stl->facet_start);
  std::free(stl->v_indices);
  std::free(stl->v_shared);
  stl->neighbors_start = nullptr;
  stl->facet_start = nullptr;
  stl->v_indices = nullptr;
  stl->v_shared = nullptr;
}
