// Walking through the neighbour records: the step of a walk around one vertex, and the checks
// that an entry names a facet and corner of the mesh and is answered by the entry it names.
#ifndef TAVREL_FAN_WALK_H
#define TAVREL_FAN_WALK_H

#include <cstdint>

#include "stl.h"

namespace tavrel {

// One step of the walk around a vertex through the neighbour records. vnot is the current
// facet's corner off the edge the walk entered through (plus 3 when that facet is a backwards
// neighbour of the previous one).
struct fan_step {
  int pivot_vertex;  // the current facet's corner at the vertex walked around
  int next_edge;     // the edge through which the walk leaves the facet
  int direction;     // the direction of travel after this step
};

inline fan_step fan_walk_step(int vnot, int direction) {
  if (vnot > 2) {
    // a backwards neighbour flips the direction of travel
    direction = direction == 0 ? 1 : 0;
    vnot -= 3;
  }
  if (direction == 0) return {(vnot + 1) % 3, vnot, 0};
  return {(vnot + 2) % 3, (vnot + 2) % 3, 1};
}

// A fan walk is in one of 12 states per facet (six corner values, two directions); one that
// takes more steps than that repeats itself for ever.
inline int64_t fan_walk_states(const stl_file *stl) {
  return 12 * static_cast<int64_t>(stl->stats.number_of_facets);
}

// the entry names one of facet_count facets and a corner value 0 to 5
inline bool entry_in_range(int facet_count, int neighbor, int vnot) {
  return neighbor >= 0 && neighbor < facet_count && vnot >= 0 && vnot <= 5;
}

// Whether back, the record of the facet that entry edge of facet names with corner value v,
// names the facet back across the shared edge with that edge's far corner and the same
// backwards flag.
inline bool answers_alike(const stl_neighbors &back, int facet, int edge, int v) {
  int i = (v + 1) % 3;
  return back.neighbor[i] == facet && back.which_vertex_not[i] == (edge + 2) % 3 + (v > 2 ? 3 : 0);
}

// Entry edge of the facet's record names another facet of the mesh, whose entry for the shared
// edge names the facet back and the far corner of that edge. The backwards flags are not
// compared.
inline bool entry_answered(const stl_file *stl, int facet, int edge) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  int g = record.neighbor[edge];
  int v = record.which_vertex_not[edge];
  if (!entry_in_range(stl->stats.number_of_facets, g, v) || g == facet) return false;
  const stl_neighbors &back = stl->neighbors_start[g];
  int i = (v + 1) % 3;
  return back.neighbor[i] == facet && back.which_vertex_not[i] % 3 == (edge + 2) % 3;
}

// entry_answered, with the same backwards flag on both sides
inline bool entry_answered_alike(const stl_file *stl, int facet, int edge) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  int g = record.neighbor[edge];
  int v = record.which_vertex_not[edge];
  if (!entry_in_range(stl->stats.number_of_facets, g, v) || g == facet) return false;
  return answers_alike(stl->neighbors_start[g], facet, edge, v);
}

}  // namespace tavrel

#endif  // TAVREL_FAN_WALK_H
