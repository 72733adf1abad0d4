// Yardstick for the exact check: read a binary STL, pair every edge with an open-addressing hash table.
#include <cstdint>
#include <cstdio>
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
  edge_key key;
  const meshgen::point &a = f.corner[edge], &b = f.corner[(edge + 1) % 3];
  bool a_first = std::memcmp(&a, &b, sizeof a) > 0;
  std::memcpy(key.w, a_first ? &a : &b, 12);
  std::memcpy(key.w + 3, a_first ? &b : &a, 12);
  return key;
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

// a slot holds 32 bits of the hash (to skip most mismatches without touching the
// facets) and the waiting edge as facet * 3 + edge, plus one (0 is empty)
struct slot {
  uint32_t tag;
  uint32_t edge;
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s IN_BINARY\n", argv[0]);
    return 2;
  }
  std::vector<meshgen::facet> facets = yard::decode_binary(yard::read_file(argv[1]));
  size_t edges = facets.size() * 3;
  size_t capacity = 16;
  while (capacity < edges) capacity *= 2;
  std::vector<slot> table(capacity, slot{0, 0});
  std::vector<int32_t> neighbor(edges, -1);
  const size_t mask = capacity - 1;

  long pairs = 0;
  for (size_t e = 0; e < edges; e++) {
    edge_key key = key_of(facets[e / 3], static_cast<int>(e % 3));
    uint64_t h = hash_of(key);
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      slot &entry = table[s];
      if (entry.edge == 0) {
        entry = slot{tag, static_cast<uint32_t>(e + 1)};
        break;
      }
      if (entry.tag != tag) continue;
      size_t other = entry.edge - 1;
      if (neighbor[other] != -1 || other / 3 == e / 3) continue;
      edge_key other_key = key_of(facets[other / 3], static_cast<int>(other % 3));
      if (std::memcmp(&key, &other_key, sizeof key) != 0) continue;
      neighbor[other] = static_cast<int32_t>(e / 3);
      neighbor[e] = static_cast<int32_t>(other / 3);
      pairs++;
      break;
    }
  }
  long open = static_cast<long>(edges) - 2 * pairs;
  std::printf("%zu facets, %ld edge pairs, %ld open edges\n", facets.size(), pairs, open);
  return 0;
}
