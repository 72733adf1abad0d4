// Unit tests of orientation fixing: the walk, the breadth-first search and the choice between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixture.h"
#include "normals.h"
#include "orientation.h"
#include "stl.h"

namespace {

// ---------------------------------------------------------------- orientation fixing

TEST(FixNormalDirections, ConsistentSolidIsLeftAlone) {
  std::vector<stl_facet> facets = unit_cube();
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  std::vector<stl_neighbors> before = neighbors_of(m.stl);
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_parts, 1);
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
  for (int i = 0; i < 12; i++) EXPECT_TRUE(same_corners(m.facet(i), facets[i])) << i;
  EXPECT_TRUE(same_records(neighbors_of(m.stl), before));
}

TEST(FixNormalDirections, FlippedFacetIsReversedOnceAndFlagsClearOnBothSides) {
  for (int flipped : {5, 11}) {
    std::vector<stl_facet> facets = unit_cube();
    facets[flipped] = reversed(facets[flipped]);
    TestMesh m(facets);
    link_edges_bitwise(m.stl);
    ASSERT_EQ(backwards_entries(m.stl), 6);
    stl_fix_normal_directions(&m.stl);

    EXPECT_EQ(m.stl.stats.facets_reversed, 1) << flipped;
    EXPECT_EQ(m.stl.stats.number_of_parts, 1) << flipped;
    std::vector<stl_facet> cube = unit_cube();
    for (int i = 0; i < 12; i++) EXPECT_TRUE(same_corners(m.facet(i), cube[i])) << i;
    EXPECT_EQ(backwards_entries(m.stl), 0) << flipped;
    expect_records_follow_corners(m.stl);
    // the reversed facet keeps its stored normal
    EXPECT_TRUE(same_normals(m.facet(flipped).normal, cube[flipped].normal));
  }
}

TEST(FixNormalDirections, InwardSeedNormalTurnsTheWholeSolid) {
  std::vector<stl_facet> facets = unit_cube();
  facets[0].normal = {0, 0, 1};
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  stl_fix_normal_directions(&m.stl);

  EXPECT_EQ(m.stl.stats.facets_reversed, 12);
  EXPECT_EQ(m.stl.stats.number_of_parts, 1);
  for (int i = 0; i < 12; i++) {
    EXPECT_TRUE(same_corners(m.facet(i), reversed(facets[i]))) << i;
    EXPECT_TRUE(same_normals(m.facet(i).normal, facets[i].normal)) << i;
  }
  EXPECT_EQ(backwards_entries(m.stl), 0);
  expect_records_follow_corners(m.stl);
}

TEST(FixNormalDirections, SecondSeedIsTheLowestUnmarkedFacet) {
  // facets 0-5 cube, 6 tetrahedron, 7-12 cube, 13-15 tetrahedron
  std::vector<stl_facet> cube = unit_cube();
  std::vector<stl_facet> tetra = moved(tetrahedron(), 5);
  tetra[0].normal = {0, 0, 1};  // inward: turns the tetrahedron only if it is the seed
  std::vector<stl_facet> facets(cube.begin(), cube.begin() + 6);
  facets.push_back(tetra[0]);
  facets.insert(facets.end(), cube.begin() + 6, cube.end());
  facets.insert(facets.end(), tetra.begin() + 1, tetra.end());
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  m.stl.stats.number_of_parts = 3;
  stl_fix_normal_directions(&m.stl);

  EXPECT_EQ(m.stl.stats.number_of_parts, 5);
  EXPECT_EQ(m.stl.stats.facets_reversed, 4);
  for (int i = 0; i < 16; i++) {
    bool in_tetra = i == 6 || i >= 13;
    EXPECT_TRUE(same_corners(m.facet(i), in_tetra ? reversed(facets[i]) : facets[i])) << i;
  }
  expect_records_follow_corners(m.stl);
}

