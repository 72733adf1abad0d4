// Reading a binary STL file's records on several threads.
#ifndef TAVREL_BINARY_READ_H
#define TAVREL_BINARY_READ_H

#include <cstdint>

#include "stl.h"

namespace tavrel {

constexpr int64_t kRecordPiece = 16384;  // records a task reads and decodes

// how reading the records went, for the first piece in order that could not be read whole
struct records_read {
  bool whole = true;   // every record was read
  int read_error = 0;  // the system's error where a read failed, 0 where the file ended early
};

// Records 0 to count - 1 of the binary file open as fd, read where they stand (pread) and
// decoded into facets, in pieces on the threads, then the bounds of the facets as
// running_bounds gives them; where a piece cannot be read whole, the bounds are left alone.
records_read read_binary_records(stl_file *stl, int fd, int first_facet, int64_t count, int &first);

}  // namespace tavrel

#endif  // TAVREL_BINARY_READ_H
