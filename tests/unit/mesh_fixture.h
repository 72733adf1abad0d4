// Small meshes built in memory for the unit tests, owned like a mesh read from a file.
#ifndef TAVREL_TEST_MESH_FIXTURE_H
#define TAVREL_TEST_MESH_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "stl.h"

struct V {
  float x, y, z;
};

inline stl_facet make_facet(V a, V b, V c, V n = {0, 0, 0}) {
  stl_facet f;
  std::memset(&f, 0, sizeof f);
  f.normal = {n.x, n.y, n.z};
  f.vertex[0] = {a.x, a.y, a.z};
  f.vertex[1] = {b.x, b.y, b.z};
  f.vertex[2] = {c.x, c.y, c.z};
  return f;
}

// An stl_file holding the given facets, set up as opening a file holding them
// would: neighbours -1, counters 0, volume -1, bounds and shortest edge of the
// facets. Released with stl_close.
class TestMesh {
 public:
  explicit TestMesh(const std::vector<stl_facet> &facets) {
    std::memset(&stl, 0, sizeof stl);
    int n = static_cast<int>(facets.size());
    stl.stats.type = ascii;
    std::strcpy(stl.stats.header, "test");
    stl.stats.number_of_facets = n;
    stl.stats.original_num_facets = n;
    stl.stats.facets_malloced = n;
    stl.stats.volume = -1;
    stl.facet_start = static_cast<stl_facet *>(std::calloc(n == 0 ? 1 : n, sizeof(stl_facet)));
    stl.neighbors_start =
        static_cast<stl_neighbors *>(std::calloc(n == 0 ? 1 : n, sizeof(stl_neighbors)));
    for (int i = 0; i < n; i++) {
      stl.facet_start[i] = facets[i];
      for (int k = 0; k < 3; k++) stl.neighbors_start[i].neighbor[k] = -1;
    }
    if (n > 0) {
      const stl_facet &f = facets[0];
      stl.stats.min = stl.stats.max = f.vertex[0];
      stl.stats.shortest_edge = std::max({std::fabs(f.vertex[0].x - f.vertex[1].x),
                                          std::fabs(f.vertex[0].y - f.vertex[1].y),
                                          std::fabs(f.vertex[0].z - f.vertex[1].z)});
    }
    for (const stl_facet &f : facets) {
      for (const stl_vertex &v : f.vertex) {
        stl.stats.min.x = std::min(stl.stats.min.x, v.x);
        stl.stats.min.y = std::min(stl.stats.min.y, v.y);
        stl.stats.min.z = std::min(stl.stats.min.z, v.z);
        stl.stats.max.x = std::max(stl.stats.max.x, v.x);
        stl.stats.max.y = std::max(stl.stats.max.y, v.y);
        stl.stats.max.z = std::max(stl.stats.max.z, v.z);
      }
    }
    stl.stats.size = {stl.stats.max.x - stl.stats.min.x, stl.stats.max.y - stl.stats.min.y,
                      stl.stats.max.z - stl.stats.min.z};
    stl.stats.bounding_diameter =
        std::sqrt(stl.stats.size.x * stl.stats.size.x + stl.stats.size.y * stl.stats.size.y +
                  stl.stats.size.z * stl.stats.size.z);
  }
  ~TestMesh() { stl_close(&stl); }
  TestMesh(const TestMesh &) = delete;
  TestMesh &operator=(const TestMesh &) = delete;

  stl_facet &facet(int i) { return stl.facet_start[i]; }
  stl_neighbors &neighbors(int i) { return stl.neighbors_start[i]; }

  stl_file stl;
};

// The closed tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), every facet
// counter-clockwise seen from outside.
inline std::vector<stl_facet> tetrahedron() {
  V o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  return {make_facet(o, y, x, {0, 0, -1}), make_facet(o, x, z, {0, -1, 0}),
          make_facet(o, z, y, {-1, 0, 0}),
          make_facet(x, y, z, {0.57735026f, 0.57735026f, 0.57735026f})};
}

// The closed unit cube [0,1]^3 of 12 facets, counter-clockwise seen from
// outside, with outward unit normals.
inline std::vector<stl_facet> unit_cube() {
  struct Quad {
    V a, b, c, d, n;
  };
  const Quad quads[] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, -1, 0}},
      {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {-1, 0, 0}},
      {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}},
  };
  std::vector<stl_facet> facets;
  for (const Quad &q : quads) {
    facets.push_back(make_facet(q.a, q.b, q.c, q.n));
    facets.push_back(make_facet(q.a, q.c, q.d, q.n));
  }
  return facets;
}

