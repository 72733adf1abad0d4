// The edge census: every facet edge gathered with its two corners into a partition of the
// edges by a symmetric mix of its end points, a round of partitions at a time, and counted
// partition by partition in a table that stays in the cache.
#include "edge_census.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "facet_geometry.h"
#include "memory.h"

namespace tavrel {
namespace {

const char *const kWhat = "stl_edge_census";

// An undirected edge as gathered: its end points whole, the lower 12 bytes first, so that no
// partition looks back at the facets and both directions compare equal in one test. Which way
// the facet edge runs is kept beside it, a bit to an edge.
struct census_edge {
  uint64_t low_xy, high_xy;  // x and y bits as they lie in memory
  uint64_t z;                // the lower end point's z bits, the higher one's above them
};
static_assert(sizeof(census_edge) == 24, "three edges to 72 bytes");

constexpr int64_t kPartitionEdges = 8192;    // a partition and its table stay in the cache
constexpr int kMaxPartitionBits = 20;        // a bound 2^31 edges never reach
constexpr int64_t kOneRoundEdges = 1 << 18;  // up to 6 MiB of gathered edges in one round
// above that, at most a third of the edges at a time (24 bytes a facet), and more rounds for
// meshes so large that a round would stage more than kRoundPartitions partitions
constexpr int kMinRounds = 3;
constexpr int kMaxRounds = 8;
constexpr int64_t kRoundPartitions = 2048;
constexpr int kLineEdges = 8;         // edges a partition writes out at a time: three lines
constexpr int64_t kBlockEdges = 256;  // a partition's edges lie in blocks of this many
constexpr int kBatchFacets = 256;     // facets whose edges are picked for a round at a time
static_assert(kBatchFacets * sizeof(stl_facet) <= 65535, "corner places fit 16 bits");

// T elements from a cache line on, inside the block held by owner
template <typename T>
T *line_aligned(owned_array<unsigned char> &owner, int64_t count) {
  owner = allocate_array<unsigned char>(count * static_cast<int64_t>(sizeof(T)) + 64, kWhat);
  const uintptr_t start = reinterpret_cast<uintptr_t>(owner.get());
  return reinterpret_cast<T *>((start + 63) & ~uintptr_t{63});
}

// a corner's x and y bits in one word and its z bits, read from its 12 bytes; any fixed packing
// serves, as the words are only compared and mixed
inline uint64_t xy_word(const unsigned char *corner) {
  uint64_t w;
  std::memcpy(&w, corner, sizeof w);
  return w;
}

inline uint64_t z_word(const unsigned char *corner) {
  uint32_t w;
  std::memcpy(&w, corner + 8, sizeof w);
  return w;
}

// The mix of an edge: the sums of its two ends' words, so that both directions give the same,
// spread by odd multipliers; its top bits choose the partition, the bits below them the slot.
// Two multiplications an edge keep the sweeps cheap; equal mixes only cost a longer probe, since
// every key is compared whole.
constexpr uint64_t kSpreadXy = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSpreadZ = 0xC2B2AE3D27D4EB4Full;

inline uint64_t mix_sums(uint64_t xy_sum, uint64_t z_sum) {
  return xy_sum * kSpreadXy + z_sum * kSpreadZ;
}

inline uint64_t mix_of(const census_edge &e) {
  return mix_sums(e.low_xy + e.high_xy, (e.z & 0xffffffffu) + (e.z >> 32));
}

// the facet edge from corner a to corner b as gathered, and whether it runs from the higher end
inline census_edge edge_of(const unsigned char *a, const unsigned char *b, unsigned *from_higher) {
  const uint64_t a_xy = xy_word(a), b_xy = xy_word(b), a_z = z_word(a), b_z = z_word(b);
  // without branches: which end is lower is random
  const uint64_t higher_first = (b_xy < a_xy) | ((b_xy == a_xy) & (b_z < a_z));
  const uint64_t swap = 0 - higher_first;
  const uint64_t low_xy = a_xy ^ ((a_xy ^ b_xy) & swap);
  const uint64_t low_z = a_z ^ ((a_z ^ b_z) & swap);
  *from_higher = static_cast<unsigned>(higher_first);
  return {low_xy, a_xy ^ b_xy ^ low_xy, low_z | (a_z ^ b_z ^ low_z) << 32};
}

inline bool same_key(const census_edge &a, const census_edge &b) {
  return ((a.low_xy ^ b.low_xy) | (a.high_xy ^ b.high_xy) | (a.z ^ b.z)) == 0;
}

// The uses of one undirected edge, from its lower end point and from its higher one, each held
// up to 3, which is all the census asks: one use is open, three or more non-manifold, one each
// way (and no other) closed. An edge whose ends are equal always counts from its lower end, so
// it is never closed.
constexpr unsigned kCountBits = 4;
constexpr unsigned kFromLowOne = 1, kFromHighOne = 4;

constexpr unsigned step_from_low(unsigned s) { return (s & 3) == 3 ? s : s + kFromLowOne; }
constexpr unsigned step_from_high(unsigned s) { return (s >> 2) == 3 ? s : s + kFromHighOne; }
constexpr int uses_of(unsigned s) { return static_cast<int>((s & 3) + (s >> 2)); }
constexpr bool is_open(unsigned s) { return uses_of(s) == 1; }
constexpr bool is_nonmanifold(unsigned s) { return uses_of(s) >= 3; }
// an edge the surface is not closed at, from the moment it is seen
constexpr bool is_unpaired(unsigned s) { return s != 0 && s != (kFromLowOne | kFromHighOne); }

// what one more use changes: the next counts and the changes of the three tallies, in one
// word, so that a step is one look-up
struct census_step {
  uint8_t next;
  int8_t open, nonmanifold, unpaired;
};

constexpr census_step make_step(unsigned from, unsigned to) {
  return {static_cast<uint8_t>(to), static_cast<int8_t>(is_open(to) - is_open(from)),
          static_cast<int8_t>(is_nonmanifold(to) - is_nonmanifold(from)),
          static_cast<int8_t>(is_unpaired(to) - is_unpaired(from))};
}

// entry 2 * counts + direction
struct census_steps {
  census_step step[32];
  constexpr census_steps() : step{} {
    for (unsigned s = 0; s < 16; s++) {
      step[2 * s] = make_step(s, step_from_low(s));
      step[2 * s + 1] = make_step(s, step_from_high(s));
    }
  }
};
constexpr census_steps kSteps;

struct census_tally {
  int64_t open = 0, nonmanifold = 0, unpaired = 0;
};

int partition_bits_for(int64_t edges) {
  int bits = 1;
  while (bits < kMaxPartitionBits && (edges >> bits) > kPartitionEdges) bits++;
  return bits;
}

int round_count(int64_t edges, int64_t partitions) {
  if (edges <= kOneRoundEdges) return 1;
  return static_cast<int>(
      std::clamp<int64_t>(partitions / kRoundPartitions, kMinRounds, kMaxRounds));
}

// A partition's staging line holds its next edges 32 bytes apart, each written as its 16 bytes of
// x and y and its 8 of z, and read back in the same pieces: a read of narrower writes still under
// way would wait for them to land.
struct alignas(32) staged_edge {
  uint64_t xy[2];
  uint64_t z;
  uint64_t unused;
};

inline void stage_edge(staged_edge *to, const census_edge &edge) {
#if defined(__SSE2__)
  _mm_store_si128(
      reinterpret_cast<__m128i *>(to->xy),
      _mm_set_epi64x(static_cast<long long>(edge.high_xy), static_cast<long long>(edge.low_xy)));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(&to->z),
                   _mm_set_epi64x(0, static_cast<long long>(edge.z)));
#else
  to->xy[0] = edge.low_xy;
  to->xy[1] = edge.high_xy;
  to->z = edge.z;
#endif
}

inline census_edge unstaged(const staged_edge &from) { return {from.xy[0], from.xy[1], from.z}; }

// kLineEdges staged edges packed to a destination on a cache line, without reading those lines
// first
void stream_line(census_edge *to, const staged_edge *from) {
#if defined(__SSE2__)
  __m128i *target = reinterpret_cast<__m128i *>(to);
  // two edges make three pieces of 16 bytes
  for (int e = 0; e < kLineEdges; e += 2, target += 3) {
    const __m128i even_xy = _mm_load_si128(reinterpret_cast<const __m128i *>(from[e].xy));
    const __m128i even_z = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&from[e].z));
    const __m128i odd_xy = _mm_load_si128(reinterpret_cast<const __m128i *>(from[e + 1].xy));
    const __m128i odd_z = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&from[e + 1].z));
    _mm_stream_si128(target, even_xy);
    _mm_stream_si128(target + 1, _mm_unpacklo_epi64(even_z, odd_xy));
    _mm_stream_si128(target + 2, _mm_unpacklo_epi64(_mm_srli_si128(odd_xy, 8), odd_z));
  }
