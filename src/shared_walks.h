// The two ways of grouping the corners into shared vertices through the neighbour records.
#ifndef TAVREL_SHARED_WALKS_H
#define TAVREL_SHARED_WALKS_H

#include "stl.h"

namespace tavrel {

// Fresh shared-vertex arrays (any earlier ones released), then every corner in scan order that
// no walk has reached yet starts a vertex and a walk around its fan that gives the vertex to
// every corner it reaches. Records that name no facet or corner of the mesh end a walk as an
// open edge does.
void generate_by_fan_walks(stl_file *stl);

// The fan walks' result (every index, the vertex list and its counters) without waiting on one
// record after another, on fresh arrays; false, with the arrays part-way, where the records do
// not allow it.
bool generate_by_corner_classes(stl_file *stl);

// whether a sample of the records shows many entries naming facets far away, where the corner
// classes are worth their extra work
bool records_far_apart(const stl_file *stl);

}  // namespace tavrel

#endif  // TAVREL_SHARED_WALKS_H
