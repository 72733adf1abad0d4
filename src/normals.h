// Unit normals for the units that need them, a block or four lanes at a time, and the facet
// reversal and normal check that orientation fixing builds on.
#ifndef TAVREL_NORMALS_H
#define TAVREL_NORMALS_H

#include "stl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel {

// facets whose unit normals are computed together: each step runs over the whole block, so the
// square roots and divisions of many facets overlap instead of waiting for each other
constexpr int kNormalBlock = 64;

// the facet's unit normal: stl_calculate_normal, then stl_normalize_vector
void unit_normal(float normal[3], stl_facet *facet);

// the facet's stored normal replaced by its unit normal
void store_unit_normal(stl_facet *facet);

// the unit normal of each of count (at most kNormalBlock) facets, exactly as unit_normal
// gives it
void unit_normals(stl_facet *facets, int count, float normals[][3]);

#if defined(__SSE2__)
// Four facets at a time: a register holds one coordinate of four points, a facet to a lane.
// Every lane takes the steps of the single-facet code in the same precision and order, so its
// results are the same bits.
struct vertex_lanes {
  __m128 x, y, z;
};

// corner c (0 to 2) of facets[0] to facets[3]
vertex_lanes corner_lanes(const stl_facet *facets, int c);

// the unit normals of four facets from their corners, as unit_normal gives them
vertex_lanes unit_normal_lanes(const vertex_lanes corner[3]);
#endif

// The facet's stored normal against its computed unit normal: 0 (correct), 1 (wrong length),
// 2 (reversed) or 4 (other direction). The computed one replaces it when correct, or (counted
// in normals_fixed) whenever normal_fix_flag is set.
int check_normal_vector(stl_file *stl, int facet_num, int normal_fix_flag);

// Swaps corners 0 and 1 of the facet and counts it in facets_reversed; where the record has
// neighbour records, rewrites the facet's and its neighbours' entries so that they stay true.
// The stored normal is left as it is.
void reverse_facet(stl_file *stl, int facet_num);

}  // namespace tavrel

#endif  // TAVREL_NORMALS_H