#else
  for (int e = 0; e < kLineEdges; e++) to[e] = unstaged(from[e]);
#endif
}

void finish_streaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

constexpr int64_t kBlockLines = kBlockEdges / kLineEdges;

// The gathered edges of one round: each partition a chain of blocks taken from one pool in
// the order they fill, with a byte of directions for each line of kLineEdges edges. A round's
// size is known only once gathered, so the pool grows as asked.
struct block_pool {
  owned_array<unsigned char> bytes;
  census_edge *edges = nullptr;     // the blocks, from a cache line on
  owned_array<unsigned char> ways;  // bit e of a line's byte: its edge e runs from the higher end
  owned_array<int64_t> next;        // the block after each in its partition's chain
  int64_t capacity = 0;             // blocks
  int64_t used = 0;

  template <typename T>
  static void resize(owned_array<T> &array, int64_t count) {
    T *grown = realloc_or_fail(array.get(), static_cast<size_t>(count), kWhat);
    (void)array.release();  // the old block is now part of the new one
    array.reset(grown);
  }

  void reserve(int64_t blocks) {
    if (blocks <= capacity) return;
    // a new block rather than a reallocation, which could move the edges off the cache lines
    owned_array<unsigned char> grown;
    census_edge *grown_edges = line_aligned<census_edge>(grown, blocks * kBlockEdges);
    // the lines streamed so far land before they are copied
    finish_streaming();
    if (used > 0) {
      std::memcpy(grown_edges, edges,
                  static_cast<size_t>(used * kBlockEdges) * sizeof(census_edge));
    }
    bytes = std::move(grown);
    edges = grown_edges;
    resize(ways, blocks * kBlockLines);
    resize(next, blocks);
    capacity = blocks;
  }

