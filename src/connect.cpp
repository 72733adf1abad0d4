// Connectivity and repair: the exact and nearby checks, removal of degenerate and unconnected
// facets, and hole filling, over the edge table.
#include "connect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "edge_table.h"
#include "error_mode.h"
#include "exact_groups.h"
#include "facet_geometry.h"
#include "fail.h"
#include "fan_walk.h"
#include "memory.h"
#include "stl.h"
#include "worker_pool.h"

using namespace tavrel;

namespace {

// the facets from which a standard exact check on kSharedCheckThreads threads pairs by
// partitions from its first facet
constexpr int kSharedCheckFacets = 1 << 12;
constexpr int kFacetGrowth = 256;  // records the arrays grow by when hole filling fills them

void reset_neighbors(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    for (int &n : stl->neighbors_start[i].neighbor) n = -1;
  }
}

// the edges the exact check's table is sized for: all its edges, or, in a standard pass,
// only as many as may wait in it before the pass turns to grouping
int64_t exact_table_edges(const stl_file *stl, edge_pairing pairing) {
  int64_t edges = 3 * int64_t{stl->stats.number_of_facets};
  if (pairing == edge_pairing::tables) return edges;
  return std::min(edges, kWaitingEdges);
}

// whether the exact check hands the rest of its pass over from the table to grouping, after
// facets_done facets: once more edges wait than the table holds well, or its chains grow long
bool exact_table_overflows(const stl_file *stl, int facets_done, edge_pairing pairing) {
  switch (pairing) {
    case edge_pairing::fixed:
    case edge_pairing::tables: return false;
    case edge_pairing::grouped:
    case edge_pairing::regathered: return true;
    case edge_pairing::standard: break;
  }
  const stl_stats &s = stl->stats;
  return table_outgrown(s.malloced - s.freed, s.collisions, facets_done);
}

// whether the pass shares its work among the threads from its first facet on
bool shares_exact_check(const stl_file *stl, edge_pairing pairing) {
  return pairing == edge_pairing::standard && thread_count() >= kSharedCheckThreads &&
         stl->stats.number_of_facets >= kSharedCheckFacets;
}

void initialize_facet_check_exact(stl_file *stl, edge_pairing pairing) {
  reset_neighbors(stl);
  create_edge_table(stl, "stl_initialize_facet_check_exact", exact_table_edges(stl, pairing),
                    pairing);
}

// edges: how many edges the pass may offer, which sizes the table
void initialize_facet_check_nearby(stl_file *stl, int64_t edges, edge_pairing pairing) {
  create_edge_table(stl, "stl_initialize_facet_check_nearby", edges, pairing);
}

// the exact key of the edge from a to b, adding 3 to which_edge when b goes first; the
// result is the edge's largest per-axis extent
float build_exact_key(unsigned key[6], int *which_edge, const stl_vertex &a, const stl_vertex &b) {
  edge_extent extent = measure_edge(a, b);
  const stl_vertex *first = &a, *second = &b;
  if (!start_goes_first(a, b, extent.axis)) {
    first = &b;
    second = &a;
    *which_edge += 3;
  }
  key[0] = float_bits(first->x);
  key[1] = float_bits(first->y);
  key[2] = float_bits(first->z);
  key[3] = float_bits(second->x);
  key[4] = float_bits(second->y);
  key[5] = float_bits(second->z);
  return extent.max_diff;
}

void load_edge_exact(stl_file *stl, stl_hash_edge *edge, const stl_vertex *a, const stl_vertex *b) {
  float max_diff = build_exact_key(edge->key, &edge->which_edge, *a, *b);
  if (max_diff < stl->stats.shortest_edge) stl->stats.shortest_edge = max_diff;
}

