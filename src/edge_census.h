// How the edges of a mesh are shared, from the corners' bits alone: open and non-manifold edges
// and whether the surface is closed.
#ifndef TAVREL_EDGE_CENSUS_H
#define TAVREL_EDGE_CENSUS_H

#include <cstdint>

#include "stl.h"

namespace tavrel {

// Every facet gives three edges, corner j to corner j + 1; two edges are the same undirected
// edge when their end points are equal as sets, corners compared by their 12 bytes.
struct edge_census {
  int64_t open_edges;         // undirected edges used by one facet edge
  int64_t nonmanifold_edges;  // undirected edges used by more than two facet edges
  // at least one facet, and every directed edge (p, q) has p != q and occurs exactly once, as
  // does (q, p)
  bool closed;
};

// the census of the facets in use; needs no neighbour records. Exact: equal mixes of two edges
// are never taken for equal edges. Takes about 24 bytes a facet while it runs, in a few sweeps
// over the facets.
edge_census census_edges(const stl_file *stl);

}  // namespace tavrel

#endif  // TAVREL_EDGE_CENSUS_H