  int64_t take() {
    if (used == capacity) reserve(capacity + capacity / 2 + 16);
    return used++;
  }
};

// The partitions of a round on their way to their blocks: each partition's next edges wait in a
// small staging area that stays cached, and go out kLineEdges at a time.
struct round_writer {
  block_pool &pool;
  staged_edge *staged;  // kLineEdges edges for each partition of the round, on a cache line
  unsigned char *held;  // how many of them each partition holds
  unsigned char *ways;  // and which way they run
  int64_t *first;       // each partition's first block
  int64_t *last;        // the block it fills
  int64_t *count;       // its edges written out to blocks
  int64_t partitions;

  void start(int64_t round_partitions) {
    partitions = round_partitions;
    std::memset(held, 0, static_cast<size_t>(partitions));
    std::memset(ways, 0, static_cast<size_t>(partitions));
    std::memset(count, 0, static_cast<size_t>(partitions) * sizeof(int64_t));
    pool.used = 0;
  }

  // the line of partition k's next edges, which its count, a multiple of kLineEdges, says; the
  // line's edges go to the returned place and its directions to line_ways
  census_edge *room(int64_t k, unsigned char **line_ways) {
    if (count[k] % kBlockEdges == 0) {
      const int64_t block = pool.take();
      if (count[k] == 0) {
        first[k] = block;
      } else {
        pool.next[last[k]] = block;
      }
      last[k] = block;
    }
    const int64_t at = last[k] * kBlockEdges + count[k] % kBlockEdges;
    *line_ways = pool.ways.get() + at / kLineEdges;
    return pool.edges + at;
  }

  void put(int64_t k, const census_edge &edge, unsigned from_higher) {
    unsigned held_now = held[k];
    staged_edge *line = staged + k * kLineEdges;
    stage_edge(line + held_now, edge);
    ways[k] = static_cast<unsigned char>(ways[k] | from_higher << held_now);
    if (++held_now == kLineEdges) {
      unsigned char *line_ways;
      stream_line(room(k, &line_ways), line);
      *line_ways = ways[k];
      ways[k] = 0;
      count[k] += kLineEdges;
      held_now = 0;
    }
    held[k] = static_cast<unsigned char>(held_now);
  }