TEST(FixNormalDirections, LoneFacetsArePartsOfTheirOwn) {
  std::vector<stl_facet> facets;
  for (int i = 0; i < 3; i++)
    facets.push_back(
        make_facet({float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0}, {0, 0, -1}));
  TestMesh m(facets);
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_parts, 3);
  // every one of them is a seed with a reversed stored normal
  EXPECT_EQ(m.stl.stats.facets_reversed, 3);
}

TEST(FixNormalDirections, FacetStandingTwiceInTheListIsCountedOnce) {
  // in a tetrahedron every facet meets every other, so the last two stand twice;
  // counting them twice would end the walk before the lone facet is seeded
  std::vector<stl_facet> facets = tetrahedron();
  facets.push_back(make_facet({7, 0, 0}, {8, 0, 0}, {7, 1, 0}, {0.0002f, 0, 1}));
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_parts, 2);
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
  // the lone facet was reached as a seed: its correct stored normal was rewritten
  EXPECT_TRUE(same_normal(m.facet(4).normal, {0, 0, 1}));
}

TEST(FixNormalDirections, RecordIsReadAfreshForEachEdge) {
  // two copies of one triangle share all three edges, every one backwards; the
  // first reversal clears all three flags, so the copy is reversed only once
  stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  TestMesh m({f, f});
  link_edges_bitwise(m.stl);
  ASSERT_EQ(backwards_entries(m.stl), 6);
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.facets_reversed, 1);
  EXPECT_TRUE(same_corners(m.facet(0), f));
  EXPECT_TRUE(same_corners(m.facet(1), reversed(f)));
  EXPECT_EQ(backwards_entries(m.stl), 0);
}

TEST(FixNormalDirections, NonOrientableStripFollowsTheLastInFirstOutWalk) {
  // five triangles (k, k+1, k+2) mod 5 form a strip with a half twist: every shared
  // edge is backwards and no orientation is consistent. Depth first from facet 0:
  // 4 and 1 are reversed and pushed, 1 is taken and pushes 2, 2 reverses 3, 3
  // reverses 4 again, 4 reverses the already marked facet 0, 4 is processed twice.
  V p[5];
  for (int k = 0; k < 5; k++) p[k] = {float(k), float(k * k), 0};
  std::vector<stl_facet> facets;
  for (int k = 0; k < 5; k++) facets.push_back(make_facet(p[k], p[(k + 1) % 5], p[(k + 2) % 5]));
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  ASSERT_EQ(backwards_entries(m.stl), 10);
  stl_fix_normal_directions(&m.stl);

  EXPECT_EQ(m.stl.stats.facets_reversed, 5);
  EXPECT_EQ(m.stl.stats.number_of_parts, 1);
  const bool turned[5] = {true, true, false, true, false};
  for (int k = 0; k < 5; k++)
    EXPECT_TRUE(same_corners(m.facet(k), turned[k] ? reversed(facets[k]) : facets[k])) << k;
  // only the edge between facets 0 and 1 is left backwards
  EXPECT_EQ(backwards_entries(m.stl), 2);
  EXPECT_EQ(m.neighbors(0).neighbor[2], 1);
  EXPECT_GT(m.neighbors(0).which_vertex_not[2], 2);
  expect_records_follow_corners(m.stl);
}

TEST(FixNormalDirections, LargeGridWithAlternateFacetsFlippedEndsConsistent) {
  // a deep walk: the work list grows far beyond its first capacity
  const int n = 60;
  std::vector<stl_facet> facets;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      V a{float(i), float(j), 0}, b{float(i + 1), float(j), 0}, c{float(i + 1), float(j + 1), 0},
          d{float(i), float(j + 1), 0};
      facets.push_back(make_facet(a, b, c, {0, 0, 1}));
      stl_facet second = make_facet(a, c, d, {0, 0, 1});
      facets.push_back((i + j) % 2 ? reversed(second) : second);
    }
  }
  TestMesh m(facets);
  stl_check_facets_exact(&m.stl);
  ASSERT_GT(backwards_entries(m.stl), 0);
  stl_fix_normal_directions(&m.stl);

  EXPECT_EQ(m.stl.stats.number_of_parts, 1);
  EXPECT_EQ(m.stl.stats.facets_reversed, n * n / 2);
  EXPECT_EQ(backwards_entries(m.stl), 0);
  EXPECT_TRUE(neighbors_match_corners(m.stl));
  for (int i = 0; i < m.stl.stats.number_of_facets; i++) {
    float normal[3];
    stl_calculate_normal(normal, &m.facet(i));
    EXPECT_GT(normal[2], 0) << i;
  }
}