// cell number of a coordinate: the single-precision quotient truncated as a 64-bit
// value, low 32 bits kept; non-finite or out-of-range quotients give cell 0
unsigned grid_cell(float c, float origin, float tolerance) {
  float offset = c - origin;
  float quotient = offset / tolerance;
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (!std::isfinite(quotient) || quotient >= kTwoTo63 || quotient < -kTwoTo63) return 0;
  auto whole = static_cast<int64_t>(quotient);
  return static_cast<unsigned>(static_cast<uint64_t>(whole) & 0xffffffffu);
}

int load_edge_nearby(stl_file *stl, stl_hash_edge *edge, const stl_vertex *a, const stl_vertex *b,
                     float tolerance) {
  edge_extent extent = measure_edge(*a, *b);
  const stl_vertex &min = stl->stats.min;
  unsigned vertex1[3] = {grid_cell(a->x, min.x, tolerance), grid_cell(a->y, min.y, tolerance),
                         grid_cell(a->z, min.z, tolerance)};
  unsigned vertex2[3] = {grid_cell(b->x, min.x, tolerance), grid_cell(b->y, min.y, tolerance),
                         grid_cell(b->z, min.z, tolerance)};
  // both end points in one cell: nothing to match in this pass
  if (vertex1[0] == vertex2[0] && vertex1[1] == vertex2[1] && vertex1[2] == vertex2[2]) return 0;
  const unsigned *first = vertex1, *second = vertex2;
  if (!start_goes_first(*a, *b, extent.axis)) {
    first = vertex2;
    second = vertex1;
    edge->which_edge += 3;
  }
  std::memcpy(edge->key, first, 3 * sizeof(unsigned));
  std::memcpy(edge->key + 3, second, 3 * sizeof(unsigned));
  return 1;
}

// where a walk about one vertex stopped: the facet with the open edge, and the corner value
// the walk entered it with
struct fan_end {
  int facet;
  int vnot;
};

// The walk about one vertex from facet_num, entered with vnot and travelling in direction, to
// the first open edge; visit sees each facet and its step on the way. Records that lead back to
// the first facet, or round a loop that misses it, end the run; doing names the stage in the
// message.
template <typename Visit>
fan_end walk_to_open_edge(stl_file *stl, int facet_num, int vnot, int direction, const char *doing,
                          Visit visit) {
  const int first_facet = facet_num;
  int64_t steps_left = fan_walk_states(stl);
  for (;;) {
    if (--steps_left < 0) {
      fail_reporting(
          "Endless fan walk %s: the neighbor records loop.\n"
          "Try using a smaller tolerance or don't do a nearby check\n",
          doing);
    }
    fan_step step = fan_walk_step(vnot, direction);
    direction = step.direction;
    visit(facet_num, step);
    const stl_neighbors &record = stl->neighbors_start[facet_num];
    int next_facet = record.neighbor[step.next_edge];
    if (next_facet == -1) return {facet_num, vnot};
    vnot = record.which_vertex_not[step.next_edge];
    if (next_facet == first_facet) {
      fail_reporting(
          "Back to the first facet %s: probably a mobius part.\n"
          "Try using a smaller tolerance or don't do a nearby check\n",
          doing);
    }
    facet_num = next_facet;
  }
}

// moves one corner and the same corner of each facet of its fan, walking away
// from the edge just connected until an open edge
void change_vertices(stl_file *stl, int facet_num, int vnot, stl_vertex new_vertex) {
  walk_to_open_edge(stl, facet_num, vnot, 0, "changing vertices", [&](int facet, fan_step step) {
    stl->facet_start[facet].vertex[step.pivot_vertex] = new_vertex;
  });
}

void which_vertices_to_change(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b,
                              int *facet1, int *vertex1, int *facet2, int *vertex2,
                              stl_vertex *new_vertex1, stl_vertex *new_vertex2) {
  int v1a, v2a, v1b, v2b;
  key_corners(edge_a->which_edge, &v1a, &v2a);
  key_corners(edge_b->which_edge, &v1b, &v2b);
  const stl_facet &a = stl->facet_start[edge_a->facet_number];
  const stl_facet &b = stl->facet_start[edge_b->facet_number];
  // the waiting facet's corners move onto the arriving facet's
  *facet1 = -1;
  *facet2 = -1;
  if (!same_vertex(a.vertex[v1a], b.vertex[v1b])) {
    *facet1 = edge_b->facet_number;
    *vertex1 = v1b;
    *new_vertex1 = a.vertex[v1a];
  }
  if (!same_vertex(a.vertex[v2a], b.vertex[v2b])) {
    *facet2 = edge_b->facet_number;
    *vertex2 = v2b;
    *new_vertex2 = a.vertex[v2a];
  }
}