  // the edges still staged, written out; the blocks can then be read
  void flush() {
    for (int64_t k = 0; k < partitions; k++) {
      if (held[k] == 0) continue;
      unsigned char *line_ways;
      census_edge *to = room(k, &line_ways);
      for (unsigned e = 0; e < held[k]; e++) to[e] = unstaged(staged[k * kLineEdges + e]);
      *line_ways = ways[k];
      count[k] += held[k];
    }
    finish_streaming();
  }
};

// the facet edges the round takes from a batch: their mixes and where their two corners lie,
// in bytes from the batch's first facet
struct picked_edges {
  uint64_t mix[3 * kBatchFacets];
  uint16_t from[3 * kBatchFacets], to[3 * kBatchFacets];
};

// The edges of facets start to end - 1 whose partitions lie in the round from low on, width
// partitions wide. Which edges those are is random, so they are first picked out without
// branches.
void gather_batch(const stl_facet *facets, int start, int end, int bits, uint64_t low,
                  uint64_t width, round_writer &out, picked_edges &picked) {
  const int shift = 64 - bits;
  const unsigned char *batch = reinterpret_cast<const unsigned char *>(facets + start);
  int count = 0;
  for (int i = 0; i < end - start; i++) {
    const unsigned char *corner = batch + i * sizeof(stl_facet) + offsetof(stl_facet, vertex);
    uint64_t xy[3], z[3];
    for (int j = 0; j < 3; j++) {
      xy[j] = xy_word(corner + j * sizeof(stl_vertex));
      z[j] = z_word(corner + j * sizeof(stl_vertex));
    }
    for (int j = 0; j < 3; j++) {
      const int n = j == 2 ? 0 : j + 1;
      const uint64_t mix = mix_sums(xy[j] + xy[n], z[j] + z[n]);
      picked.mix[count] = mix;
      picked.from[count] = static_cast<uint16_t>(corner + j * sizeof(stl_vertex) - batch);
      picked.to[count] = static_cast<uint16_t>(corner + n * sizeof(stl_vertex) - batch);
      count += ((mix >> shift) - low) < width;
    }
  }
  for (int p = 0; p < count; p++) {
    unsigned from_higher;
    const census_edge edge = edge_of(batch + picked.from[p], batch + picked.to[p], &from_higher);
    out.put(static_cast<int64_t>((picked.mix[p] >> shift) - low), edge, from_higher);
  }
}

// The slots of one partition's table: each the index (plus one) of the first edge of its
// undirected edge, above the counts of that edge's uses. A power of two at least twice the
// partition's edges, so at most half full.
struct count_table {
  owned_array<uint64_t> slots;
  int64_t capacity = 0;
  int slot_shift = 0;  // 64 less the slot bits
  uint64_t mask = 0;

  void reset(int64_t edges) {
    int bits = 4;
    while ((int64_t{1} << bits) < 2 * edges) bits++;
    const int64_t size = int64_t{1} << bits;
    if (size > capacity) {
      slots = allocate_array<uint64_t>(size, kWhat);
      capacity = size;
    }
    std::memset(slots.get(), 0, static_cast<size_t>(size) * sizeof(uint64_t));
    slot_shift = 64 - bits;
    mask = static_cast<uint64_t>(size) - 1;
  }
};