TEST(FixNormalDirections, MillionLoneFacetsAreSeededInOnePass) {
  // the search for the next seed resumes where it stopped; a scan from facet 0
  // for every part would not finish
  const int count = 1000000;
  std::vector<stl_facet> facets(count, make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}));
  TestMesh m(facets);
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_parts, count);
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
}

TEST(FixNormalDirections, EmptyMeshDoesNothing) {
  TestMesh m({});
  m.stl.stats.number_of_parts = 7;
  stl_fix_normal_directions(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_parts, 7);
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
}

// ---------------------------------------------------------------- ways of orienting

// the search alone, without the walk it falls back to
void search_alone(stl_file *stl) { tavrel::orient_breadth_first(stl); }

// the mesh after one way of orienting it: stl_fix_normal_directions, the walk or the search
MeshState oriented(const MeshState &start, void (*orient)(stl_file *)) {
  TestMesh m(start.facets);
  std::copy(start.neighbors.begin(), start.neighbors.end(), m.stl.neighbors_start);
  int allocated = m.stl.stats.facets_malloced;
  m.stl.stats = start.stats;
  m.stl.stats.facets_malloced = allocated;
  orient(&m.stl);
  return state_of(m.stl);
}

bool same_facet_bits(const stl_facet &a, const stl_facet &b) {
  return std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0 &&
         std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0 &&
         std::memcmp(a.extra, b.extra, sizeof a.extra) == 0;
}

// bit for bit: corners and stored normals, every record entry, the counters
void expect_same_state(const MeshState &want, const MeshState &got) {
  ASSERT_EQ(want.facets.size(), got.facets.size());
  for (size_t i = 0; i < want.facets.size(); i++)
    ASSERT_TRUE(same_facet_bits(want.facets[i], got.facets[i])) << "facet " << i;
  EXPECT_TRUE(same_records(want.neighbors, got.neighbors));
  EXPECT_EQ(want.stats.facets_reversed, got.stats.facets_reversed);
  EXPECT_EQ(want.stats.number_of_parts, got.stats.number_of_parts);
  EXPECT_EQ(want.stats.normals_fixed, got.stats.normals_fixed);
}

void append(std::vector<stl_facet> &to, const std::vector<stl_facet> &more) {
  to.insert(to.end(), more.begin(), more.end());
}

// stored normals of every kind the seed check tells apart: the computed one, one of another
// length, the reversed one, one in another direction, and none
void scramble_normals(std::vector<stl_facet> &facets, uint64_t seed) {
  MeshRandom r{seed};
  for (stl_facet &f : facets) {
    float n[3];
    stl_calculate_normal(n, &f);
    stl_normalize_vector(n);
    const V kinds[5] = {{n[0], n[1], n[2]},
                        {3 * n[0], 3 * n[1], 3 * n[2]},
                        {-n[0], -n[1], -n[2]},
                        {n[1], n[2], n[0]},
                        {0, 0, 0}};
    const V &k = kinds[r.below(5)];
    f.normal = {k.x, k.y, k.z};
  }
}

// the exact check, as the driver runs it first
MeshState linked_exactly(const std::vector<stl_facet> &facets) {
  TestMesh m(facets);
  stl_check_facets_exact(&m.stl);
  return state_of(m.stl);
}

