// Reading an ascii file's facets on several threads.
#ifndef TAVREL_ASCII_PARALLEL_H
#define TAVREL_ASCII_PARALLEL_H

#include <cstdint>

#include "stl.h"

namespace tavrel {

constexpr int64_t kStretchBytes = int64_t{2} << 20;  // text a thread scans at a time

// What read_ascii_facets does, with the text scanned in stretches of about stretch_bytes bytes
// on the threads and joined in order: the same facets, counts, bounds and shortest edge, and
// the same fatal ends. The file open in stl->fp must be one that can be read at any offset.
void read_ascii_in_stretches(stl_file *stl, const char *file, int first_facet, int &first,
                             int64_t stretch_bytes);

}  // namespace tavrel

#endif  // TAVREL_ASCII_PARALLEL_H