// start state of the walk that turns about corner vertex of the waiting facet,
// leaving it through its other edge at that corner
int fan_start_vnot(int which_edge, int vertex) {
  int vnot = (which_edge + 2) % 3;
  if ((vnot + 2) % 3 == vertex) vnot += 3;
  return vnot;
}

void match_neighbors_nearby(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
  record_neighbors(stl, edge_a, edge_b);
  int facet1, vertex1 = 0, facet2, vertex2 = 0;
  stl_vertex new_vertex1{}, new_vertex2{};
  which_vertices_to_change(stl, edge_a, edge_b, &facet1, &vertex1, &facet2, &vertex2, &new_vertex1,
                           &new_vertex2);
  if (facet1 != -1) {
    change_vertices(stl, facet1, fan_start_vnot(edge_b->which_edge, vertex1), new_vertex1);
  }
  if (facet2 != -1) {
    change_vertices(stl, facet2, fan_start_vnot(edge_b->which_edge, vertex2), new_vertex2);
  }
  stl->stats.edges_fixed += 2;
}

// cut facet from its neighbour across edge k
void detach_neighbor(stl_file *stl, int facet, int k) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  int n = record.neighbor[k];
  if (n == -1) return;
  update_connects_remove_1(stl, n);
  stl->neighbors_start[n].neighbor[(record.which_vertex_not[k] + 1) % 3] = -1;
}

void remove_degenerate(stl_file *stl, int facet) {
  const stl_facet &f = stl->facet_start[facet];
  bool same01 = same_vertex(f.vertex[0], f.vertex[1]);
  bool same12 = same_vertex(f.vertex[1], f.vertex[2]);
  if (same01 && same12) {
    std::printf("removing a facet in stl_remove_degenerate\n");
    for (int k = 0; k < 3; k++) detach_neighbor(stl, facet, k);
    remove_facet(stl, facet);
    return;
  }
  // edge3 has zero length; edge1 and edge2 cover the same segment
  int edge1, edge2, edge3;
  if (same01) {
    edge1 = 1, edge2 = 2, edge3 = 0;
  } else if (same12) {
    edge1 = 0, edge2 = 2, edge3 = 1;
  } else {
    edge1 = 0, edge2 = 1, edge3 = 2;
  }
  const stl_neighbors record = stl->neighbors_start[facet];
  int neighbor1 = record.neighbor[edge1], neighbor2 = record.neighbor[edge2];
  signed char vnot1 = record.which_vertex_not[edge1], vnot2 = record.which_vertex_not[edge2];
  if (neighbor1 != -1 && neighbor1 == neighbor2) {
    // folded onto one facet: joining the sides would make it its own neighbour, so it loses
    // both connections instead
    update_connects_remove_1(stl, neighbor1);
    stl->neighbors_start[neighbor1].neighbor[(vnot1 + 1) % 3] = -1;
    update_connects_remove_1(stl, neighbor1);
    stl->neighbors_start[neighbor1].neighbor[(vnot2 + 1) % 3] = -1;
    detach_neighbor(stl, facet, edge3);
    remove_facet(stl, facet);
    return;
  }

  if (neighbor1 == -1 && neighbor2 != -1) update_connects_remove_1(stl, neighbor2);
  if (neighbor2 == -1 && neighbor1 != -1) update_connects_remove_1(stl, neighbor1);
  // the facets on either side of the collinear edges become neighbours
  if (neighbor1 != -1) {
    stl_neighbors &n1 = stl->neighbors_start[neighbor1];
    n1.neighbor[(vnot1 + 1) % 3] = neighbor2;
    n1.which_vertex_not[(vnot1 + 1) % 3] = vnot2;
  }
  if (neighbor2 != -1) {
    stl_neighbors &n2 = stl->neighbors_start[neighbor2];
    n2.neighbor[(vnot2 + 1) % 3] = neighbor1;
    n2.which_vertex_not[(vnot2 + 1) % 3] = vnot1;
  }
  detach_neighbor(stl, facet, edge3);
  remove_facet(stl, facet);
}