// records set from the corners without the edge table, then changed by tamper
MeshState linked_bitwise(const std::vector<stl_facet> &facets,
                         const std::function<void(TestMesh &)> &tamper = nullptr) {
  TestMesh m(facets);
  link_edges_bitwise(m.stl);
  if (tamper) tamper(m);
  return state_of(m.stl);
}

MeshState shuffled_parts_with_every_kind_of_normal() {
  std::vector<stl_facet> facets = damaged_torus({.nu = 120, .nv = 50, .reversed = 300});
  for (int k = 0; k < 6; k++) {
    std::vector<stl_facet> tetra = moved(tetrahedron(), 20.0f + 3 * k);
    if (k % 2) tetra[k % 4] = reversed(tetra[k % 4]);
    append(facets, tetra);
  }
  for (int k = 0; k < 4; k++) {
    std::vector<stl_facet> cube = moved(unit_cube(), -20.0f - 3 * k);
    cube[k] = reversed(cube[k]);
    append(facets, cube);
  }
  for (int k = 0; k < 8; k++) {
    float x = 50.0f + 2 * k;
    facets.push_back(make_facet({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}));
  }
  shuffle_facets(facets, 3);
  scramble_normals(facets, 4);
  return linked_exactly(facets);
}

MeshState shuffled_grid_with_every_other_facet_flipped() {
  std::vector<stl_facet> facets = square_grid(40);
  for (size_t i = 1; i < facets.size(); i += 2) facets[i] = reversed(facets[i]);
  shuffle_facets(facets, 9);
  scramble_normals(facets, 10);
  return linked_exactly(facets);
}

// the exact check, two nearby passes, the removals and hole filling, as the driver runs them
MeshState shuffled_torus_after_the_repairs() {
  std::vector<stl_facet> facets = damaged_torus(
      {.nu = 100, .nv = 60, .seam_jitter = 1e-5f, .holes = 12, .reversed = 40, .degenerate = 15});
  shuffle_facets(facets, 21);
  scramble_normals(facets, 22);
  TestMesh m(facets);
  stl_check_facets_exact(&m.stl);
  auto open = [&m] { return m.stl.stats.connected_facets_3_edge < m.stl.stats.number_of_facets; };
  for (float tolerance : {0.01f, 0.015f})
    if (open()) stl_check_facets_nearby(&m.stl, tolerance);
  if (open()) stl_remove_unconnected_facets(&m.stl);
  if (open()) stl_fill_holes(&m.stl);
  // every repair had work to do
  EXPECT_GT(m.stl.stats.degenerate_facets, 0);
  EXPECT_GT(m.stl.stats.edges_fixed, 0);
  EXPECT_GT(m.stl.stats.facets_added, 0);
  return state_of(m.stl);
}

struct OrientableCase {
  const char *what;
  std::function<MeshState()> build;
  int parts;  // connected parts of the mesh
};

TEST(OrientationWays, SearchLeavesWhatTheWalkLeaves) {
  const OrientableCase cases[] = {
      {"shuffled torus, tetrahedra, cubes and lone facets with flipped facets and stored "
       "normals of every kind",
       shuffled_parts_with_every_kind_of_normal, 19},
      {"shuffled grid with every other facet flipped", shuffled_grid_with_every_other_facet_flipped,
       1},
      {"shuffled torus with holes, seams, reversed and degenerate facets after the repairs",
       shuffled_torus_after_the_repairs, 1},
      {"cube whose first facet has an inward stored normal",
       [] {
         std::vector<stl_facet> facets = unit_cube();
         facets[0].normal = {0, 0, 1};
         return linked_bitwise(facets);
       },
       1},
      {"two copies of one triangle sharing all three edges",
       [] {
         stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
         return linked_bitwise({f, f});
       },
       1},
  };
  for (const OrientableCase &c : cases) {
    SCOPED_TRACE(c.what);
    MeshState start = c.build();
    ASSERT_TRUE(neighbors_symmetric(view_of(start)));
    const MeshState walked = oriented(start, tavrel::orient_depth_first);
    EXPECT_EQ(walked.stats.number_of_parts - start.stats.number_of_parts, c.parts);
    EXPECT_GT(walked.stats.facets_reversed, start.stats.facets_reversed);
    {
      SCOPED_TRACE("standard");
      expect_same_state(walked, oriented(start, stl_fix_normal_directions));
    }
    {
      // the search alone, so a fallback to the walk cannot hide a fault in it
      SCOPED_TRACE("breadth first");
      expect_same_state(walked, oriented(start, search_alone));
    }
  }
}

