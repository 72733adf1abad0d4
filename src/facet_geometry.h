// Small facts about one facet or one edge, read from the bits of its corners or its neighbour
// record: equal corners, degenerate facets, open edges, extents and the key order of an edge.
#ifndef TAVREL_FACET_GEOMETRY_H
#define TAVREL_FACET_GEOMETRY_H

#include <cmath>
#include <cstring>

#include "stl.h"

namespace tavrel {

// corners are equal exactly when their 12 bytes are
inline bool same_vertex(const stl_vertex &a, const stl_vertex &b) {
  return std::memcmp(&a, &b, sizeof(stl_vertex)) == 0;
}

// two corners of the facet are equal
inline bool is_degenerate(const stl_facet &facet) {
  return same_vertex(facet.vertex[0], facet.vertex[1]) ||
         same_vertex(facet.vertex[1], facet.vertex[2]) ||
         same_vertex(facet.vertex[0], facet.vertex[2]);
}

// edges of the record without a neighbour
inline int count_open_edges(const stl_neighbors &record) {
  return (record.neighbor[0] == -1) + (record.neighbor[1] == -1) + (record.neighbor[2] == -1);
}

inline unsigned float_bits(float f) {
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// the largest of |a.x - b.x|, |a.y - b.y| and |a.z - b.z|, in float, as reading seeds the
// shortest edge
inline float largest_difference(const stl_vertex &a, const stl_vertex &b) {
  float dx = std::fabs(a.x - b.x);
  float dy = std::fabs(a.y - b.y);
  float dz = std::fabs(a.z - b.z);
  float extent = dx > dy ? dx : dy;
  return extent > dz ? extent : dz;
}

// the largest per-axis extent of an edge and the axis (0 x, 1 y, 2 z) that decides its key order
struct edge_extent {
  float max_diff;
  int axis;
};

// the extent as the edge keys measure it: a difference keeps the sign of a zero, and a NaN
// difference on y or z is passed over
inline edge_extent measure_edge(const stl_vertex &a, const stl_vertex &b) {
  float diff_x = a.x - b.x;
  float diff_y = a.y - b.y;
  float diff_z = a.z - b.z;
  if (diff_x < 0) diff_x = -diff_x;
  if (diff_y < 0) diff_y = -diff_y;
  if (diff_z < 0) diff_z = -diff_z;
  float max_diff = diff_x > diff_y ? diff_x : diff_y;
  if (diff_z > max_diff) max_diff = diff_z;
  int axis = diff_x == max_diff ? 0 : diff_y == max_diff ? 1 : 2;
  return {max_diff, axis};
}

// whether a lies further along the deciding axis than b, and so goes first in the edge's key
inline bool start_goes_first(const stl_vertex &a, const stl_vertex &b, int axis) {
  if (axis == 0) return a.x > b.x;
  if (axis == 1) return a.y > b.y;
  return a.z > b.z;
}

// a facet's corners at the key's first and second end points, from the key's which_edge
inline void key_corners(int which_edge, int *at_first, int *at_second) {
  if (which_edge < 3) {
    *at_first = which_edge;
    *at_second = (which_edge + 1) % 3;
  } else {
    *at_first = (which_edge + 1) % 3;
    *at_second = which_edge % 3;
  }
}

}  // namespace tavrel

#endif  // TAVREL_FACET_GEOMETRY_H
