// The exact check without the table. While few edges wait, the table pairs them within the
// cache; once they outgrow it (facets in random order) or its chains grow long, the rest of the
// pass finds the same pairs with sequential sweeps over the facets and work on partitions of
// the edges small enough for the cache.
#include "exact_groups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "edge_table.h"
#include "exact_edges.h"
#include "facet_geometry.h"
#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int kRounds = 4;      // a quarter of the edges at a time: 24 bytes a facet
constexpr int kBlockBits = 14;  // neighbour entries are written 2^14 facets at a time

// one neighbour entry to write, packed: the neighbour (high half), then the facet's offset in
// its block, the edge and its which_vertex_not value
using exact_link = uint64_t;

struct link_blocks {
  exact_link *links;
  int64_t *fill;  // next free link of each block
};

exact_edge exact_edge_from(const stl_hash_edge &record) {
  exact_edge edge;
  for (int k = 0; k < 3; k++) edge.key[k] = pack_words(record.key[2 * k], record.key[2 * k + 1]);
  edge.facet_number = record.facet_number;
  edge.which_edge = record.which_edge;
  return edge;
}

constexpr int kLineEdges = 4;  // edges staged for a partition before they are written out

// a partition's stretch of the gathered edges: its edges rounded up to whole staged lines,
// so that every stretch starts on a cache line
int64_t stretch_of(int64_t count) { return (count + kLineEdges - 1) & ~int64_t{kLineEdges - 1}; }

// an edge array that starts on a cache line, inside the block held by owner
exact_edge *line_aligned_edges(owned_array<exact_edge> &owner, int64_t count) {
  owner = allocate_array<exact_edge>(count + 2, kExactWhat);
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
        remove_facet(stl, i);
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
  uint64_t offset = static_cast<uint64_t>(edge.facet_number) & ((uint64_t{1} << kBlockBits) - 1);
  uint64_t value = static_cast<uint64_t>(other.facet_number) << 32 | offset << 5 |
                   static_cast<uint64_t>(edge.which_edge % 3) << 3 |
                   static_cast<uint64_t>(vertex_not_across(edge, other));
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
    waited += pair_partition(gathered + stretch_start[g], counts[g], slots,
                             [&sink](const exact_edge &edge, const exact_edge &other) {
                               add_link(sink, edge, other);
                             });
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

}  // namespace

owned_array<exact_edge> take_waiting_edges(stl_file *stl, int64_t *count) {
  int64_t waiting = stl->stats.malloced - stl->stats.freed;
  owned_array<exact_edge> edges = allocate_array<exact_edge>(waiting, kExactWhat);
  int64_t k = 0;
  for (int i = 0; i < stl->M; i++) {
    for (const stl_hash_edge *r = stl->heads[i]; r != stl->tail; r = r->next) {
      edges[k++] = exact_edge_from(*r);
    }
  }
  free_edges(stl);
  *count = k;
  return edges;
}

void finish_exact_by_groups(stl_file *stl, int first, bool regather) {
  if (thread_count() > 1) {
    finish_exact_in_parallel(stl, first);
    return;
  }
  int64_t waiting_count = 0;
  owned_array<exact_edge> waiting = take_waiting_edges(stl, &waiting_count);
  const int64_t facets_left = stl->stats.number_of_facets - first;
  const int64_t offered = waiting_count + 3 * facets_left;
  const int bits = partition_bits(offered);
  const int shift = 64 - bits;
  const int64_t partitions = int64_t{1} << bits;
  owned_array<int64_t> counts = allocate_array<int64_t>(partitions, kExactWhat);
  owned_array<uint16_t> tags = allocate_array<uint16_t>(3 * facets_left, kExactWhat);
  owned_array<int64_t> fill = allocate_array<int64_t>(partitions, kExactWhat);
  owned_array<int64_t> stretch_start = allocate_array<int64_t>(partitions, kExactWhat);
  const int64_t blocks = (int64_t{stl->stats.number_of_facets} >> kBlockBits) + 1;
  owned_array<int64_t> block_counts = allocate_array<int64_t>(blocks, kExactWhat);
  owned_array<int64_t> block_fill = allocate_array<int64_t>(blocks, kExactWhat);
  owned_array<exact_edge> staged_block, gathered_block;
  owned_array<unsigned char> held = allocate_array<unsigned char>(partitions, kExactWhat);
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
  round.overflowed |= regather;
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
  owned_array<uint64_t> slots = allocate_array<uint64_t>(slot_capacity(largest_partition), kExactWhat);
  owned_array<exact_link> links = allocate_array<exact_link>(largest_round, kExactWhat);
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

}  // namespace tavrel