// A band of quads around a circle whose cross direction turns half a turn on the way, so the
// last quad meets the first one backwards: no orientation of it is consistent.
std::vector<stl_facet> twisted_band(int quads) {
  std::vector<V> a, b;
  for (int k = 0; k < quads; k++) {
    double t = 6.283185307179586 * k / quads;
    double cx = 3 * std::cos(t), cy = 3 * std::sin(t);
    // the cross direction (cos(t/2) radially, sin(t/2) along z)
    double r = std::cos(t / 2), z = std::sin(t / 2);
    a.push_back({float(cx + r * std::cos(t)), float(cy + r * std::sin(t)), float(z)});
    b.push_back({float(cx - r * std::cos(t)), float(cy - r * std::sin(t)), float(-z)});
  }
  std::vector<stl_facet> facets;
  for (int k = 0; k < quads; k++) {
    // past the last quad the band comes back with its sides exchanged
    V p = a[k], q = b[k];
    V r = k + 1 < quads ? b[k + 1] : a[0], s = k + 1 < quads ? a[k + 1] : b[0];
    facets.push_back(make_facet(p, q, r));
    facets.push_back(make_facet(p, r, s));
  }
  return facets;
}

// a cube with one facet flipped and a tetrahedron whose first facet has an inward stored
// normal, so the walk has work in both parts
std::vector<stl_facet> two_solids() {
  std::vector<stl_facet> facets = unit_cube();
  facets[4] = reversed(facets[4]);
  std::vector<stl_facet> tetra = moved(tetrahedron(), 5);
  tetra[0].normal = {0, 0, 1};
  append(facets, tetra);
  return facets;
}

// the index, in the record of the facet across edge j of facet f, of the entry for that edge
int answer_index(TestMesh &m, int f, int j) {
  return (m.neighbors(f).which_vertex_not[j] % 3 + 1) % 3;
}

struct FallbackCase {
  const char *what;
  std::function<MeshState()> build;
};

