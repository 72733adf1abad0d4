// Consistent orientation of each connected part through the neighbour records.
#ifndef TAVREL_ORIENTATION_H
#define TAVREL_ORIENTATION_H

#include "stl.h"

namespace tavrel {

// The walk from each part's lowest facet not yet reached: the seed keeps its vertex order
// unless its stored normal points against it, and every backwards neighbour of each facet
// walked is reversed. Counts the parts. Needs at least one facet and the exact check's records.
void orient_depth_first(stl_file *stl);

// The depth-first walk's outcome (the same facets, records and counters) from a breadth-first
// search whose records are fetched ahead; false, with the mesh untouched, where the records do
// not answer each other or some part has no consistent orientation. Needs at least one facet.
bool orient_breadth_first(stl_file *stl);

}  // namespace tavrel

#endif  // TAVREL_ORIENTATION_H
