// Connectivity and repair: the edge table, exact and nearby checks, facet removal and hole filling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"
#include "stl.h"

namespace {

stl_edge_pairing edge_pairing = stl_edge_pairing::standard;

constexpr int kHashBuckets = 81397;       // the fewest chains of any table
constexpr int64_t kMostChains = 1 << 30;  // bucket arrays stay well inside an int's range
constexpr int kChunkRecords = 4096;
// the exact check's table holds as many waiting edges as the smallest table holds well, and
// chains that take more steps than this per offered edge count as grown long
constexpr int64_t kWaitingEdges = kHashBuckets * 2 / 3;
constexpr int64_t kChainStepsPerEdge = 4;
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
  stl_hash_edge *free_list;  // released records, reused within the pass
  edge_chunk *chunks;        // newest chunk first
  int chunk_used;            // records handed out from the newest chunk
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

bool is_prime(int64_t n) {
  if (n < 2) return false;
  for (int64_t d = 2; d * d <= n; d++) {
    if (n % d == 0) return false;
  }
  return true;
}

// chains for a pass that may offer this many edges: the first prime above one and a half
// times that, and never fewer than kHashBuckets, so chains stay short at any mesh size
int chains_for(int64_t edges) {
  if (edge_pairing == stl_edge_pairing::fixed) return kHashBuckets;
  int64_t wanted = edges + edges / 2;
  if (wanted <= kHashBuckets) return kHashBuckets;
  if (wanted > kMostChains) wanted = kMostChains;
  int64_t chains = wanted + 1;
  while (!is_prime(chains)) chains++;
  return static_cast<int>(chains);
}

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

uint64_t mix_key(const unsigned key[6]) {
  auto pair = [key](int k) { return key[k] | static_cast<uint64_t>(key[k + 1]) << 32; };
  return mix_words(pair(0), pair(2), pair(4));
}

// number of edges without a neighbour
int64_t open_edge_count(const stl_file *stl) {
  int64_t open = 0;
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    open += count_open_edges(stl->neighbors_start[i]);
  }
  return open;
}