// Every neighbour record points back at the facet that names it, across an
// edge joining the same two vertices.
inline bool neighbors_symmetric(const stl_file &stl) {
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      int n = stl.neighbors_start[i].neighbor[j];
      if (n == -1) continue;
      if (n < 0 || n >= stl.stats.number_of_facets) return false;
      int back = (stl.neighbors_start[i].which_vertex_not[j] % 3 + 1) % 3;
      if (stl.neighbors_start[n].neighbor[back] != i) return false;
    }
  }
  return true;
}

// Set the neighbour records by comparing corner bytes, without the edge
// table: each open edge is joined to the first later open edge with the same
// two end points, marked backwards when both run the same way.
inline void link_edges_bitwise(stl_file &stl) {
  auto same = [](const stl_vertex &a, const stl_vertex &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  int n = stl.stats.number_of_facets;
  for (int a = 0; a < n; a++) {
    for (int ea = 0; ea < 3; ea++) {
      if (stl.neighbors_start[a].neighbor[ea] != -1) continue;
      const stl_vertex &p = stl.facet_start[a].vertex[ea];
      const stl_vertex &q = stl.facet_start[a].vertex[(ea + 1) % 3];
      for (int b = a + 1; b < n && stl.neighbors_start[a].neighbor[ea] == -1; b++) {
        for (int eb = 0; eb < 3; eb++) {
          if (stl.neighbors_start[b].neighbor[eb] != -1) continue;
          const stl_vertex &r = stl.facet_start[b].vertex[eb];
          const stl_vertex &s = stl.facet_start[b].vertex[(eb + 1) % 3];
          bool opposite = same(p, s) && same(q, r);
          bool backwards = same(p, r) && same(q, s);
          if (!opposite && !backwards) continue;
          int mark = backwards ? 3 : 0;
          stl.neighbors_start[a].neighbor[ea] = b;
          stl.neighbors_start[a].which_vertex_not[ea] =
              static_cast<signed char>((eb + 2) % 3 + mark);
          stl.neighbors_start[b].neighbor[eb] = a;
          stl.neighbors_start[b].which_vertex_not[eb] =
              static_cast<signed char>((ea + 2) % 3 + mark);
          break;
        }
      }
    }
  }
}

// Every neighbour record names a facet whose edge (which_vertex_not + 1) % 3
// joins the same two corners bitwise: in the opposite direction for values 0 to
// 2, in the same direction for 3 to 5.
inline bool neighbors_match_corners(const stl_file &stl) {
  auto same = [](const stl_vertex &a, const stl_vertex &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      int n = stl.neighbors_start[i].neighbor[j];
      if (n == -1) continue;
      int v = stl.neighbors_start[i].which_vertex_not[j];
      if (n < 0 || n >= stl.stats.number_of_facets || v < 0 || v > 5) return false;
      int e = (v % 3 + 1) % 3;
      const stl_vertex &p = stl.facet_start[i].vertex[j];
      const stl_vertex &q = stl.facet_start[i].vertex[(j + 1) % 3];
      const stl_vertex &r = stl.facet_start[n].vertex[e];
      const stl_vertex &s = stl.facet_start[n].vertex[(e + 1) % 3];
      bool ok = v < 3 ? same(p, s) && same(q, r) : same(p, r) && same(q, s);
      if (!ok) return false;
    }
  }
  return true;
}

// The facet connection counters agree with the neighbour records.
inline bool facet_counters_match_records(const stl_file &stl) {
  int at_least[4] = {0, 0, 0, 0};
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    int connected = 0;
    for (int n : stl.neighbors_start[i].neighbor) connected += n != -1;
    for (int k = 1; k <= connected; k++) at_least[k]++;
  }
  return at_least[1] == stl.stats.connected_facets_1_edge &&
         at_least[2] == stl.stats.connected_facets_2_edge &&
         at_least[3] == stl.stats.connected_facets_3_edge;
}

// An open n x n grid of unit squares in the plane z = 0, two facets each,
// counter-clockwise seen from +z.
inline std::vector<stl_facet> square_grid(int n) {
  std::vector<stl_facet> facets;
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      V a{float(x), float(y), 0}, b{float(x + 1), float(y), 0};
      V c{float(x + 1), float(y + 1), 0}, d{float(x), float(y + 1), 0};
      facets.push_back(make_facet(a, b, c));
      facets.push_back(make_facet(a, c, d));
    }
  }
  return facets;
}

// splitmix64, so every platform builds the same meshes
struct MeshRandom {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  float symmetric() {  // in [-1, 1)
    return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0);
  }
};

