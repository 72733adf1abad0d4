// Opening a mesh for a job that never connects facets or shares vertices.
#ifndef TAVREL_STLINIT_H
#define TAVREL_STLINIT_H

#include "stl.h"

namespace tavrel {

// stl_open without the neighbour records: neighbors_start stays null, which spares 16 bytes a
// facet of memory the system must first clear. Merging into such a record adds none; reversing
// its facets has none to update.
void open_without_neighbors(stl_file *stl, const char *file, stl_error_mode mode);

}  // namespace tavrel

#endif  // TAVREL_STLINIT_H