// table creation shared by both initialisers, sized for the edges the pass may offer;
// what names the allocation on failure
void create_edge_table(stl_file *stl, const char *what, int64_t edges) {
  stl->stats.malloced = 0;
  stl->stats.freed = 0;
  stl->stats.collisions = 0;
  stl->M = chains_for(edges);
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

// larger tables spread the mixed key over all their chains
int mixed_chain(int M, const unsigned key[6]) {
  uint64_t high = mix_key(key) >> 32;
  return static_cast<int>((high * static_cast<uint64_t>(M)) >> 32);
}

// the smallest table keeps the division hash, so small passes take the same chain steps as
// ever
inline int stl_get_hash_for_edge(int M, const stl_hash_edge *edge) {
  if (M != kHashBuckets) return mixed_chain(M, edge->key);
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

// the facet counters of records that only gained connections since they were reset: every
// facet has counted once at each level up to its own, whatever the order of its pairs
void count_connection_levels(stl_file *stl) {
  int exactly[4] = {0, 0, 0, 0};
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    exactly[3 - count_open_edges(stl->neighbors_start[i])]++;
  }
  stl->stats.connected_facets_3_edge = exactly[3];
  stl->stats.connected_facets_2_edge = exactly[3] + exactly[2];
  stl->stats.connected_facets_1_edge = exactly[3] + exactly[2] + exactly[1];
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

void reset_neighbors(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    for (int &n : stl->neighbors_start[i].neighbor) n = -1;
  }
}

// the edges the exact check's table is sized for: all its edges, or, in a standard pass,
// only as many as may wait in it before the pass turns to grouping
int64_t exact_table_edges(const stl_file *stl) {
  int64_t edges = 3 * int64_t{stl->stats.number_of_facets};
  if (edge_pairing == stl_edge_pairing::tables) return edges;
  return std::min(edges, kWaitingEdges);
}

// whether the exact check hands the rest of its pass over from the table to grouping, after
// facets_done facets: once more edges wait than the table holds well, or its chains grow long
bool exact_table_overflows(const stl_file *stl, int facets_done) {
  switch (edge_pairing) {
    case stl_edge_pairing::fixed:
    case stl_edge_pairing::tables: return false;
    case stl_edge_pairing::grouped:
    case stl_edge_pairing::regathered: return true;
    case stl_edge_pairing::standard: break;
  }
  const stl_stats &s = stl->stats;
  return s.malloced - s.freed > kWaitingEdges ||
         s.collisions > kChainStepsPerEdge * 3 * int64_t{facets_done} + kHashBuckets;
}

void stl_initialize_facet_check_exact(stl_file *stl) {
  reset_neighbors(stl);
  create_edge_table(stl, "stl_initialize_facet_check_exact", exact_table_edges(stl));
}

// edges: how many edges the pass may offer, which sizes the table
void stl_initialize_facet_check_nearby(stl_file *stl, int64_t edges) {
  create_edge_table(stl, "stl_initialize_facet_check_nearby", edges);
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

void stl_load_edge_exact(stl_file *stl, stl_hash_edge *edge, const stl_vertex *a,
                         const stl_vertex *b) {
  float max_diff = build_exact_key(edge->key, &edge->which_edge, *a, *b);
  if (max_diff < stl->stats.shortest_edge) stl->stats.shortest_edge = max_diff;
}

// ---- the exact check without the table. While few edges wait, the table pairs them within
// the cache; once they outgrow it (facets in random order) or its chains grow long, the rest of
// the pass finds the same pairs with sequential sweeps over the facets and work on partitions
// of the edges small enough for the cache.

// an edge as the exact check offers it, its six key words packed two to a word
struct exact_edge {
  uint64_t key[3];
  int facet_number;
  int which_edge;
};

constexpr int64_t kPartitionEdges = 8192;  // a partition and its slots stay in the cache
constexpr int kPartitionBits = 16;         // partition numbers fit 16 bits
constexpr int kRounds = 4;                 // a quarter of the edges at a time: 24 bytes a facet
constexpr int kBlockBits = 14;             // neighbour entries are written 2^14 facets at a time

// one neighbour entry to write, packed: the neighbour (high half), then the facet's offset in
// its block, the edge and its which_vertex_not value
using exact_link = uint64_t;

struct link_blocks {
  exact_link *links;
  int64_t *fill;  // next free link of each block
};

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using owned_array = std::unique_ptr<T[], free_deleter>;

template <typename T>
owned_array<T> allocate_array(int64_t count) {
  return owned_array<T>(
      stl_calloc_or_fail<T>(static_cast<size_t>(count), "stl_initialize_facet_check_exact"));
}

int partition_bits(int64_t edges) {
  int bits = 1;
  while (bits < kPartitionBits && (edges >> bits) > kPartitionEdges) bits++;
  return bits;
}

// power of two at least twice the edges, so probes stay short
int64_t slot_capacity(int64_t edges) {
  int64_t capacity = 16;
  while (capacity < 2 * edges) capacity *= 2;
  return capacity;
}

uint64_t pack_words(unsigned low, unsigned high) { return low | static_cast<uint64_t>(high) << 32; }

// whether a goes first in the exact key of the edge from a to b, decided as
// stl_load_edge_exact decides it but without branches, which facets in random order would
// defeat; max_diff is the extent up to the sign of a zero or NaN, which changes no comparison
inline bool exact_start_first(const stl_vertex &a, const stl_vertex &b, float *max_diff) {
  float diff_x = std::fabs(a.x - b.x), diff_y = std::fabs(a.y - b.y), diff_z = std::fabs(a.z - b.z);
  float m = diff_x > diff_y ? diff_x : diff_y;
  m = diff_z > m ? diff_z : m;
  *max_diff = m;
  bool on_x = diff_x == m;
  bool on_y = !on_x & (diff_y == m);
  bool on_z = !on_x & !on_y;
  return (on_x & (a.x > b.x)) | (on_y & (a.y > b.y)) | (on_z & (a.z > b.z));
}

inline exact_edge make_exact_edge(const stl_vertex &a, const stl_vertex &b, int facet_number, int j,
                                  float *max_diff) {
  uint64_t a_first = exact_start_first(a, b, max_diff);
  uint64_t take_a = 0 - a_first;
  unsigned ax = float_bits(a.x), ay = float_bits(a.y), az = float_bits(a.z);
  unsigned bx = float_bits(b.x), by = float_bits(b.y), bz = float_bits(b.z);
  exact_edge edge;
  edge.key[0] = (pack_words(ax, ay) & take_a) | (pack_words(bx, by) & ~take_a);
  edge.key[1] = (pack_words(az, bx) & take_a) | (pack_words(bz, ax) & ~take_a);
  edge.key[2] = (pack_words(by, bz) & take_a) | (pack_words(ay, az) & ~take_a);
  edge.facet_number = facet_number;
  edge.which_edge = a_first ? j : j + 3;
  return edge;
}

inline exact_edge exact_edge_of(const stl_facet &facet, int facet_number, int j, float *max_diff) {
  return make_exact_edge(facet.vertex[j], facet.vertex[(j + 1) % 3], facet_number, j, max_diff);
}

exact_edge exact_edge_from(const stl_hash_edge &record) {
  exact_edge edge;
  for (int k = 0; k < 3; k++) edge.key[k] = pack_words(record.key[2 * k], record.key[2 * k + 1]);
  edge.facet_number = record.facet_number;
  edge.which_edge = record.which_edge;
  return edge;
}

// a corner's bits mixed into 64 bits
inline uint64_t mix_vertex(unsigned x, unsigned y, unsigned z) {
  uint64_t h = (pack_words(x, y) ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 31) ^ z) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

inline uint64_t mix_vertex(const stl_vertex &v) {
  return mix_vertex(float_bits(v.x), float_bits(v.y), float_bits(v.z));
}

// an edge's group hash: the sum of its end points' mixes, so it is found without the key order
inline uint64_t mix_edge(const exact_edge &edge) {
  const uint64_t *k = edge.key;
  return mix_vertex(static_cast<unsigned>(k[0]), static_cast<unsigned>(k[0] >> 32),
                    static_cast<unsigned>(k[1])) +
         mix_vertex(static_cast<unsigned>(k[1] >> 32), static_cast<unsigned>(k[2]),
                    static_cast<unsigned>(k[2] >> 32));
}

inline bool same_key(const exact_edge &a, const exact_edge &b) {
  return ((a.key[0] ^ b.key[0]) | (a.key[1] ^ b.key[1]) | (a.key[2] ^ b.key[2])) == 0;
}

// the edges still waiting in the table; the table is released. No two of them have equal
// keys (the later one would have paired), so their order does not matter.
owned_array<exact_edge> take_waiting_edges(stl_file *stl, int64_t *count) {
  int64_t waiting = stl->stats.malloced - stl->stats.freed;
  owned_array<exact_edge> edges = allocate_array<exact_edge>(waiting);
  int64_t k = 0;
  for (int i = 0; i < stl->M; i++) {
    for (const stl_hash_edge *r = stl->heads[i]; r != stl->tail; r = r->next) {
      edges[k++] = exact_edge_from(*r);
    }
  }
  stl_free_edges(stl);
  *count = k;
  return edges;
}

constexpr int kLineEdges = 4;  // edges staged for a partition before they are written out

// a partition's stretch of the gathered edges: its edges rounded up to whole staged lines,
// so that every stretch starts on a cache line
int64_t stretch_of(int64_t count) { return (count + kLineEdges - 1) & ~int64_t{kLineEdges - 1}; }

// an edge array that starts on a cache line, inside the block held by owner
exact_edge *line_aligned_edges(owned_array<exact_edge> &owner, int64_t count) {
  owner = allocate_array<exact_edge>(count + 2);
  uintptr_t start = reinterpret_cast<uintptr_t>(owner.get());
  return reinterpret_cast<exact_edge *>((start + 63) & ~uintptr_t{63});
}

// kLineEdges edges to a destination on a cache line, without reading those lines first
void stream_edges(exact_edge *to, const exact_edge *from) {
#if defined(__SSE2__)
  const __m128i *source = reinterpret_cast<const __m128i *>(from);
  __m128i *target = reinterpret_cast<__m128i *>(to);
  for (size_t q = 0; q < kLineEdges * sizeof(exact_edge) / sizeof(__m128i); q++)
    _mm_stream_si128(target + q, _mm_load_si128(source + q));
#else
  std::memcpy(to, from, kLineEdges * sizeof(exact_edge));
#endif
}

void finish_streaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// The edges of the partitions of a round on their way to their stretches: each partition's
// next edges wait in a small staging area that stays cached, and go out kLineEdges at a time.
struct partition_writer {
  exact_edge *gathered;  // starts on a cache line
  int64_t *fill;         // where each partition's next edges go
  uint64_t low;          // the round's first partition
  exact_edge *staged;    // kLineEdges edges for each partition of the round, on a cache line
  unsigned char *held;   // how many of them each partition holds

  void put(uint64_t g, const exact_edge &edge) {
    uint64_t k = g - low;
    unsigned held_now = held[k];
    exact_edge *line = staged + k * kLineEdges;
    line[held_now] = edge;
    if (++held_now == kLineEdges) {
      stream_edges(gathered + fill[g], line);
      fill[g] += kLineEdges;
      held_now = 0;
    }
    held[k] = static_cast<unsigned char>(held_now);
  }

  // the edges still staged, written out; the gathered edges can then be read
  void flush(uint64_t high) {
    for (uint64_t k = 0; k < high - low; k++) {
      for (unsigned e = 0; e < held[k]; e++) gathered[fill[low + k]++] = staged[k * kLineEdges + e];
    }
    finish_streaming();
  }
};

constexpr int kStretchFacets = 1024;  // facets whose edges are picked for a round at a time

// the waiting edges of partitions low to high - 1, in the order they went into the table
void gather_waiting(const exact_edge *waiting, int64_t waiting_count, int shift, uint64_t low,
                    uint64_t high, partition_writer &out, int64_t *block_counts) {
  for (int64_t k = 0; k < waiting_count; k++) {
    uint64_t g = mix_edge(waiting[k]) >> shift;
    if (g >= low && g < high) {
      out.put(g, waiting[k]);
      block_counts[waiting[k].facet_number >> kBlockBits]++;
    }
  }
}

// the edges of partitions low to high - 1 among those of facets start to start + stretch - 1,
// tagged from tag on, in offer order: which edges belong to a round is random, so they are
// picked out without branches before they are loaded
void gather_stretch(const stl_file *stl, int start, int stretch, const uint16_t *tag, uint64_t low,
                    uint64_t high, partition_writer &out, int64_t *block_counts) {
  uint32_t picked[3 * kStretchFacets];
  const uint64_t width = high - low;
  int count = 0;
  for (int e = 0; e < 3 * stretch; e++) {
    picked[count] = static_cast<uint32_t>(e);
    count += (tag[e] - low) < width;
  }
  for (int p = 0; p < count; p++) {
    const int e = static_cast<int>(picked[p]);
    const int i = start + e / 3;
    float max_diff;
    out.put(tag[e], exact_edge_of(stl->facet_start[i], i, e % 3, &max_diff));
    block_counts[i >> kBlockBits]++;
  }
}

// the edges of partitions low to high - 1 in offer order, each partition from its fill: first
// those that waited in the table, then the edges of facets first to the last
void gather_round(const stl_file *stl, const exact_edge *waiting, int64_t waiting_count, int first,
                  int shift, const uint16_t *tags, uint64_t high, partition_writer &out,
                  int64_t *block_counts) {
  const uint64_t low = out.low;
  std::memset(out.held, 0, static_cast<size_t>(high - low));
  gather_waiting(waiting, waiting_count, shift, low, high, out, block_counts);
  const int facet_count = stl->stats.number_of_facets;
  for (int start = first; start < facet_count; start += kStretchFacets) {
    const int stretch = std::min(facet_count - start, kStretchFacets);
    gather_stretch(stl, start, stretch, tags + 3 * int64_t{start - first}, low, high, out,
                   block_counts);
  }
  out.flush(high);
}

// The first round, gathered as the sweep goes: the edges of partitions 0 to high - 1, each
// partition into a stretch of capacity edges from g * capacity, for as long as none outgrows
// its stretch. The stretches are sized well above the partitions' expected sizes, so only
// edges crowded onto few keys make one overflow; the round is then gathered again after the
// sweep.
struct first_round_gathering {
  partition_writer &out;
  uint64_t high;
  int64_t capacity;
  int64_t *block_counts;
  bool overflowed;
};

// tags the edges of a facet that is not degenerate with their partitions and counts them,
// lowering shortest_edge by each as loading it would
void tag_facet(stl_file *stl, const stl_facet &facet, int shift, int64_t *counts, uint16_t *tag,
               first_round_gathering &round) {
  const uint64_t corner[3] = {mix_vertex(facet.vertex[0]), mix_vertex(facet.vertex[1]),
                              mix_vertex(facet.vertex[2])};
  for (int j = 0; j < 3; j++) {
    const stl_vertex &a = facet.vertex[j], &b = facet.vertex[(j + 1) % 3];
    float max_diff;
    exact_start_first(a, b, &max_diff);
    if (max_diff < stl->stats.shortest_edge) {
      // the extent exactly as loaded, zero's sign and all
      stl->stats.shortest_edge = measure_edge(a, b).max_diff;
    }
    uint64_t g = (corner[j] + corner[(j + 1) % 3]) >> shift;
    counts[g]++;
    round.overflowed |= (g < round.high) & (counts[g] > round.capacity);
    tag[j] = static_cast<uint16_t>(g);
  }
}

// removes the degenerate facets from first on and tags every edge with its partition, visiting
// the facets and loading their edges as the table pass does, so that the same facets end at
// the same indexes and shortest_edge is lowered by the same edges in the same order; the first
// round is gathered a stretch of facets behind
void sweep_and_tag(stl_file *stl, int first, int shift, int64_t *counts, uint16_t *tags,
                   first_round_gathering &round) {
  int i = first;
  while (i < stl->stats.number_of_facets) {
    const int start = i;
    while (i < stl->stats.number_of_facets && i - start < kStretchFacets) {
      const stl_facet facet = stl->facet_start[i];
      if (is_degenerate(facet)) {
        stl->stats.degenerate_facets++;
        stl_remove_facet(stl, i);
        continue;
      }
      tag_facet(stl, facet, shift, counts, tags + 3 * int64_t{i - first}, round);
      i++;
    }
    // the stretch's facets are final: removals only move facets from the end into the slot
    // being visited
    if (!round.overflowed) {
      gather_stretch(stl, start, i - start, tags + 3 * int64_t{start - first}, 0, round.high,
                     round.out, round.block_counts);
    }
  }
}

// the entry for edge's side of a pair with other, as the table's pair recording writes it
inline void add_link(link_blocks &blocks, const exact_edge &edge, const exact_edge &other) {
  int backwards = ((edge.which_edge < 3) == (other.which_edge < 3)) ? 3 : 0;
  uint64_t offset = static_cast<uint64_t>(edge.facet_number) & ((uint64_t{1} << kBlockBits) - 1);
  uint64_t value = static_cast<uint64_t>(other.facet_number) << 32 | offset << 5 |
                   static_cast<uint64_t>(edge.which_edge % 3) << 3 |
                   static_cast<uint64_t>((other.which_edge + 2) % 3 + backwards);
  blocks.links[blocks.fill[edge.facet_number >> kBlockBits]++] = value;
}

// writes the entries of block k, links first to last - 1
void apply_links(stl_file *stl, int64_t k, const exact_link *links, int64_t first, int64_t last) {
  stl_neighbors *block = stl->neighbors_start + (k << kBlockBits);
  for (int64_t e = first; e < last; e++) {
    exact_link link = links[e];
    stl_neighbors &record = block[(link >> 5) & ((uint64_t{1} << kBlockBits) - 1)];
    int edge = static_cast<int>((link >> 3) & 3);
    record.neighbor[edge] = static_cast<int>(link >> 32);
    record.which_vertex_not[edge] = static_cast<signed char>(link & 7);
  }
}

// pairs the edges of one partition, held in offer order, as the table does: each edge takes
// the waiting edge of its key, or else waits. One slot per key holds the index (plus one,
// shifted up a bit) of its latest edge and, in the low bit, whether that edge waits. The
// three keys of a facet without equal corners all differ, so at most one edge of a key waits
// at a time, and it is always one of another facet. Returns the number of edges that waited.
int64_t pair_partition(const exact_edge *edges, int64_t count, uint64_t *slots,
                       link_blocks &blocks) {
  int64_t capacity = slot_capacity(count);
  std::memset(slots, 0, static_cast<size_t>(capacity) * sizeof *slots);
  uint64_t mask = static_cast<uint64_t>(capacity) - 1;
  int64_t waited = 0;
  // the slots of the next edges are fetched while this one is paired
  constexpr int64_t kAhead = 8;
  uint64_t next_slots[kAhead];
  for (int64_t t = 0; t < kAhead && t < count; t++) {
    next_slots[t] = mix_edge(edges[t]) & mask;
    __builtin_prefetch(&slots[next_slots[t]]);
  }
  for (int64_t t = 0; t < count; t++) {
    const exact_edge &edge = edges[t];
    uint64_t s = next_slots[t % kAhead];
    if (t + kAhead < count) {
      uint64_t ahead = mix_edge(edges[t + kAhead]) & mask;
      next_slots[t % kAhead] = ahead;
      __builtin_prefetch(&slots[ahead]);
    }
    while (slots[s] != 0 && !same_key(edges[(slots[s] >> 1) - 1], edge)) s = (s + 1) & mask;
    uint64_t latest = static_cast<uint64_t>(t + 1) << 1;
    if ((slots[s] & 1) != 0) {
      const exact_edge &other = edges[(slots[s] >> 1) - 1];
      add_link(blocks, edge, other);
      add_link(blocks, other, edge);
      slots[s] = latest;
    } else {
      slots[s] = latest | 1;
      waited++;
    }
  }
  return waited;
}

// first partition of each of rounds rounds over partitions low to high - 1, so that they
// share the edges about equally
void split_rounds(const int64_t *counts, int64_t low, int64_t high, int rounds, int64_t *bounds) {
  int64_t edges = 0;
  for (int64_t g = low; g < high; g++) edges += counts[g];
  int64_t cumulative = 0;
  int round = 1;
  bounds[0] = low;
  for (int64_t g = low; g < high; g++) {
    cumulative += counts[g];
    while (round < rounds && cumulative * rounds >= edges * round) bounds[round++] = g + 1;
  }
  while (round <= rounds) bounds[round++] = high;
}

// where each partition of the round low to high - 1 begins in the gathered edges, packed in
// order; returns the edges the round's stretches take
int64_t place_partitions(const int64_t *counts, uint64_t low, uint64_t high, int64_t *fill,
                         int64_t *stretch_start) {
  int64_t offset = 0;
  for (uint64_t g = low; g < high; g++) {
    fill[g] = stretch_start[g] = offset;
    offset += stretch_of(counts[g]);
  }
  return offset;
}

// pairs the gathered partitions low to high - 1, each at its stretch, and writes the entries
// of every block of facets, whose edges the block counts count; returns the edges that waited
int64_t pair_round(stl_file *stl, const exact_edge *gathered, const int64_t *counts,
                   const int64_t *stretch_start, uint64_t low, uint64_t high, uint64_t *slots,
                   exact_link *links, const int64_t *block_counts, int64_t *block_fill,
                   int64_t blocks) {
  int64_t offset = 0;
  for (int64_t k = 0; k < blocks; k++) {
    block_fill[k] = offset;
    offset += block_counts[k];
  }
  link_blocks sink{links, block_fill};
  int64_t waited = 0;
  for (uint64_t g = low; g < high; g++) {
    waited += pair_partition(gathered + stretch_start[g], counts[g], slots, sink);
  }
  // block by block, the entries land in a stretch of the neighbour array that stays cached
  int64_t start = 0;
  for (int64_t k = 0; k < blocks; k++) {
    apply_links(stl, k, links, start, block_fill[k]);
    stl->stats.connected_edges += static_cast<int>(block_fill[k] - start);
    start += block_counts[k];
  }
  return waited;
}

// the rest of the exact check from facet first on, without the table: the edges waiting in it
// and those of the facets left, gathered into partitions by their mixed keys a round of
// partitions at a time and paired partition by partition; the facet counters are then
// recounted from the records
void finish_exact_by_groups(stl_file *stl, int first) {
  int64_t waiting_count = 0;
  owned_array<exact_edge> waiting = take_waiting_edges(stl, &waiting_count);
  const int64_t facets_left = stl->stats.number_of_facets - first;
  const int64_t offered = waiting_count + 3 * facets_left;
  const int bits = partition_bits(offered);
  const int shift = 64 - bits;
  const int64_t partitions = int64_t{1} << bits;
  owned_array<int64_t> counts = allocate_array<int64_t>(partitions);
  owned_array<uint16_t> tags = allocate_array<uint16_t>(3 * facets_left);
  owned_array<int64_t> fill = allocate_array<int64_t>(partitions);
  owned_array<int64_t> stretch_start = allocate_array<int64_t>(partitions);
  const int64_t blocks = (int64_t{stl->stats.number_of_facets} >> kBlockBits) + 1;
  owned_array<int64_t> block_counts = allocate_array<int64_t>(blocks);
  owned_array<int64_t> block_fill = allocate_array<int64_t>(blocks);
  owned_array<exact_edge> staged_block, gathered_block;
  owned_array<unsigned char> held = allocate_array<unsigned char>(partitions);
  exact_edge *staged = line_aligned_edges(staged_block, partitions * kLineEdges);

  // The first round is a share of the partitions fixed before their sizes are known, each
  // given room for its expected size and many times the spread of that size.
  int64_t bounds[kRounds + 1];
  bounds[0] = 0;
  bounds[1] = std::max<int64_t>(1, partitions / kRounds);
  const double expected = static_cast<double>(offered) / static_cast<double>(partitions);
  const int64_t capacity =
      stretch_of(static_cast<int64_t>(expected + 6 * std::sqrt(expected)) + 32);
  int64_t gathered_size = bounds[1] * capacity;
  exact_edge *gathered = line_aligned_edges(gathered_block, gathered_size);
  partition_writer out{gathered, fill.get(), 0, staged, held.get()};
  for (int64_t g = 0; g < bounds[1]; g++) fill[g] = stretch_start[g] = g * capacity;
  first_round_gathering round{out, static_cast<uint64_t>(bounds[1]), capacity, block_counts.get(),
                              false};
  for (int64_t k = 0; k < waiting_count; k++) counts[mix_edge(waiting[k]) >> shift]++;
  for (int64_t g = 0; g < bounds[1]; g++) round.overflowed |= counts[g] > capacity;
  round.overflowed |= edge_pairing == stl_edge_pairing::regathered;
  if (!round.overflowed) {
    gather_waiting(waiting.get(), waiting_count, shift, 0, round.high, out, block_counts.get());
  }
  sweep_and_tag(stl, first, shift, counts.get(), tags.get(), round);
  // the other rounds share the other partitions by their sizes
  split_rounds(counts.get(), bounds[1], partitions, kRounds - 1, bounds + 1);

  int64_t largest_round = 0, largest_partition = 0;
  for (int r = 0; r < kRounds; r++) {
    int64_t size = 0;
    for (int64_t g = bounds[r]; g < bounds[r + 1]; g++) {
      size += counts[g];
      largest_partition = std::max(largest_partition, counts[g]);
    }
    largest_round = std::max(largest_round, size);
  }
  owned_array<uint64_t> slots = allocate_array<uint64_t>(slot_capacity(largest_partition));
  owned_array<exact_link> links = allocate_array<exact_link>(largest_round);
  // the edges that waited in the table were counted when they went in
  int64_t waited = -waiting_count;
  for (int r = 0; r < kRounds; r++) {
    const uint64_t low = static_cast<uint64_t>(bounds[r]);
    const uint64_t high = static_cast<uint64_t>(bounds[r + 1]);
    if (r == 0 && !round.overflowed) {
      out.flush(high);
    } else {
      int64_t size = place_partitions(counts.get(), low, high, fill.get(), stretch_start.get());
      if (size > gathered_size) {
        gathered_size = size;
        gathered = out.gathered = line_aligned_edges(gathered_block, gathered_size);
      }
      std::memset(block_counts.get(), 0, static_cast<size_t>(blocks) * sizeof(int64_t));
      out.low = low;
      gather_round(stl, waiting.get(), waiting_count, first, shift, tags.get(), high, out,
                   block_counts.get());
    }
    waited += pair_round(stl, gathered, counts.get(), stretch_start.get(), low, high, slots.get(),
                         links.get(), block_counts.get(), block_fill.get(), blocks);
  }
  count_connection_levels(stl);
  // every edge that waited is released with the pass
  stl->stats.malloced += static_cast<int>(waited);
  stl->stats.freed = stl->stats.malloced;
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
  std::printf(
      "Endless fan walk %s: the neighbor records loop.\n"
      "Try using a smaller tolerance or don't do a nearby check\n",
      doing);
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
      std::printf(
          "Back to the first facet changing vertices: probably a mobius part.\n"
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
    std::printf(
        "in stl_remove_degenerate: facet %d would become its own neighbor\n"
        "Try using a smaller tolerance or don't do a nearby check\n",
        neighbor1);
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

[[noreturn]] void stl_fail_endless_filling() {
  std::printf(
      "Endless hole filling: the neighbor records loop.\n"
      "Try using a smaller tolerance or don't do a nearby check\n");
  std::fflush(stdout);
  stl_exit_failure();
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
      std::printf(
          "Back to the first facet filling holes: probably a mobius part.\n"
          "Try using a smaller tolerance or don't do a nearby check\n");
      std::fflush(stdout);
      stl_exit_failure();
    }
    facet_num = next_facet;
  }
  return stl->facet_start[facet_num].vertex[vnot % 3];
}

}  // namespace

void stl_set_edge_pairing(stl_edge_pairing mode) { edge_pairing = mode; }

void stl_check_facets_exact(stl_file *stl) {
  stl->stats.connected_edges = 0;
  stl->stats.connected_facets_1_edge = 0;
  stl->stats.connected_facets_2_edge = 0;
  stl->stats.connected_facets_3_edge = 0;
  stl_initialize_facet_check_exact(stl);
  int i = 0;
  while (i < stl->stats.number_of_facets) {
    if (exact_table_overflows(stl, i)) {
      finish_exact_by_groups(stl, i);
      return;
    }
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
  stl_initialize_facet_check_nearby(stl, open_edge_count(stl));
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
  // each open edge may gain a facet of three edges
  int64_t open = open_edge_count(stl);
  stl_initialize_facet_check_nearby(stl, open + 3 * open);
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
      if (--facets_left < 0) stl_fail_endless_filling();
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