void add_facet(stl_file *stl, const stl_facet *new_facet) {
  stl->stats.facets_added++;
  if (stl->stats.number_of_facets >= stl->stats.facets_malloced) {
    int old_capacity = stl->stats.facets_malloced;
    int capacity = old_capacity + kFacetGrowth;
    stl->facet_start = realloc_or_fail(stl->facet_start, capacity, "stl_add_facet");
    stl->neighbors_start = realloc_or_fail(stl->neighbors_start, capacity, "stl_add_facet");
    // spare records get defined contents
    std::memset(stl->facet_start + old_capacity, 0, kFacetGrowth * sizeof(stl_facet));
    std::memset(stl->neighbors_start + old_capacity, 0, kFacetGrowth * sizeof(stl_neighbors));
    stl->stats.facets_malloced = capacity;
  }
  int index = stl->stats.number_of_facets;
  stl->facet_start[index] = *new_facet;
  stl->facet_start[index].normal = {0, 0, 0};
  for (int &n : stl->neighbors_start[index].neighbor) n = -1;
  stl->stats.number_of_facets++;
}

void match_neighbors_exact(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
  record_neighbors(stl, edge_a, edge_b);
}

// offers edge j (corners j and j + 1) of facet to the table with its exact key
void insert_exact_edge(stl_file *stl, int facet_number, const stl_facet &facet, int j) {
  stl_hash_edge edge;
  edge.facet_number = facet_number;
  edge.which_edge = j;
  edge.next = nullptr;
  load_edge_exact(stl, &edge, &facet.vertex[j], &facet.vertex[(j + 1) % 3]);
  insert_hash_edge(stl, edge, match_neighbors_exact);
}

[[noreturn]] void fail_endless_filling() {
  fail_reporting(
      "Endless hole filling: the neighbor records loop.\n"
      "Try using a smaller tolerance or don't do a nearby check\n");
}

// walks from the open edge j of facet i about one of its end points to the next
// open edge of that fan, and returns the far end of that edge
stl_vertex far_end_of_next_open_edge(stl_file *stl, int i, int j, int direction) {
  fan_end end =
      walk_to_open_edge(stl, i, (j + 2) % 3, direction, "filling holes", [](int, fan_step) {});
  return stl->facet_start[end.facet].vertex[end.vnot % 3];
}

}  // namespace

void tavrel::check_facets_exact(stl_file *stl, edge_pairing pairing) {
  stl->stats.connected_edges = 0;
  stl->stats.connected_facets_1_edge = 0;
  stl->stats.connected_facets_2_edge = 0;
  stl->stats.connected_facets_3_edge = 0;
  initialize_facet_check_exact(stl, pairing);
  if (shares_exact_check(stl, pairing)) {
    const int chains = stl->M;
    finish_exact_in_parallel(stl, 0);
    stl->stats.collisions = static_cast<int>(count_table_steps(stl, chains));
    return;
  }
  int i = 0;
  while (i < stl->stats.number_of_facets) {
    if (exact_table_overflows(stl, i, pairing)) {
      finish_exact_by_groups(stl, i, pairing == edge_pairing::regathered);
      return;
    }
    const stl_facet facet = stl->facet_start[i];
    if (is_degenerate(facet)) {
      // the last facet moves into slot i and is examined next
      stl->stats.degenerate_facets++;
      remove_facet(stl, i);
      continue;
    }
    for (int j = 0; j < 3; j++) insert_exact_edge(stl, i, facet, j);
    i++;
  }
  free_edges(stl);
}