// A closed torus of nu x nv quads, two facets each, counter-clockwise seen from outside, with
// damage at distinct random quads. With seam_jitter, every ring of quads has its own slightly
// moved copy of its two rows of points, so each ring boundary is a seam only the nearby check
// closes.
struct TorusDamage {
  int nu = 0, nv = 0;
  float seam_jitter = 0;
  int holes = 0;       // quads left out
  int reversed = 0;    // quads whose first facet has its corners in reverse order
  int degenerate = 0;  // facets with two equal corners, added beside sound ones
  int fins = 0;        // extra facets on a mesh edge, one to three per edge
  uint64_t seed = 1;
};

inline V damaged_torus_point(const TorusDamage &shape, int i, int j, int ring) {
  const double two_pi = 6.283185307179586;
  double u = 0.5 + two_pi * (i % shape.nu) / shape.nu;
  double v = 0.25 + two_pi * (j % shape.nv) / shape.nv;
  double radius = 4.0 + std::cos(v);
  V p{static_cast<float>(radius * std::cos(u)), static_cast<float>(radius * std::sin(u)),
      static_cast<float>(std::sin(v))};
  if (shape.seam_jitter != 0) {
    MeshRandom r{shape.seed ^ (static_cast<uint64_t>(i % shape.nu) * 0x100000001B3ull +
                               static_cast<uint64_t>(j % shape.nv) * 0x9E3779B1ull +
                               static_cast<uint64_t>(ring % shape.nv) * 0xC2B2AE35ull)};
    p.x += shape.seam_jitter * r.symmetric();
    p.y += shape.seam_jitter * r.symmetric();
    p.z += shape.seam_jitter * r.symmetric();
  }
  return p;
}

inline std::vector<stl_facet> damaged_torus(const TorusDamage &shape) {
  MeshRandom r{shape.seed};
  const int quads = shape.nu * shape.nv;
  std::vector<int> kind(static_cast<size_t>(quads), 0);
  const int wanted[4] = {shape.holes, shape.reversed, shape.degenerate, shape.fins};
  for (int k = 0; k < 4; k++) {
    for (int placed = 0; placed < wanted[k];) {
      int q = r.below(quads);
      if (kind[static_cast<size_t>(q)] != 0) continue;
      kind[static_cast<size_t>(q)] = k + 1;
      placed++;
    }
  }
  std::vector<stl_facet> facets;
  for (int i = 0; i < shape.nu; i++) {
    for (int j = 0; j < shape.nv; j++) {
      V p00 = damaged_torus_point(shape, i, j, j), p10 = damaged_torus_point(shape, i + 1, j, j);
      V p11 = damaged_torus_point(shape, i + 1, j + 1, j);
      V p01 = damaged_torus_point(shape, i, j + 1, j);
      switch (kind[static_cast<size_t>(i * shape.nv + j)]) {
        case 1: continue;
        case 2: facets.push_back(make_facet(p00, p11, p10)); break;
        case 3:
          facets.push_back(make_facet(p00, p10, p11));
          facets.push_back(make_facet(p00, p10, p10));
          break;
        case 4: {
          facets.push_back(make_facet(p00, p10, p11));
          // one to three more facets on the edge p00-p10, some in each direction
          int extra = 1 + (i + j) % 3;
          for (int k = 0; k < extra; k++) {
            V apex{p00.x * 1.2f, p00.y * 1.2f, p00.z + 0.5f * static_cast<float>(k + 1)};
            facets.push_back(k % 2 == 0 ? make_facet(p00, p10, apex) : make_facet(p10, p00, apex));
          }
          break;
        }
        default: facets.push_back(make_facet(p00, p10, p11)); break;
      }
      facets.push_back(make_facet(p00, p11, p01));
    }
  }
  return facets;
}

// a random order, each facet's corners rotated (which keeps its orientation)
inline void shuffle_facets(std::vector<stl_facet> &facets, uint64_t seed) {
  MeshRandom r{seed};
  for (size_t k = facets.size(); k > 1; k--) {
    std::swap(facets[k - 1], facets[static_cast<size_t>(r.below(static_cast<int>(k)))]);
  }
  for (stl_facet &f : facets) {
    int turn = r.below(3);
    stl_vertex v[3] = {f.vertex[0], f.vertex[1], f.vertex[2]};
    for (int c = 0; c < 3; c++) f.vertex[c] = v[(c + turn) % 3];
  }
}

#endif  // TAVREL_TEST_MESH_FIXTURE_H
