// Yardstick for the exact check: read a binary STL, pair every edge with an open-addressing hash table.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh_gen.h"
#include "stl_bytes.h"

namespace {

// an edge as its two end points' bits, the larger point first, so both directions give one key
struct edge_key {
  uint32_t w[6];
};

edge_key key_of(const meshgen::facet &f, int edge) {
  uint32_t a[3], b[3];
  std::memcpy(a, &f.corner[edge], sizeof a);
  std::memcpy(b, &f.corner[(edge + 1) % 3], sizeof b);
  bool a_first = a[0] != b[0] ? a[0] > b[0] : a[1] != b[1] ? a[1] > b[1] : a[2] > b[2];
  const uint32_t *first = a_first ? a : b, *second = a_first ? b : a;
  return edge_key{{first[0], first[1], first[2], second[0], second[1], second[2]}};
}

bool same_key(const edge_key &x, const edge_key &y) {
  return ((x.w[0] ^ y.w[0]) | (x.w[1] ^ y.w[1]) | (x.w[2] ^ y.w[2]) | (x.w[3] ^ y.w[3]) |
          (x.w[4] ^ y.w[4]) | (x.w[5] ^ y.w[5])) == 0;
}

uint64_t hash_of(const edge_key &key) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 6; k += 2) {
    uint64_t word = key.w[k] | static_cast<uint64_t>(key.w[k + 1]) << 32;
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  return h;
}

// a slot maps an edge key to the first edge seen with it, as facet * 3 + edge plus one;
// 0 marks an empty slot, and a paired slot keeps its key but can no longer match
constexpr uint32_t kEmpty = 0;
constexpr uint32_t kPaired = UINT32_MAX;
constexpr size_t kHugePage = size_t{2} << 20;

struct slot {
  edge_key key;
  uint32_t edge;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s IN_BINARY\n", argv[0]);
    return 2;
  }
  std::vector<meshgen::facet> facets = yard::read_binary(argv[1]);
  size_t edges = facets.size() * 3;
  // a closed mesh has 1.5 keys per facet: the table stays at most three quarters full
  size_t capacity = 16;
  while (capacity < 2 * facets.size()) capacity *= 2;
  // the table is touched at random: huge pages keep the address translations cached
  size_t table_bytes = (capacity * sizeof(slot) + kHugePage - 1) / kHugePage * kHugePage;
  auto *table = static_cast<slot *>(std::aligned_alloc(kHugePage, table_bytes));
  if (table == nullptr) {
    std::perror("table");
    return 1;
  }
  madvise(table, table_bytes, MADV_HUGEPAGE);
  std::memset(table, 0, table_bytes);
  std::vector<int32_t> neighbor(edges, -1);
  const size_t mask = capacity - 1;

  // the slots of the next edges are fetched while the current one is paired, so
  // the table's cache misses overlap instead of coming one after another
  constexpr size_t kAhead = 16;
  struct pending {
    edge_key key;
    size_t slot;
  };
  pending ahead[kAhead];
  auto prepare = [&](size_t e) {
    pending &p = ahead[e % kAhead];
    p.key = key_of(facets[e / 3], static_cast<int>(e % 3));
    p.slot = hash_of(p.key) & mask;
    __builtin_prefetch(&table[p.slot], 1);
  };
  for (size_t e = 0; e < kAhead && e < edges; e++) prepare(e);

  long pairs = 0;
  for (size_t e = 0; e < edges; e++) {
    pending current = ahead[e % kAhead];
    if (e + kAhead < edges) prepare(e + kAhead);
    for (size_t s = current.slot;; s = (s + 1) & mask) {
      slot &entry = table[s];
      if (entry.edge == kEmpty) {
        entry = slot{current.key, static_cast<uint32_t>(e + 1)};
        break;
      }
      if (entry.edge == kPaired || !same_key(entry.key, current.key)) continue;
      size_t other = entry.edge - 1;
      if (other / 3 == e / 3) continue;
      neighbor[other] = static_cast<int32_t>(e / 3);
      neighbor[e] = static_cast<int32_t>(other / 3);
      entry.edge = kPaired;
      pairs++;
      break;
    }
  }
  std::free(table);
  long open = static_cast<long>(edges) - 2 * pairs;
  std::printf("%zu facets, %ld edge pairs, %ld open edges\n", facets.size(), pairs, open);
  return 0;
}
