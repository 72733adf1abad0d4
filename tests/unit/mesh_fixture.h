// Small meshes built in memory for the unit tests, owned like a mesh read from a file, and the
// checks of their neighbour records.
#ifndef TAVREL_TEST_MESH_FIXTURE_H
#define TAVREL_TEST_MESH_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "edge_table.h"
#include "facet_geometry.h"
#include "mesh_gen.h"
#include "stl.h"
#include "test_helpers.h"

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
          bool opposite = same_vertex(p, s) && same_vertex(q, r);
          bool backwards = same_vertex(p, r) && same_vertex(q, s);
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
      bool ok =
          v < 3 ? same_vertex(p, s) && same_vertex(q, r) : same_vertex(p, r) && same_vertex(q, s);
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

inline std::vector<stl_neighbors> neighbors_of(const stl_file &stl) {
  return {stl.neighbors_start, stl.neighbors_start + stl.stats.number_of_facets};
}

// what a pass leaves in a mesh: its facets, neighbour records and counters
struct MeshState {
  std::vector<stl_facet> facets;
  std::vector<stl_neighbors> neighbors;
  stl_stats stats;
};

inline MeshState state_of(const stl_file &stl) {
  return {facets_of(stl), neighbors_of(stl), stl.stats};
}

// the state seen as a mesh, for the record checks; the view owns nothing
inline stl_file view_of(MeshState &state) {
  stl_file view;
  std::memset(&view, 0, sizeof view);
  view.facet_start = state.facets.data();
  view.neighbors_start = state.neighbors.data();
  view.stats = state.stats;
  return view;
}

// connected entries that mark their neighbour backwards
inline int backwards_entries(const stl_file &stl) {
  int count = 0;
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      count += stl.neighbors_start[i].neighbor[j] != -1 &&
               stl.neighbors_start[i].which_vertex_not[j] > 2;
    }
  }
  return count;
}

// edges of the mesh without a neighbour
inline int64_t open_edges(const stl_file &stl) {
  int64_t open = 0;
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int n : stl.neighbors_start[i].neighbor) open += n == -1;
  }
  return open;
}

// every stored normal is the unit normal of the facet's corners, bit for bit
inline void expect_unit_normals_follow_corners(stl_file &stl) {
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    float n[3];
    stl_calculate_normal(n, &stl.facet_start[i]);
    stl_normalize_vector(n);
    EXPECT_EQ(std::memcmp(&stl.facet_start[i].normal, n, sizeof n), 0) << "facet " << i;
  }
}

// facets far apart from each other, so no two share a corner
inline std::vector<stl_facet> separate_facets(int count) {
  std::vector<stl_facet> facets;
  for (int i = 0; i < count; i++) {
    float x = static_cast<float>(i) * 0.25f;
    facets.push_back(make_facet({x, 0, 0}, {x, 1, 0}, {x, 0, -1}));
  }
  return facets;
}

inline std::vector<stl_facet> moved(std::vector<stl_facet> facets, float dx) {
  for (stl_facet &f : facets) {
    for (stl_vertex &v : f.vertex) v.x += dx;
  }
  return facets;
}

// The chain of the smallest edge table that the exact check puts the edge from a to b in,
// asked of the table's own hash: the key holds the end point that goes first, then the other.
inline int smallest_table_chain(const stl_vertex &a, const stl_vertex &b) {
  const bool a_first = tavrel::start_goes_first(a, b, tavrel::measure_edge(a, b).axis);
  const stl_vertex &first = a_first ? a : b, &second = a_first ? b : a;
  const float words[6] = {first.x, first.y, first.z, second.x, second.y, second.z};
  stl_hash_edge edge = {};
  for (int k = 0; k < 6; k++) edge.key[k] = tavrel::float_bits(words[k]);
  return tavrel::chain_of(tavrel::kHashBuckets, &edge);
}

// the benchmarks' generator, drawing ints and floats as the tests use them
struct MeshRandom : meshgen::rng {
  int below(int n) { return static_cast<int>(rng::below(static_cast<uint64_t>(n))); }
  float symmetric() { return static_cast<float>(rng::symmetric()); }  // in [-1, 1)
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

inline meshgen::point damaged_torus_point(const TorusDamage &shape, int i, int j, int ring) {
  meshgen::point p = meshgen::torus{shape.nu, shape.nv, 0.0f, 0}.grid(i, j);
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
  std::vector<unsigned char> kind(static_cast<size_t>(quads), meshgen::plain);
  const int wanted[4] = {shape.holes, shape.reversed, shape.degenerate, shape.fins};
  const meshgen::site_kind kinds[4] = {meshgen::hole, meshgen::reversed, meshgen::degenerate,
                                       meshgen::fin};
  for (int k = 0; k < 4; k++) {
    for (int placed = 0; placed < wanted[k];) {
      int q = r.below(quads);
      if (kind[static_cast<size_t>(q)] != meshgen::plain) continue;
      kind[static_cast<size_t>(q)] = kinds[k];
      placed++;
    }
  }
  std::vector<stl_facet> facets;
  meshgen::build_quads(
      shape.nu, shape.nv,
      [&shape](int i, int j, int ring) { return damaged_torus_point(shape, i, j, ring); },
      [&kind, &shape](int i, int j) { return kind[static_cast<size_t>(i * shape.nv + j)]; },
      [&facets](const meshgen::point &a, const meshgen::point &b, const meshgen::point &c) {
        facets.push_back(make_facet({a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}));
      });
  return facets;
}

// a random order, each facet's corners rotated (which keeps its orientation)
inline void shuffle_facets(std::vector<stl_facet> &facets, uint64_t seed) {
  meshgen::rng r{seed};
  meshgen::shuffle_facets(facets, r, [](stl_facet &f) { return f.vertex; });
}

// ---- comparisons of normals and records

inline bool same_bits(const float *a, const float *b, int count) {
  return std::memcmp(a, b, sizeof(float) * count) == 0;
}

inline bool same_normal(const stl_normal &n, V want) {
  const float w[3] = {want.x, want.y, want.z};
  return same_bits(&n.x, w, 3);
}

inline bool same_normals(const stl_normal &a, const stl_normal &b) {
  return same_bits(&a.x, &b.x, 3);
}

// every entry, the meaningless ones of open edges included
inline bool same_records(const std::vector<stl_neighbors> &a, const std::vector<stl_neighbors> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    for (int j = 0; j < 3; j++) {
      if (a[i].neighbor[j] != b[i].neighbor[j]) return false;
      if (a[i].which_vertex_not[j] != b[i].which_vertex_not[j]) return false;
    }
  }
  return true;
}

// the records the corners call for as they stand now, compared on connected edges
inline void expect_records_follow_corners(const stl_file &stl) {
  TestMesh fresh(facets_of(stl));
  link_edges_bitwise(fresh.stl);
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      int n = stl.neighbors_start[i].neighbor[j];
      ASSERT_EQ(n, fresh.neighbors(i).neighbor[j]) << "facet " << i << " edge " << j;
      if (n == -1) continue;
      EXPECT_EQ(stl.neighbors_start[i].which_vertex_not[j], fresh.neighbors(i).which_vertex_not[j])
          << "facet " << i << " edge " << j;
    }
  }
}

#endif  // TAVREL_TEST_MESH_FIXTURE_H
