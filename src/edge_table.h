// The edge table: a chained hash table of edge keys that pairs equal keys of two facets into
// neighbour records, with the connection counters and facet removal that keep those records
// true. The table lives in the record only while one pass runs.
#ifndef TAVREL_EDGE_TABLE_H
#define TAVREL_EDGE_TABLE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "facet_geometry.h"
#include "fail.h"
#include "stl.h"

namespace tavrel {

// How a pass pairs edges. Every way gives the same neighbour records, facets and counters
// (stats.collisions aside); tests and the fuzz harness compare them.
enum class edge_pairing {
  standard,    // tables sized from the edges a pass may offer; the exact check turns to grouping
               // its edges once too many wait in its table
  fixed,       // every table has kHashBuckets chains and the division hash; the exact check uses
               // its table
  tables,      // tables sized as standard; the exact check uses its table at any size
  grouped,     // as standard, but the exact check groups its edges at any size
  regathered,  // as grouped, with the first round gathered again after the sweep, as when one
               // of its partitions outgrows the room it was given
};

constexpr int kHashBuckets = 81397;  // the fewest chains of any table
constexpr int kChunkRecords = 4096;  // chain records per allocation

// the exact check's table holds as many waiting edges as the smallest table holds well, and
// chains that take more steps than this per offered edge count as grown long
constexpr int64_t kWaitingEdges = kHashBuckets * 2 / 3;
constexpr int64_t kChainStepsPerEdge = 4;

// whether the standard exact check turns from its table to grouping before the facet that
// follows facets_done facets, with waiting edges in the table and steps taken by its chains
inline bool table_outgrown(int64_t waiting, int64_t steps, int64_t facets_done) {
  return waiting > kWaitingEdges || steps > kChainStepsPerEdge * 3 * facets_done + kHashBuckets;
}

// what a pass does with two edges whose keys are equal: edge_a arrives, edge_b waits
using edge_matcher = void (*)(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b);

// chain records are handed out from chunks, so a pass makes one heap allocation
// per few thousand waiting edges instead of one per edge
struct edge_chunk {
  edge_chunk *next;
  stl_hash_edge records[kChunkRecords];
};

// the sentinel comes first, so stl->tail leads back to the pool of its table
struct edge_table {
  stl_hash_edge tail;
  stl_hash_edge *free_list;  // released records, reused within the pass
  edge_chunk *chunks;        // newest chunk first
  int chunk_used;            // records handed out from the newest chunk
};
static_assert(std::is_standard_layout_v<edge_table>);

// A table for a pass that may offer this many edges, in stl->heads and stl->tail, its pass
// counters reset; what names the allocation in the message of a failure.
void create_edge_table(stl_file *stl, const char *what, int64_t edges, edge_pairing pairing);

// releases the table, counting the edges still waiting as freed
void free_edges(stl_file *stl);

// releases a table that a fatal end left in the record, if any
void release_edge_table(stl_file *stl);

// the six key words of an edge, packed two to a word, mixed into 64 bits
inline uint64_t mix_words(uint64_t w0, uint64_t w1, uint64_t w2) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint64_t word : {w0, w1, w2}) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

inline uint64_t mix_key(const unsigned key[6]) {
  auto pair = [key](int k) { return key[k] | static_cast<uint64_t>(key[k + 1]) << 32; };
  return mix_words(pair(0), pair(2), pair(4));
}

// larger tables spread the mixed key over all their chains
inline int mixed_chain(int M, const unsigned key[6]) {
  uint64_t high = mix_key(key) >> 32;
  return static_cast<int>((high * static_cast<uint64_t>(M)) >> 32);
}

// the smallest table keeps the division hash, so small passes take the same chain steps as
// ever
inline int chain_of(int M, const stl_hash_edge *edge) {
  if (M != kHashBuckets) return mixed_chain(M, edge->key);
  unsigned hash = edge->key[0] / 23 + edge->key[1] / 19 + edge->key[2] / 17 + edge->key[3] / 13 +
                  edge->key[4] / 11 + edge->key[5] / 7;
  return static_cast<int>(hash % static_cast<unsigned>(M));
}

inline edge_table *table_of(stl_file *stl) { return reinterpret_cast<edge_table *>(stl->tail); }

inline stl_hash_edge *allocate_record(stl_file *stl) {
  edge_table *table = table_of(stl);
  if (table->free_list != nullptr) {
    stl_hash_edge *record = table->free_list;
    table->free_list = record->next;
    return record;
  }
  if (table->chunk_used == kChunkRecords) {
    auto *chunk = static_cast<edge_chunk *>(std::malloc(sizeof(edge_chunk)));
    if (chunk == nullptr) fail_system("insert_hash_edge");
    chunk->next = table->chunks;
    table->chunks = chunk;
    table->chunk_used = 0;
  }
  return &table->chunks->records[table->chunk_used++];
}

inline void release_record(stl_file *stl, stl_hash_edge *record) {
  edge_table *table = table_of(stl);
  record->next = table->free_list;
  table->free_list = record;
}

inline stl_hash_edge *new_waiting_record(stl_file *stl, const stl_hash_edge &edge) {
  stl_hash_edge *record = allocate_record(stl);
  std::memcpy(record->key, edge.key, sizeof record->key);
  record->facet_number = edge.facet_number;
  record->which_edge = edge.which_edge;
  record->next = stl->tail;
  stl->stats.malloced++;
  return record;
}

inline int compare_edges(const stl_hash_edge *edge_a, const stl_hash_edge *edge_b) {
  // two edges of one facet never pair
  if (edge_a->facet_number == edge_b->facet_number) return 1;
  return std::memcmp(edge_a->key, edge_b->key, sizeof edge_a->key);
}

// Offers an edge to the table: the waiting edge of the same key, if any, is handed to match
// with it and leaves the table; otherwise the edge waits.
inline void insert_hash_edge(stl_file *stl, stl_hash_edge edge, edge_matcher match_neighbors) {
  int chain_number = chain_of(stl->M, &edge);
  stl_hash_edge *link = stl->heads[chain_number];
  if (link == stl->tail) {
    stl->heads[chain_number] = new_waiting_record(stl, edge);
    return;
  }
  if (compare_edges(&edge, link) == 0) {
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
    if (compare_edges(&edge, record) == 0) {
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

// Records a pair of edges with equal keys in both facets' neighbour records, with the
// backwards flag where both run along the edge the same way, and counts the connections.
inline void record_neighbors(stl_file *stl, stl_hash_edge *edge_a, stl_hash_edge *edge_b) {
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

// the connection counters from the records, after a pass that only added connections to
// records reset before it: every facet has counted once at each level up to its own
void count_connection_levels(stl_file *stl);

// edges of the mesh without a neighbour
int64_t open_edge_count(const stl_file *stl);

// uncounts a facet from the connection level of its record, before it loses a neighbour
void update_connects_remove_1(stl_file *stl, int facet_num);

// Removes a facet, counted in facets_removed and uncounted from the connection counters; the
// last facet moves into its index and its neighbours' records follow it. A neighbour that does
// not name the moved facet back ends the run with "in stl_remove_facet: neighbor = %d numfacets
// = %d this is wrong" on standard output.
void remove_facet(stl_file *stl, int facet_number);

}  // namespace tavrel

#endif  // TAVREL_EDGE_TABLE_H