// every use of the n edges of block b, counted into the table; the partition's next block, if
// any, is fetched meanwhile
void count_block(const block_pool &pool, int64_t b, int64_t n, int64_t next, int partition_bits,
                 count_table &table, census_tally &tally) {
  const census_edge *edges = pool.edges + b * kBlockEdges;
  const unsigned char *ways = pool.ways.get() + b * kBlockLines;
  const census_edge *ahead = next < 0 ? nullptr : pool.edges + next * kBlockEdges;
  const int64_t base = b * kBlockEdges;
  uint64_t *slots = table.slots.get();
  const int slot_shift = table.slot_shift;
  const uint64_t mask = table.mask;
  int64_t open = 0, nonmanifold = 0, unpaired = 0;
  for (int64_t t = 0; t < n; t++) {
    if (ahead != nullptr && t % kLineEdges == 0) {
      const char *lines = reinterpret_cast<const char *>(ahead + t);
      __builtin_prefetch(lines);
      __builtin_prefetch(lines + 64);
      __builtin_prefetch(lines + 128);
    }
    const census_edge &e = edges[t];
    // the mix bits below the partition's
    uint64_t s = (mix_of(e) << partition_bits) >> slot_shift, v;
    // an empty slot compares the edge with itself, chosen without a branch: whether an edge
    // is the first of its key is random
    for (;;) {
      v = slots[s];
      const uintptr_t taken = 0 - static_cast<uintptr_t>(v != 0);
      const uintptr_t first =
          reinterpret_cast<uintptr_t>(pool.edges) + ((v >> kCountBits) - 1) * sizeof(census_edge);
      const uintptr_t self = reinterpret_cast<uintptr_t>(&e);
      if (same_key(*reinterpret_cast<const census_edge *>((first & taken) | (self & ~taken)), e))
        break;
      s = (s + 1) & mask;
    }
    const unsigned counts = static_cast<unsigned>(v & ((1u << kCountBits) - 1));
    const unsigned way = (ways[t / kLineEdges] >> (t % kLineEdges)) & 1;
    const census_step step = kSteps.step[2 * counts + way];
    const uint64_t taken = 0 - static_cast<uint64_t>(v != 0);
    const uint64_t fresh = static_cast<uint64_t>(base + t + 1) << kCountBits;
    slots[s] = ((v & taken & ~uint64_t{(1u << kCountBits) - 1}) | (fresh & ~taken)) | step.next;
    open += step.open;
    nonmanifold += step.nonmanifold;
    unpaired += step.unpaired;
  }
  tally.open += open;
  tally.nonmanifold += nonmanifold;
  tally.unpaired += unpaired;
}

// the uses of partition k of the round, block by block
void count_partition(const block_pool &pool, const round_writer &out, int64_t k, int partition_bits,
                     count_table &table, census_tally &tally) {
  const int64_t edges = out.count[k];
  table.reset(edges);
  int64_t block = out.first[k];
  for (int64_t done = 0; done < edges; done += kBlockEdges) {
    const int64_t n = std::min(kBlockEdges, edges - done);
    const int64_t next = done + n < edges ? pool.next[block] : -1;
    count_block(pool, block, n, next, partition_bits, table, tally);
    block = next;
  }
}

}  // namespace

edge_census census_edges(const stl_file *stl) {
  const int facet_count = stl->stats.number_of_facets;
  edge_census census{0, 0, false};
  if (facet_count <= 0) return census;
  const int64_t edges = 3 * int64_t{facet_count};
  const int bits = partition_bits_for(edges);
  const int64_t partitions = int64_t{1} << bits;
  const int rounds = round_count(edges, partitions);
  const int64_t round_partitions = (partitions + rounds - 1) / rounds;

  block_pool pool;
  // the expected blocks of a round, a part-filled one per partition and a little more
  pool.reserve((edges / rounds + edges / (16 * rounds)) / kBlockEdges + round_partitions + 16);
  owned_array<unsigned char> staged_block;
  staged_edge *staged = line_aligned<staged_edge>(staged_block, round_partitions * kLineEdges);
  owned_array<unsigned char> held = allocate_array<unsigned char>(round_partitions, kWhat);
  owned_array<unsigned char> ways = allocate_array<unsigned char>(round_partitions, kWhat);
  owned_array<int64_t> first = allocate_array<int64_t>(round_partitions, kWhat);
  owned_array<int64_t> last = allocate_array<int64_t>(round_partitions, kWhat);
  owned_array<int64_t> count = allocate_array<int64_t>(round_partitions, kWhat);
  owned_array<picked_edges> picked = allocate_array<picked_edges>(1, kWhat);
  round_writer out{pool, staged, held.get(), ways.get(), first.get(), last.get(), count.get(), 0};
  count_table table;
  census_tally tally;

  for (int r = 0; r < rounds; r++) {
    const int64_t low = r * round_partitions;
    const int64_t high = std::min(partitions, low + round_partitions);
    out.start(high - low);
    for (int start = 0; start < facet_count; start += kBatchFacets) {
      const int end = facet_count - start < kBatchFacets ? facet_count : start + kBatchFacets;
      gather_batch(stl->facet_start, start, end, bits, static_cast<uint64_t>(low),
                   static_cast<uint64_t>(high - low), out, picked[0]);
    }
    out.flush();
    for (int64_t k = 0; k < high - low; k++) {
      if (out.count[k] > 0) count_partition(pool, out, k, bits, table, tally);
    }
  }
  census.open_edges = tally.open;
  census.nonmanifold_edges = tally.nonmanifold;
  census.closed = tally.unpaired == 0;
  return census;
}

}  // namespace tavrel