TEST(OrientationWays, RecordsTheSearchCannotUseAreLeftToTheWalk) {
  // facet 5 of the cube lies beside the flipped facet 4
  auto tampered = [](std::function<void(TestMesh &)> tamper) {
    return [tamper] { return linked_bitwise(two_solids(), tamper); };
  };
  const FallbackCase cases[] = {
      {"twisted band beside two solids",
       [] {
         std::vector<stl_facet> facets = two_solids();
         append(facets, moved(twisted_band(12), 20));
         return linked_exactly(facets);
       }},
      {"entry not answered: the other side is open", tampered([](TestMesh &m) {
         int g = m.neighbors(5).neighbor[0];
         m.neighbors(g).neighbor[answer_index(m, 5, 0)] = -1;
       })},
      {"answer with the other backwards flag", tampered([](TestMesh &m) {
         int g = m.neighbors(5).neighbor[1];
         signed char &w = m.neighbors(g).which_vertex_not[answer_index(m, 5, 1)];
         w = static_cast<signed char>((w + 3) % 6);
       })},
      {"answer naming another far corner", tampered([](TestMesh &m) {
         int g = m.neighbors(5).neighbor[1];
         signed char &w = m.neighbors(g).which_vertex_not[answer_index(m, 5, 1)];
         w = static_cast<signed char>(w / 3 * 3 + (w + 1) % 3);
       })},
      {"which_vertex_not above 5, answered as if it were backwards",
       [] {
         // two facets of one square, so the flag closes no loop
         std::vector<stl_facet> square = square_grid(1);
         return linked_bitwise(square, [](TestMesh &m) {
           int j = 0;
           while (m.neighbors(0).neighbor[j] == -1) j++;
           signed char &w = m.neighbors(1).which_vertex_not[answer_index(m, 0, j)];
           m.neighbors(0).which_vertex_not[j] += 6;
           w = static_cast<signed char>((w + 3) % 6);
         });
       }},
      {"which_vertex_not -1 on a connected edge",
       tampered([](TestMesh &m) { m.neighbors(5).which_vertex_not[2] = -1; })},
      {"a facet whose two open edges name itself, answering each other",
       [] {
         // the second runs the edge they share the same way, so the walk reverses it
         stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
         stl_facet g = make_facet({1, 0, 0}, {0, 1, 0}, {1, 1, 0});
         return linked_bitwise({f, g}, [](TestMesh &m) {
           int shared = 0;
           while (m.neighbors(1).neighbor[shared] == -1) shared++;
           int x = (shared + 1) % 3, y = (shared + 2) % 3;
           m.neighbors(1).neighbor[x] = 1;
           m.neighbors(1).which_vertex_not[x] = static_cast<signed char>((y + 2) % 3);
           m.neighbors(1).neighbor[y] = 1;
           m.neighbors(1).which_vertex_not[y] = static_cast<signed char>((x + 2) % 3);
         });
       }},
      {"two copies of a triangle, one of their three shared edges not backwards",
       [] {
         stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
         return linked_bitwise({f, f}, [](TestMesh &m) {
           int g = m.neighbors(0).neighbor[0];
           m.neighbors(0).which_vertex_not[0] -= 3;
           m.neighbors(g).which_vertex_not[answer_index(m, 0, 0)] -= 3;
         });
       }},
      {"two copies of a triangle, the far corners of two answers exchanged",
       [] {
         stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
         return linked_bitwise({f, f}, [](TestMesh &m) {
           // every entry still names the other facet and is backwards
           std::swap(m.neighbors(1).which_vertex_not[0], m.neighbors(1).which_vertex_not[1]);
         });
       }},
      {"closed solid with one edge marked backwards on both sides", tampered([](TestMesh &m) {
         int g = m.neighbors(0).neighbor[0];
         signed char &w = m.neighbors(g).which_vertex_not[answer_index(m, 0, 0)];
         signed char &v = m.neighbors(0).which_vertex_not[0];
         v = static_cast<signed char>((v + 3) % 6);
         w = static_cast<signed char>((w + 3) % 6);
       })},
  };
  for (const FallbackCase &c : cases) {
    SCOPED_TRACE(c.what);
    const MeshState start = c.build();
    // the search alone gives up before it changes anything
    expect_same_state(start, oriented(start, search_alone));
    const MeshState walked = oriented(start, tavrel::orient_depth_first);
    EXPECT_GT(walked.stats.facets_reversed, start.stats.facets_reversed);
    expect_same_state(walked, oriented(start, stl_fix_normal_directions));
  }
}

TEST(OrientationWays, NeighbourNumbersOutOfRangeStopTheSearch) {
  // the walk would read past the records, so only the search runs on these
  for (int wrong : {2, 7, -2}) {
    SCOPED_TRACE(wrong);
    MeshState start = linked_bitwise(square_grid(1), [wrong](TestMesh &m) {
      int j = 0;
      while (m.neighbors(1).neighbor[j] != -1) j++;
      m.neighbors(1).neighbor[j] = wrong;
    });
    start.facets[0].normal = {0, 0, -1};  // a seed the search would reverse
    expect_same_state(start, oriented(start, search_alone));
  }
}

}  // namespace