void tavrel::check_facets_nearby(stl_file *stl, float tolerance, edge_pairing pairing) {
  const stl_stats &s = stl->stats;
  if (s.connected_facets_1_edge == s.number_of_facets &&
      s.connected_facets_2_edge == s.number_of_facets &&
      s.connected_facets_3_edge == s.number_of_facets) {
    return;
  }
  initialize_facet_check_nearby(stl, open_edge_count(stl), pairing);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      if (stl->neighbors_start[i].neighbor[j] != -1) continue;
      stl_hash_edge edge;
      edge.facet_number = i;
      edge.which_edge = j;
      edge.next = nullptr;
      if (load_edge_nearby(stl, &edge, &facet.vertex[j], &facet.vertex[(j + 1) % 3], tolerance)) {
        insert_hash_edge(stl, edge, match_neighbors_nearby);
      }
    }
  }
  free_edges(stl);
}

void stl_remove_unconnected_facets(stl_file *stl) {
  guarded(stl, "stl_remove_unconnected_facets", [&] {
    int i = 0;
    while (i < stl->stats.number_of_facets) {
      if (is_degenerate(stl->facet_start[i])) {
        remove_degenerate(stl, i);
      } else {
        i++;
      }
    }
    if (stl->stats.connected_facets_1_edge >= stl->stats.number_of_facets) return;
    i = 0;
    while (i < stl->stats.number_of_facets) {
      if (count_open_edges(stl->neighbors_start[i]) == 3) {
        remove_facet(stl, i);
      } else {
        i++;
      }
    }
  });
}

void tavrel::fill_holes(stl_file *stl, edge_pairing pairing) {
  // each open edge may gain a facet of three edges
  int64_t open = open_edge_count(stl);
  initialize_facet_check_nearby(stl, open + 3 * open, pairing);
  if (stl->stats.number_of_facets == 0) {
    free_edges(stl);
    return;
  }
  // open edges that now coincide exactly pair up; the rest wait in the table
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      if (stl->neighbors_start[i].neighbor[j] == -1) insert_exact_edge(stl, i, facet, j);
    }
  }
  // each facet added closes at least one open edge more than it opens while the records
  // match the corners; filling that goes on past that number follows records that loop
  int64_t facets_left = open;
  // facets added here are visited in their turn
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet facet = stl->facet_start[i];
    int neighbors_initial[3];
    std::memcpy(neighbors_initial, stl->neighbors_start[i].neighbor, sizeof neighbors_initial);
    for (int j = 0; j < 3; j++) {
      if (stl->neighbors_start[i].neighbor[j] != -1) continue;
      stl_facet new_facet;
      std::memset(&new_facet, 0, sizeof new_facet);
      new_facet.vertex[0] = facet.vertex[j];
      new_facet.vertex[1] = facet.vertex[(j + 1) % 3];
      int direction = neighbors_initial[(j + 2) % 3] == -1 ? 1 : 0;
      new_facet.vertex[2] = far_end_of_next_open_edge(stl, i, j, direction);
      if (--facets_left < 0) fail_endless_filling();
      add_facet(stl, &new_facet);
      int added = stl->stats.number_of_facets - 1;
      for (int k = 0; k < 3; k++) insert_exact_edge(stl, added, new_facet, k);
    }
  }
  free_edges(stl);
}

void stl_check_facets_exact(stl_file *stl) {
  guarded(stl, "stl_check_facets_exact", [&] { check_facets_exact(stl, edge_pairing::standard); });
}

void stl_check_facets_nearby(stl_file *stl, float tolerance) {
  guarded(stl, "stl_check_facets_nearby",
          [&] { check_facets_nearby(stl, tolerance, edge_pairing::standard); });
}

void stl_fill_holes(stl_file *stl) {
  guarded(stl, "stl_fill_holes", [&] { fill_holes(stl, edge_pairing::standard); });
}
