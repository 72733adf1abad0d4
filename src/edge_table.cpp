// The edge table's life, the connection counters and facet removal.
#include "edge_table.h"

#include <cstdio>
#include <vector>

#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int64_t kMostChains = 1 << 30;  // bucket arrays stay well inside an int's range
constexpr int64_t kCountGrain = 1 << 14;  // records a task counts

bool is_prime(int64_t n) {
  if (n < 2) return false;
  for (int64_t d = 2; d * d <= n; d++) {
    if (n % d == 0) return false;
  }
  return true;
}

// chains for a pass that may offer this many edges: the first prime above one and a half
// times that, and never fewer than kHashBuckets, so chains stay short at any mesh size
int chains_for(int64_t edges, edge_pairing pairing) {
  if (pairing == edge_pairing::fixed) return kHashBuckets;
  int64_t wanted = edges + edges / 2;
  if (wanted <= kHashBuckets) return kHashBuckets;
  if (wanted > kMostChains) wanted = kMostChains;
  int64_t chains = wanted + 1;
  while (!is_prime(chains)) chains++;
  return static_cast<int>(chains);
}

}  // namespace

void create_edge_table(stl_file *stl, const char *what, int64_t edges, edge_pairing pairing) {
  stl->stats.malloced = 0;
  stl->stats.freed = 0;
  stl->stats.collisions = 0;
  stl->M = chains_for(edges, pairing);
  owned_array<stl_hash_edge *> heads = allocate_array<stl_hash_edge *>(stl->M, what);
  edge_table *table = calloc_or_fail<edge_table>(1, what);
  stl->heads = heads.release();
  table->free_list = nullptr;
  table->chunks = nullptr;
  table->chunk_used = kChunkRecords;
  stl->tail = &table->tail;
  stl->tail->next = stl->tail;
  for (int i = 0; i < stl->M; i++) stl->heads[i] = stl->tail;
}

void free_edges(stl_file *stl) {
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

void release_edge_table(stl_file *stl) {
  if (stl->tail != nullptr) free_edges(stl);
}

void count_connection_levels(stl_file *stl) {
  // counted in pieces; whole numbers add up the same in any order
  struct levels {
    int exactly[4];
  };
  const int64_t facets = stl->stats.number_of_facets;
  std::vector<levels> pieces(static_cast<size_t>(piece_count(facets, kCountGrain)), levels{});
  for_each_piece(facets, kCountGrain, [&](piece p, int64_t k, int) {
    for (int64_t i = p.begin; i < p.end; i++) {
      pieces[k].exactly[3 - count_open_edges(stl->neighbors_start[i])]++;
    }
  });
  int exactly[4] = {0, 0, 0, 0};
  for (const levels &l : pieces) {
    for (int k = 0; k < 4; k++) exactly[k] += l.exactly[k];
  }
  stl->stats.connected_facets_3_edge = exactly[3];
  stl->stats.connected_facets_2_edge = exactly[3] + exactly[2];
  stl->stats.connected_facets_1_edge = exactly[3] + exactly[2] + exactly[1];
}

int64_t open_edge_count(const stl_file *stl) {
  int64_t open = 0;
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    open += count_open_edges(stl->neighbors_start[i]);
  }
  return open;
}

void update_connects_remove_1(stl_file *stl, int facet_num) {
  switch (count_open_edges(stl->neighbors_start[facet_num])) {
    case 0: stl->stats.connected_facets_3_edge--; break;
    case 1: stl->stats.connected_facets_2_edge--; break;
    case 2: stl->stats.connected_facets_1_edge--; break;
    default: break;
  }
}

void remove_facet(stl_file *stl, int facet_number) {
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
      fail_reporting("in stl_remove_facet: neighbor = %d numfacets = %d this is wrong\n", back,
                     stl->stats.number_of_facets);
    }
    back = facet_number;
  }
}

}  // namespace tavrel
