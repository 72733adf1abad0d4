// The exact check's edges as the partitioned engines hold them: the packed key, the mixes that
// place an edge in its partition and slot, and the pairing of one partition in offer order.
#ifndef TAVREL_EXACT_EDGES_H
#define TAVREL_EXACT_EDGES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "facet_geometry.h"
#include "memory.h"
#include "stl.h"

namespace tavrel {

// the operation an allocation failure names
inline const char *const kExactWhat = "stl_initialize_facet_check_exact";

// an edge as the exact check offers it, its six key words packed two to a word
struct exact_edge {
  uint64_t key[3];
  int facet_number;
  int which_edge;
};

constexpr int64_t kPartitionEdges = 8192;  // a partition and its slots stay in the cache
constexpr int kPartitionBits = 16;         // partition numbers fit 16 bits

inline int partition_bits(int64_t edges) {
  int bits = 1;
  while (bits < kPartitionBits && (edges >> bits) > kPartitionEdges) bits++;
  return bits;
}

// power of two at least twice the edges, so probes stay short
inline int64_t slot_capacity(int64_t edges) {
  int64_t capacity = 16;
  while (capacity < 2 * edges) capacity *= 2;
  return capacity;
}

inline uint64_t pack_words(unsigned low, unsigned high) {
  return low | static_cast<uint64_t>(high) << 32;
}

// whether a goes first in the exact key of the edge from a to b, decided as
// load_edge_exact decides it but without branches, which facets in random order would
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

// the which_vertex_not value of edge's side of a pair with other, as the table's pair
// recording writes it
inline int vertex_not_across(const exact_edge &edge, const exact_edge &other) {
  int backwards = ((edge.which_edge < 3) == (other.which_edge < 3)) ? 3 : 0;
  return (other.which_edge + 2) % 3 + backwards;
}

// the edges still waiting in the table, which is released. No two of them have equal keys (the
// later one would have paired), so their order does not matter.
owned_array<exact_edge> take_waiting_edges(stl_file *stl, int64_t *count);

// Pairs the edges of one partition, held in offer order, as the table does: each edge takes
// the waiting edge of its key, or else waits; link(edge, other) is told of both sides of each
// pair. One slot per key holds the index (plus one, shifted up a bit) of its latest edge and,
// in the low bit, whether that edge waits. The three keys of a facet without equal corners all
// differ, so at most one edge of a key waits at a time, and it is always one of another facet.
// slots holds slot_capacity(count) entries. Returns the number of edges that waited.
template <typename Link>
int64_t pair_partition(const exact_edge *edges, int64_t count, uint64_t *slots, Link &&link) {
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
      link(edge, other);
      link(other, edge);
      slots[s] = latest;
    } else {
      slots[s] = latest | 1;
      waited++;
    }
  }
  return waited;
}

}  // namespace tavrel

#endif  // TAVREL_EXACT_EDGES_H
