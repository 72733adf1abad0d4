// Connectivity and repair: the edge table, exact and nearby checks, facet removal and hole filling.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "internal.h"
#include "stl.h"

namespace {

constexpr int kHashBuckets = 81397;
constexpr int kChunkRecords = 4096;
constexpr int kFacetGrowth = 256;

using stl_matcher = void (*)(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b);

// chain records are handed out from chunks, so a pass makes one heap allocation
// per few thousand waiting edges instead of one per edge
struct edge_chunk {
  edge_chunk *next;
  stl_hash_edge records[kChunkRecords];
};

// the sentinel comes first, so stl->tail leads back to the pool of its table
struct edge_table {
  stl_hash_edge tail;
  stl_hash_edge *free_list; // released records, reused within the pass
  edge_chunk *chunks;       // newest chunk first
  int chunk_used;           // records handed out from the newest chunk
};
static_assert(std::is_standard_layout_v<edge_table>);

edge_table *table_of(stl_file *stl) { return reinterpret_cast<edge_table *>(stl->tail); }

bool same_vertex(const stl_vertex &a, const stl_vertex &b) {
  return std::memcmp(&a, &b, sizeof(stl_vertex)) == 0;
}

bool is_degenerate(const stl_facet &facet) {
  return same_vertex(facet.vertex[0], facet.vertex[1]) ||
         same_vertex(facet.vertex[1], facet.vertex[2]) ||
         same_vertex(facet.vertex[0], facet.vertex[2]);
}

int count_open_edges(const stl_neighbors &record) {
  return (record.neighbor[0] == -1) + (record.neighbor[1] == -1) + (record.neighbor[2] == -1);
}

unsigned float_bits(float f) {
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// table creation shared by both initialisers; what names the allocation on failure
void create_edge_table(stl_file *stl, const char *what) {
  stl->stats.malloced = 0;
  stl->stats.freed = 0;
  stl->stats.collisions = 0;
  stl->M = kHashBuckets;
  stl->heads = stl_calloc_or_fail<stl_hash_edge *>(stl->M, what);
  edge_table *table = stl_calloc_or_fail<edge_table>(1, what);
  table->free_list = nullptr;
  table->chunks = nullptr;
  table->chunk_used = kChunkRecords;
  stl->tail = &table->tail;
  stl->tail->next = stl->tail;
  for (int i = 0; i < stl->M; i++) stl->heads[i] = stl->tail;
}

stl_hash_edge *allocate_record(stl_file *stl) {
  edge_table *table = table_of(stl);
  if (table->free_list != nullptr) {
    stl_hash_edge *record = table->free_list;
    table->free_list = record->next;
    return record;
  }
  if (table->chunk_used == kChunkRecords) {
    auto *chunk = static_cast<edge_chunk *>(std::malloc(sizeof(edge_chunk)));
    if (chunk == nullptr) stl_fail_system("insert_hash_edge");
    chunk->next = table->chunks;
    table->chunks = chunk;
    table->chunk_used = 0;
  }
  return &table->chunks->records[table->chunk_used++];
}

void release_record(stl_file *stl, stl_hash_edge *record) {
  edge_table *table = table_of(stl);
  record->next = table->free_list;
  table->free_list = record;
}

stl_hash_edge *new_waiting_record(stl_file *stl, const stl_hash_edge &edge) {
  stl_hash_edge *record = allocate_record(stl);
  std::memcpy(record->key, edge.key, sizeof record->key);
  record->facet_number = edge.facet_number;
  record->which_edge = edge.which_edge;
  record->next = stl->tail;
  stl->stats.malloced++;
  return record;
}

int stl_get_hash_for_edge(int M, const stl_hash_edge *edge) {
  unsigned hash = edge->key[0] / 23 + edge->key[1] / 19 + edge->key[2] / 17 + edge->key[3] / 13 +
                  edge->key[4] / 11 + edge->key[5] / 7;
  return static_cast<int>(hash % static_cast<unsigned>(M));
}

int stl_compare_function(const stl_hash_edge *edge_a, const stl_hash_edge *edge_b) {
  // two edges of one facet never pair
  if (edge_a->facet_number == edge_b->facet_number) return 1;
  return std::memcmp(edge_a->key, edge_b->key, sizeof edge_a->key);
}

void insert_hash_edge(stl_file *stl, stl_hash_edge edge, stl_matcher match_neighbors) {
  int chain_number = stl_get_hash_for_edge(stl->M, &edge);
  stl_hash_edge *link = stl->heads[chain_number];
  if (link == stl->tail) {
    stl->heads[chain_number] = new_waiting_record(stl, edge);
    return;
  }
  if (stl_compare_function(&edge, link) == 0) {
    match_neighbors(stl, &edge, link);
    stl->heads[chain_number] = link->next;
    release_record(stl, link);
    stl->stats.freed++;
    return;
  }
  for (;;) {
    stl_hash_edge *record = link->next;
    if (record == stl->tail) {
      link->next = new_waiting_record(stl, edge);
      stl->stats.collisions++;
      return;
    }
    if (stl_compare_function(&edge, record) == 0) {
      match_neighbors(stl, &edge, record);
      link->next = record->next;
      release_record(stl, record);
      stl->stats.freed++;
      return;
    }
    stl->stats.collisions++;
    link = record;
  }
}

void stl_record_neighbors(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
  int a = edge_a->facet_number, wa = edge_a->which_edge;
  int b = edge_b->facet_number, wb = edge_b->which_edge;
  stl_neighbors &na = stl->neighbors_start[a];
  stl_neighbors &nb = stl->neighbors_start[b];
  // equal keys stored in the same sense: the facets run along the edge the same way
  int backwards = ((wa < 3) == (wb < 3)) ? 3 : 0;
  na.neighbor[wa % 3] = b;
  na.which_vertex_not[wa % 3] = static_cast<signed char>((wb + 2) % 3 + backwards);
  nb.neighbor[wb % 3] = a;
  nb.which_vertex_not[wb % 3] = static_cast<signed char>((wa + 2) % 3 + backwards);
  stl->stats.connected_edges += 2;
  for (int facet : {a, b}) {
    switch (count_open_edges(stl->neighbors_start[facet])) {
      case 2: stl->stats.connected_facets_1_edge++; break;
      case 1: stl->stats.connected_facets_2_edge++; break;
      case 0: stl->stats.connected_facets_3_edge++; break;
      default: break;
    }
  }
}

void stl_match_neighbors_exact(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
  stl_record_neighbors(stl, edge_a, edge_b);
}

void stl_free_edges(stl_file *stl) {
  if (stl->stats.freed != stl->stats.malloced) {
    for (int i = 0; i < stl->M; i++) {
      while (stl->heads[i] != stl->tail) {
        stl_hash_edge *record = stl->heads[i];
        stl->heads[i] = record->next;
        stl->stats.freed++;
      }
    }
  }
  // the records live in the chunks, released with the table
  edge_table *table = table_of(stl);
  while (table->chunks != nullptr) {
    edge_chunk *chunk = table->chunks;
    table->chunks = chunk->next;
    std::free(chunk);
  }
  std::free(table);
  std::free(stl->heads);
  stl->heads = nullptr;
  stl->tail = nullptr;
}

void stl_update_connects_remove_1(stl_file *stl, int facet_num) {
  switch (count_open_edges(stl->neighbors_start[facet_num])) {
    case 0: stl->stats.connected_facets_3_edge--; break;
    case 1: stl->stats.connected_facets_2_edge--; break;
    case 2: stl->stats.connected_facets_1_edge--; break;
    default: break;
  }
}

void stl_remove_facet(stl_file *stl, int facet_number) {
  stl->stats.facets_removed++;
  switch (count_open_edges(stl->neighbors_start[facet_number])) {
    case 2: stl->stats.connected_facets_1_edge--; break;
    case 1:
      stl->stats.connected_facets_2_edge--;
      stl->stats.connected_facets_1_edge--;
      break;
    case 0:
      stl->stats.connected_facets_3_edge--;
      stl->stats.connected_facets_2_edge--;
      stl->stats.connected_facets_1_edge--;
      break;
    default: break;
  }
  int last = stl->stats.number_of_facets - 1;
  stl->stats.number_of_facets--;
  if (facet_number == last) return;

  // the last facet fills the gap; its neighbours must follow it
  stl->facet_start[facet_number] = stl->facet_start[last];
  stl->neighbors_start[facet_number] = stl->neighbors_start[last];
  const stl_neighbors &moved = stl->neighbors_start[facet_number];
  for (int i = 0; i < 3; i++) {
    int n = moved.neighbor[i];
    if (n == -1) continue;
    int &back = stl->neighbors_start[n].neighbor[(moved.which_vertex_not[i] + 1) % 3];
    if (back != last) {
      std::printf("in stl_remove_facet: neighbor = %d numfacets = %d this is wrong\n", back,
                  stl->stats.number_of_facets);
      std::fflush(stdout);
      stl_exit_failure();
    }
    back = facet_number;
  }
}

void stl_initialize_facet_check_exact(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    for (int &n : stl->neighbors_start[i].neighbor) n = -1;
  }
  create_edge_table(stl, "stl_initialize_facet_check_exact");
}

void stl_initialize_facet_check_nearby(stl_file *stl) {
  create_edge_table(stl, "stl_initialize_facet_check_nearby");
}

// the largest per-axis extent of the edge and the axis (0 x, 1 y, 2 z) that decides the key order
struct edge_extent {
  float max_diff;
  int axis;
};

edge_extent measure_edge(const stl_vertex &a, const stl_vertex &b) {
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

// whether a lies further along the deciding axis than b, and so goes first in the key
bool start_goes_first(const stl_vertex &a, const stl_vertex &b, int axis) {
  if (axis == 0) return a.x > b.x;
  if (axis == 1) return a.y > b.y;
  return a.z > b.z;
}

void stl_load_edge_exact(stl_file *stl, stl_hash_edge *edge, const stl_vertex *a,
                         const stl_vertex *b) {
  edge_extent extent = measure_edge(*a, *b);
  if (extent.max_diff < stl->stats.shortest_edge) stl->stats.shortest_edge = extent.max_diff;
  const stl_vertex *first = a, *second = b;
  if (!start_goes_first(*a, *b, extent.axis)) {
    first = b;
    second = a;
    edge->which_edge += 3;
  }
  edge->key[0] = float_bits(first->x);
  edge->key[1] = float_bits(first->y);
  edge->key[2] = float_bits(first->z);
  edge->key[3] = float_bits(second->x);
  edge->key[4] = float_bits(second->y);
  edge->key[5] = float_bits(second->z);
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

int stl_load_edge_nearby(stl_file *stl, stl_hash_edge *edge, const stl_vertex *a,
                         const stl_vertex *b, float tolerance) {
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

// a fan walk is in one of 12 states per facet (six corner values, two directions);
// one that takes more steps than that repeats itself for ever
int64_t fan_walk_states(const stl_file *stl) {
  return 12 * static_cast<int64_t>(stl->stats.number_of_facets);
}

// neighbour records that lead a fan walk round in a loop that misses its first facet
[[noreturn]] void stl_fail_endless_fan(const char *doing) {
  std::printf("Endless fan walk %s: the neighbor records loop.\n"
              "Try using a smaller tolerance or don't do a nearby check\n", doing);
  std::fflush(stdout);
  stl_exit_failure();
}

// moves one corner and the same corner of each facet of its fan, walking away
// from the edge just connected until an open edge
void stl_change_vertices(stl_file *stl, int facet_num, int vnot, stl_vertex new_vertex) {
  int first_facet = facet_num;
  int direction = 0;
  int64_t steps_left = fan_walk_states(stl);
  for (;;) {
    if (--steps_left < 0) stl_fail_endless_fan("changing vertices");
    stl_fan_step step = stl_fan_walk_step(vnot, direction);
    direction = step.direction;
    stl->facet_start[facet_num].vertex[step.pivot_vertex] = new_vertex;
    const stl_neighbors &record = stl->neighbors_start[facet_num];
    int next_facet = record.neighbor[step.next_edge];
    if (next_facet == -1) return;
    vnot = record.which_vertex_not[step.next_edge];
    if (next_facet == first_facet) {
      std::printf("Back to the first facet changing vertices: probably a mobius part.\n"
                  "Try using a smaller tolerance or don't do a nearby check\n");
      std::fflush(stdout);
      stl_exit_failure();
    }
    facet_num = next_facet;
  }
}

// a facet's corners at the key's first and second end points
void key_corners(int which_edge, int *at_first, int *at_second) {
  if (which_edge < 3) {
    *at_first = which_edge;
    *at_second = (which_edge + 1) % 3;
  } else {
    *at_first = (which_edge + 1) % 3;
    *at_second = which_edge % 3;
  }
}

void stl_which_vertices_to_change(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b,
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

void stl_match_neighbors_nearby(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
  stl_record_neighbors(stl, edge_a, edge_b);
  int facet1, vertex1 = 0, facet2, vertex2 = 0;
  stl_vertex new_vertex1{}, new_vertex2{};
  stl_which_vertices_to_change(stl, edge_a, edge_b, &facet1, &vertex1, &facet2, &vertex2,
                               &new_vertex1, &new_vertex2);
  if (facet1 != -1) {
    stl_change_vertices(stl, facet1, fan_start_vnot(edge_b->which_edge, vertex1), new_vertex1);
  }
  if (facet2 != -1) {
    stl_change_vertices(stl, facet2, fan_start_vnot(edge_b->which_edge, vertex2), new_vertex2);
  }
  stl->stats.edges_fixed += 2;
}

// cut facet from its neighbour across edge k
void detach_neighbor(stl_file *stl, int facet, int k) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  int n = record.neighbor[k];
  if (n == -1) return;
  stl_update_connects_remove_1(stl, n);
  stl->neighbors_start[n].neighbor[(record.which_vertex_not[k] + 1) % 3] = -1;
}

void stl_remove_degenerate(stl_file *stl, int facet) {
  const stl_facet &f = stl->facet_start[facet];
  bool same01 = same_vertex(f.vertex[0], f.vertex[1]);
  bool same12 = same_vertex(f.vertex[1], f.vertex[2]);
  if (same01 && same12) {
    std::printf("removing a facet in stl_remove_degenerate\n");
    for (int k = 0; k < 3; k++) detach_neighbor(stl, facet, k);
    stl_remove_facet(stl, facet);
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
    // joining the two sides would make that facet its own neighbour
    std::printf("in stl_remove_degenerate: facet %d would become its own neighbor\n"
                "Try using a smaller tolerance or don't do a nearby check\n", neighbor1);
    std::fflush(stdout);
    stl_exit_failure();
  }

  if (neighbor1 == -1 && neighbor2 != -1) stl_update_connects_remove_1(stl, neighbor2);
  if (neighbor2 == -1 && neighbor1 != -1) stl_update_connects_remove_1(stl, neighbor1);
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
  stl_remove_facet(stl, facet);
}

void stl_add_facet(stl_file *stl, const stl_facet *new_facet) {
  stl->stats.facets_added++;
  if (stl->stats.number_of_facets >= stl->stats.facets_malloced) {
    int old_capacity = stl->stats.facets_malloced;
    int capacity = old_capacity + kFacetGrowth;
    stl->facet_start = stl_realloc_or_fail(stl->facet_start, capacity, "stl_add_facet");
    stl->neighbors_start = stl_realloc_or_fail(stl->neighbors_start, capacity, "stl_add_facet");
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

// offers edge j (corners j and j + 1) of facet to the table with its exact key
void insert_exact_edge(stl_file *stl, int facet_number, const stl_facet &facet, int j) {
  stl_hash_edge edge;
  edge.facet_number = facet_number;
  edge.which_edge = j;
  edge.next = nullptr;
  stl_load_edge_exact(stl, &edge, &facet.vertex[j], &facet.vertex[(j + 1) % 3]);
  insert_hash_edge(stl, edge, stl_match_neighbors_exact);
}

// walks from the open edge j of facet i about one of its end points to the next
// open edge of that fan, and returns the far end of that edge
stl_vertex far_end_of_next_open_edge(stl_file *stl, int i, int j, int direction) {
  int facet_num = i;
  int vnot = (j + 2) % 3;
  int64_t steps_left = fan_walk_states(stl);
  for (;;) {
    if (--steps_left < 0) stl_fail_endless_fan("filling holes");
    stl_fan_step step = stl_fan_walk_step(vnot, direction);
    direction = step.direction;
    const stl_neighbors &record = stl->neighbors_start[facet_num];
    int next_facet = record.neighbor[step.next_edge];
    if (next_facet == -1) break;
    vnot = record.which_vertex_not[step.next_edge];
    if (next_facet == i) {
      std::printf("Back to the first facet filling holes: probably a mobius part.\n"
                  "Try using a smaller tolerance or don't do a nearby check\n");
      std::fflush(stdout);
      stl_exit_failure();
    }
    facet_num = next_facet;
  }
  return stl->facet_start[facet_num].vertex[vnot % 3];
}

} // namespace

void stl_check_facets_exact(stl_file *stl) {
  stl->stats.connected_edges = 0;
  stl->stats.connected_facets_1_edge = 0;
  stl->stats.connected_facets_2_edge = 0;
  stl->stats.connected_facets_3_edge = 0;
  stl_initialize_facet_check_exact(stl);
  int i = 0;
  while (i < stl->stats.number_of_facets) {
    const stl_facet facet = stl->facet_start[i];
    if (is_degenerate(facet)) {
      // the last facet moves into slot i and is examined next
      stl->stats.degenerate_facets++;
      stl_remove_facet(stl, i);
      continue;
    }
    for (int j = 0; j < 3; j++) insert_exact_edge(stl, i, facet, j);
    i++;
  }
  stl_free_edges(stl);
}

void stl_check_facets_nearby(stl_file *stl, float tolerance) {
  const stl_stats &s = stl->stats;
  if (s.connected_facets_1_edge == s.number_of_facets &&
      s.connected_facets_2_edge == s.number_of_facets &&
      s.connected_facets_3_edge == s.number_of_facets) {
    return;
  }
  stl_initialize_facet_check_nearby(stl);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      if (stl->neighbors_start[i].neighbor[j] != -1) continue;
      stl_hash_edge edge;
      edge.facet_number = i;
      edge.which_edge = j;
      edge.next = nullptr;
      if (stl_load_edge_nearby(stl, &edge, &facet.vertex[j], &facet.vertex[(j + 1) % 3],
                               tolerance)) {
        insert_hash_edge(stl, edge, stl_match_neighbors_nearby);
      }
    }
  }
  stl_free_edges(stl);
}

void stl_remove_unconnected_facets(stl_file *stl) {
  int i = 0;
  while (i < stl->stats.number_of_facets) {
    if (is_degenerate(stl->facet_start[i])) {
      stl_remove_degenerate(stl, i);
    } else {
      i++;
    }
  }
  if (stl->stats.connected_facets_1_edge >= stl->stats.number_of_facets) return;
  i = 0;
  while (i < stl->stats.number_of_facets) {
    if (count_open_edges(stl->neighbors_start[i]) == 3) {
      stl_remove_facet(stl, i);
    } else {
      i++;
    }
  }
}

void stl_fill_holes(stl_file *stl) {
  stl_initialize_facet_check_nearby(stl);
  if (stl->stats.number_of_facets == 0) {
    stl_free_edges(stl);
    return;
  }
  // open edges that now coincide exactly pair up; the rest wait in the table
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      if (stl->neighbors_start[i].neighbor[j] == -1) insert_exact_edge(stl, i, facet, j);
    }
  }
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
      stl_add_facet(stl, &new_facet);
      int added = stl->stats.number_of_facets - 1;
      for (int k = 0; k < 3; k++) insert_exact_edge(stl, added, new_facet, k);
    }
  }
  stl_free_edges(stl);
}

#ifdef TAVREL_FUZZ
void stl_release_edge_table(stl_file *stl) {
  if (stl->tail != nullptr) stl_free_edges(stl);
}
#endif
