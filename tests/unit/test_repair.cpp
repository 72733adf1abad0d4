// Unit tests of the repairs: nearby check with corner moves, removal of degenerate and unconnected
// facets, hole filling. Their fatal ends are in test_termination.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "stl.h"

namespace {

// records symmetric, joining the same corners, and counted by the counters
void expect_consistent(const stl_file &stl) {
  EXPECT_TRUE(neighbors_symmetric(stl));
  EXPECT_TRUE(neighbors_match_corners(stl));
  EXPECT_TRUE(facet_counters_match_records(stl));
}

bool is_neighbor(const stl_file &stl, int facet, int other) {
  for (int n : stl.neighbors_start[facet].neighbor) {
    if (n == other) return true;
  }
  return false;
}

// the which_vertex_not value facet holds for its edge to other
int mark_towards(const stl_file &stl, int facet, int other) {
  for (int k = 0; k < 3; k++) {
    if (stl.neighbors_start[facet].neighbor[k] == other)
      return stl.neighbors_start[facet].which_vertex_not[k];
  }
  return -1;
}

// ---------------------------------------------------------------------------
// nearby check

// Facet B (with its fan neighbour C, sharing B's corner at p) and facet A are
// meant to share the edge p-q; B's corners are off by a few hundredths.
// The grid origin is (-1, -1, 0).
const V p{0, 0, 0}, q{1, 0, 0};
const V r{0.5f, 1, 0}, t{-1, 0.5f, 0}, s{0.5f, -1, 0};

struct NearPair {
  V p_b, q_b;
};

std::vector<stl_facet> near_pair(NearPair n, bool a_first) {
  stl_facet b = make_facet(n.p_b, n.q_b, r);
  stl_facet c = make_facet(n.p_b, r, t);
  stl_facet a = make_facet(q, p, s);
  if (a_first) return {a, c, b};
  return {b, c, a};
}

TEST(NearbyCheck, WaitingFacetAndItsFanTakeTheArrivingCornersBitwise) {
  const NearPair off{{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}};
  TestMesh m(near_pair(off, false));
  stl_check_facets_exact(&m.stl);
  ASSERT_EQ(m.stl.stats.connected_edges, 2);  // b and c only
  stl_check_facets_nearby(&m.stl, 0.25f);
  EXPECT_EQ(m.stl.stats.edges_fixed, 2);
  EXPECT_EQ(m.neighbors(0).neighbor[0], 2);
  EXPECT_EQ(m.neighbors(2).neighbor[0], 0);
  // b moves onto a, and c follows at the corner it shares with b
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[0], p));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[1], q));
  EXPECT_TRUE(same_vertex(m.facet(1).vertex[0], p));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[2], r));
  EXPECT_TRUE(same_vertex(m.facet(1).vertex[1], r));
  EXPECT_TRUE(same_vertex(m.facet(1).vertex[2], t));
  EXPECT_TRUE(same_corners(m.facet(2), make_facet(q, p, s)));
  expect_consistent(m.stl);
}

TEST(NearbyCheck, TheFacetThatWaitedIsTheOneThatMoves) {
  const NearPair off{{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}};
  TestMesh m(near_pair(off, true));  // a waits now
  stl_check_facets_exact(&m.stl);
  stl_check_facets_nearby(&m.stl, 0.25f);
  EXPECT_EQ(m.stl.stats.edges_fixed, 2);
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[0], off.q_b));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[1], off.p_b));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[2], s));
  EXPECT_TRUE(same_corners(m.facet(1), make_facet(off.p_b, r, t)));
  EXPECT_TRUE(same_corners(m.facet(2), make_facet(off.p_b, off.q_b, r)));
  expect_consistent(m.stl);
}

TEST(NearbyCheck, GridCellsDecideWhatMatches) {
  struct Case {
    const char *what;
    NearPair off;
    float tolerance;
    bool matched;
  };
  const Case cases[] = {
      {"same cells", {{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}}, 0.25f, true},
      {"p and p_b on both sides of a cell boundary",
       {{-0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}},
       0.25f,
       false},
      {"another tolerance puts them in one cell",
       {{-0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}},
       0.3f,
       true},
      {"a negative tolerance truncates toward zero",
       {{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}},
       -0.25f,
       true},
      {"tolerance 0 puts everything in cell 0",
       {{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}},
       0.0f,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(near_pair(c.off, false));
    stl_check_facets_exact(&m.stl);
    stl_check_facets_nearby(&m.stl, c.tolerance);
    EXPECT_EQ(m.neighbors(0).neighbor[0] == 2, c.matched);
    EXPECT_EQ(m.stl.stats.edges_fixed, c.matched ? 2 : 0);
    EXPECT_EQ(same_vertex(m.facet(0).vertex[0], p), c.matched);
    expect_consistent(m.stl);
  }
}

TEST(NearbyCheck, ToleranceZeroHashesNoEdge) {
  const NearPair off{{0.01f, 0.02f, 0}, {1.03f, 0.01f, 0}};
  TestMesh m(near_pair(off, false));
  stl_check_facets_exact(&m.stl);
  stl_check_facets_nearby(&m.stl, 0.0f);
  EXPECT_EQ(m.stl.stats.malloced, 0);
  EXPECT_EQ(m.stl.stats.connected_edges, 2);
}

TEST(NearbyCheck, EdgesWithinOneCellAreSkipped) {
  // tolerance 1, origin 0: each facet's edge 0 ends in the cell it starts in
  const float big = 4294967296.0f;  // 2^32: wraps to cell 0
  struct Case {
    const char *what;
    V far;
  };
  const Case cases[] = {
      {"end point in the same unit cell", {0.5f, 0.25f, 0}},
      {"quotient 2^32 wraps onto cell 0", {big, 0, 0}},
      {"quotient beyond the 64-bit range gives cell 0", {1e30f, 0, 0}},
      {"quotient not finite gives cell 0", {std::numeric_limits<float>::infinity(), 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m({make_facet({0, 0, 0}, c.far, {0, 5, 0})});
    m.stl.stats.min = {0, 0, 0};
    stl_check_facets_nearby(&m.stl, 1.0f);
    EXPECT_EQ(m.stl.stats.malloced, 2);
  }
}

TEST(NearbyCheck, MatchWithEqualCornersMovesNothingButCounts) {
  struct Case {
    const char *what;
    V a_end;  // the arriving facet's corner at the waiting facet's (1,0,0)
  };
  const Case cases[] = {
      {"both corners already equal", {1, 0, 0}},
      {"one corner differs, only it moves", {1.01f, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // fresh records: nothing connected yet, so both edges are offered
    TestMesh m(
        {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet(c.a_end, {0, 0, 0}, {0, -1, 0})});
    stl_check_facets_nearby(&m.stl, 0.5f);
    EXPECT_EQ(m.neighbors(0).neighbor[0], 1);
    EXPECT_EQ(m.stl.stats.edges_fixed, 2);
    EXPECT_TRUE(same_vertex(m.facet(0).vertex[0], V{0, 0, 0}));
    EXPECT_TRUE(same_vertex(m.facet(0).vertex[1], c.a_end));
    EXPECT_TRUE(same_vertex(m.facet(0).vertex[2], V{0, 1, 0}));
    expect_consistent(m.stl);
  }
}

TEST(NearbyCheck, EqualYAndZExtentsAreOrderedByY) {
  // b's edge runs from (0,1,0) to (0,0,1.01): z decides, its end goes first.
  // a's edge from (0,0,z) to (0,1,0) is keyed in the same order only when z
  // decides for it too; with equal y and z extents y decides and the keys differ.
  struct Case {
    const char *what;
    float z;
    bool matched;
  };
  const Case cases[] = {
      {"z extent larger", 1.02f, true},
      {"y and z extents equal", 1.0f, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m({make_facet({0, 0, c.z}, {0, 1, 0}, {2, 2, 2}),
                make_facet({0, 1, 0}, {0, 0, 1.01f}, {2, 0, 3})});
    stl_check_facets_nearby(&m.stl, 0.25f);
    EXPECT_EQ(m.neighbors(0).neighbor[0] == 1, c.matched);
  }
}

TEST(NearbyCheck, FullyConnectedMeshReturnsBeforeBuildingATable) {
  TestMesh m(tetrahedron());
  stl_check_facets_exact(&m.stl);
  ASSERT_EQ(m.stl.stats.malloced, 6);
  stl_check_facets_nearby(&m.stl, 0.5f);
  // a new table would have reset the record count
  EXPECT_EQ(m.stl.stats.malloced, 6);
  EXPECT_EQ(m.stl.stats.edges_fixed, 0);
  EXPECT_EQ(m.stl.stats.connected_edges, 12);
}

// ---------------------------------------------------------------------------
// removal of degenerate and unconnected facets

// d = (p2, p, q) lies between g (across p-q), h (across q-p2) and k (across
// p2-p); k2 hangs on k. Moving d's and h's corner p2 onto p, as a nearby fan
// move would, makes d degenerate with corners 0 and 1 equal.
const V dp{0, 0, 0}, dp2{0, 0.5f, 0}, dq{2, 0, 0};
const stl_facet d_facet = make_facet(dp2, dp, dq);
const stl_facet g_facet = make_facet(dq, dp, {1, -1, 0});
const stl_facet h_facet = make_facet(dp2, dq, {1, 1, 0});
const stl_facet h2_facet = make_facet({1, 1, 0}, dq, {3, 1, 0});
const stl_facet k_facet = make_facet(dp, dp2, {-1, 0.25f, 0});
const stl_facet k2_facet = make_facet({-1, 0.25f, 0}, dp2, {-1, 1, 0});

void collapse_d(TestMesh &m, int d, int h) {
  m.facet(d).vertex[0] = {dp.x, dp.y, dp.z};
  if (h >= 0) m.facet(h).vertex[0] = {dp.x, dp.y, dp.z};
}

TEST(RemoveUnconnected, DegenerateFacetJoinsTheFacetsOnItsCollinearEdges) {
  // order g, d, h, k2, k: k is last and moves into d's slot
  TestMesh m({g_facet, d_facet, h_facet, k2_facet, k_facet});
  stl_check_facets_exact(&m.stl);
  ASSERT_EQ(m.stl.stats.connected_facets_3_edge, 1);
  collapse_d(m, 1, 2);
  testing::internal::CaptureStdout();
  stl_remove_unconnected_facets(&m.stl);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(m.stl.stats.number_of_facets, 4);
  EXPECT_EQ(m.stl.stats.facets_removed, 1);
  EXPECT_EQ(m.stl.stats.degenerate_facets, 0);
  // g and h now face each other across p-q
  EXPECT_EQ(m.neighbors(0).neighbor[0], 2);
  EXPECT_EQ(m.neighbors(2).neighbor[0], 0);
  // k sits in slot 1, cut off from d, still joined to k2
  EXPECT_TRUE(same_corners(m.facet(1), k_facet));
  EXPECT_EQ(m.neighbors(1).neighbor[0], -1);
  EXPECT_EQ(m.neighbors(1).neighbor[1], 3);
  EXPECT_EQ(m.neighbors(3).neighbor[0], 1);
  EXPECT_EQ(m.stl.stats.connected_facets_1_edge, 4);
  EXPECT_EQ(m.stl.stats.connected_facets_2_edge, 0);
  EXPECT_EQ(m.stl.stats.connected_facets_3_edge, 0);
  expect_consistent(m.stl);
}

TEST(RemoveUnconnected, DegenerateFacetWithOneOpenCollinearEdgeLeavesItsPartnerOpen) {
  // no g: h keeps h2 and loses d
  TestMesh m({d_facet, h_facet, h2_facet});
  stl_check_facets_exact(&m.stl);
  ASSERT_EQ(m.stl.stats.connected_facets_2_edge, 1);
  collapse_d(m, 0, 1);
  stl_remove_unconnected_facets(&m.stl);
  ASSERT_EQ(m.stl.stats.number_of_facets, 2);
  EXPECT_TRUE(same_corners(m.facet(0), h2_facet));
  EXPECT_EQ(m.neighbors(1).neighbor[0], -1);
  EXPECT_EQ(m.neighbors(1).neighbor[1], 0);
  EXPECT_EQ(m.stl.stats.connected_facets_1_edge, 2);
  EXPECT_EQ(m.stl.stats.connected_facets_2_edge, 0);
  expect_consistent(m.stl);
}

// A sliver and its reversed twin, folded by a corner move: both collinear edges of the now
// degenerate sliver lead to the twin, which loses both connections instead of becoming its own
// neighbour, and goes in its turn as degenerate too.
TEST(RemoveUnconnected, DegenerateFacetFoldedOntoOneFacetLeavesItWithoutThem) {
  const V a{0, 0, 0}, p{0.5f, 0.001f, 0}, b{1, 0, 0};
  const stl_facet sliver = make_facet(a, p, b), twin = make_facet(b, p, a);
  const std::vector<stl_facet> others = moved(tetrahedron(), 5);
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    int sliver, twin;
  };
  const Case cases[] = {
      {"the pair alone", {sliver, twin}, 0, 1},
      {"the pair among a tetrahedron's facets, moved about by the removals",
       {others[0], sliver, others[1], others[2], twin, others[3]},
       1,
       4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(c.facets);
    stl_check_facets_exact(&m.stl);
    ASSERT_EQ(m.stl.stats.connected_facets_3_edge, static_cast<int>(c.facets.size()));
    // p moves onto a in both, as a nearby fan move would
    m.facet(c.sliver).vertex[1] = {a.x, a.y, a.z};
    m.facet(c.twin).vertex[1] = {a.x, a.y, a.z};
    testing::internal::CaptureStdout();
    stl_remove_unconnected_facets(&m.stl);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m.stl.stats.facets_removed, 2);
    ASSERT_EQ(m.stl.stats.number_of_facets, static_cast<int>(c.facets.size()) - 2);
    for (int i = 0; i < m.stl.stats.number_of_facets; i++) {
      EXPECT_TRUE(std::any_of(others.begin(), others.end(), [&](const stl_facet &f) {
        return same_corners(m.facet(i), f);
      })) << i;
    }
    expect_consistent(m.stl);
  }
}

TEST(RemoveUnconnected, FacetWithThreeEqualCornersIsDetachedAndRemoved) {
  TestMesh m(tetrahedron());
  stl_check_facets_exact(&m.stl);
  for (stl_vertex &v : m.facet(1).vertex) v = {7, 7, 7};
  testing::internal::CaptureStdout();
  stl_remove_unconnected_facets(&m.stl);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "removing a facet in stl_remove_degenerate\n");
  EXPECT_EQ(m.stl.stats.number_of_facets, 3);
  EXPECT_EQ(m.stl.stats.facets_removed, 1);
  EXPECT_EQ(m.stl.stats.connected_facets_1_edge, 3);
  EXPECT_EQ(m.stl.stats.connected_facets_2_edge, 3);
  EXPECT_EQ(m.stl.stats.connected_facets_3_edge, 0);
  EXPECT_EQ(open_edges(m.stl), 3);
  expect_consistent(m.stl);
}

TEST(RemoveUnconnected, FacetsWithoutNeighboursGoWhereverTheyAre) {
  const stl_facet lone1 = make_facet({5, 0, 0}, {6, 0, 0}, {5, 1, 0});
  const stl_facet lone2 = make_facet({5, 0, 2}, {6, 0, 2}, {5, 1, 2});
  const stl_facet lone3 = make_facet({5, 0, 4}, {6, 0, 4}, {5, 1, 4});
  const std::vector<stl_facet> tet = tetrahedron();
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    int left;
  };
  const Case cases[] = {
      {"several at the end", {tet[0], tet[1], tet[2], tet[3], lone1, lone2, lone3}, 4},
      {"at the start and the end", {lone1, tet[0], tet[1], lone2, tet[2], tet[3], lone3}, 4},
      {"one connected edge is enough to stay",
       {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet({1, 0, 0}, {0, 0, 0}, {0, -1, 0}),
        make_facet({1, 0, 0}, {0, 0, 0}, {0, 0, 1})},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(c.facets);
    stl_check_facets_exact(&m.stl);
    stl_remove_unconnected_facets(&m.stl);
    EXPECT_EQ(m.stl.stats.number_of_facets, c.left);
    EXPECT_EQ(m.stl.stats.facets_removed, static_cast<int>(c.facets.size()) - c.left);
    EXPECT_EQ(m.stl.stats.connected_facets_1_edge, c.left);
    expect_consistent(m.stl);
  }
}

// ---------------------------------------------------------------------------
// hole filling

std::vector<stl_facet> cube_without(std::vector<int> removed) {
  std::vector<stl_facet> facets;
  std::vector<stl_facet> cube = unit_cube();
  for (int i = 0; i < static_cast<int>(cube.size()); i++) {
    if (std::find(removed.begin(), removed.end(), i) == removed.end()) facets.push_back(cube[i]);
  }
  return facets;
}

bool is_reversed_rotation(const stl_facet &f, const stl_facet &of) {
  for (int s = 0; s < 3; s++) {
    bool all = true;
    for (int k = 0; k < 3; k++) all = all && same_vertex(f.vertex[k], of.vertex[(s + 3 - k) % 3]);
    if (all) return true;
  }
  return false;
}

void expect_added_facet_defaults(const stl_facet &f) {
  EXPECT_EQ(f.normal.x, 0.0f);
  EXPECT_EQ(f.normal.y, 0.0f);
  EXPECT_EQ(f.normal.z, 0.0f);
  EXPECT_EQ(f.extra[0], 0);
  EXPECT_EQ(f.extra[1], 0);
}

TEST(FillHoles, BoxWithOneTriangleMissingGetsItBackReversed) {
  for (int missing : {0, 5, 7, 11}) {
    SCOPED_TRACE(missing);
    TestMesh m(cube_without({missing}));
    stl_check_facets_exact(&m.stl);
    stl_fill_holes(&m.stl);
    ASSERT_EQ(m.stl.stats.number_of_facets, 12);
    EXPECT_EQ(m.stl.stats.facets_added, 1);
    const stl_facet &added = m.facet(11);
    EXPECT_TRUE(is_reversed_rotation(added, unit_cube()[missing]));
    expect_added_facet_defaults(added);
    EXPECT_EQ(open_edges(m.stl), 0);
    EXPECT_EQ(m.stl.stats.connected_facets_3_edge, 12);
    for (int k = 0; k < 3; k++) {
      int rim = m.neighbors(11).neighbor[k];
      EXPECT_GE(m.neighbors(11).which_vertex_not[k], 3);
      EXPECT_GE(mark_towards(m.stl, rim, 11), 3);
    }
    expect_consistent(m.stl);
  }
}

TEST(FillHoles, BoxWithOneSideMissingGetsTwoFacets) {
  for (int side : {0, 3, 5}) {
    SCOPED_TRACE(side);
    TestMesh m(cube_without({2 * side, 2 * side + 1}));
    stl_check_facets_exact(&m.stl);
    stl_fill_holes(&m.stl);
    ASSERT_EQ(m.stl.stats.number_of_facets, 12);
    EXPECT_EQ(m.stl.stats.facets_added, 2);
    EXPECT_EQ(open_edges(m.stl), 0);
    // the two new facets agree with each other and are backwards to the rim
    EXPECT_TRUE(is_neighbor(m.stl, 10, 11));
    EXPECT_LE(mark_towards(m.stl, 10, 11), 2);
    EXPECT_LE(mark_towards(m.stl, 11, 10), 2);
    for (int added : {10, 11}) {
      expect_added_facet_defaults(m.facet(added));
      for (int k = 0; k < 3; k++) {
        int n = m.neighbors(added).neighbor[k];
        if (n < 10) {
          EXPECT_GE(m.neighbors(added).which_vertex_not[k], 3);
        }
      }
    }
    expect_consistent(m.stl);
  }
}

TEST(FillHoles, LoneFacetIsCoveredByItsOwnCopy) {
  const stl_facet lone = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  TestMesh m({lone});
  stl_check_facets_exact(&m.stl);
  stl_fill_holes(&m.stl);
  ASSERT_EQ(m.stl.stats.number_of_facets, 2);
  EXPECT_TRUE(same_corners(m.facet(1), lone));
  expect_added_facet_defaults(m.facet(1));
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(m.neighbors(0).neighbor[k], 1);
    EXPECT_GE(m.neighbors(0).which_vertex_not[k], 3);
  }
  expect_consistent(m.stl);
}

TEST(FillHoles, WalkDirectionFollowsTheEdgeBeforeAsItWasWhenTheFacetWasReached) {
  // f0 = (a,b,c) has edges 0 and 1 open and edge 2 joined to f1 = (a,c,d);
  // f2 = (d,c,e) hangs on f1. Closing edge 0 adds (a,b,d) and connects f0's
  // edge 0, but edge 1 still turns about its end c (edge 0 was open when f0
  // was reached), through f1 and f2 to the open edge c-e
  const V a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0}, e{1, 2, 0};
  TestMesh m({make_facet(a, b, c), make_facet(a, c, d), make_facet(d, c, e)});
  stl_check_facets_exact(&m.stl);
  stl_fill_holes(&m.stl);
  ASSERT_EQ(m.stl.stats.number_of_facets, 6);
  EXPECT_TRUE(same_corners(m.facet(3), make_facet(a, b, d)));
  EXPECT_TRUE(same_corners(m.facet(4), make_facet(b, c, e)));
  EXPECT_TRUE(same_corners(m.facet(5), make_facet(e, d, b)));
  EXPECT_EQ(open_edges(m.stl), 0);
  expect_consistent(m.stl);
}

TEST(FillHoles, ArraysGrowByExactly256WhenFull) {
  // an open n x n grid: the rim is one hole, closed by 4n - 2 new facets,
  // most of them reached only through facets added before them
  for (int n : {1, 10, 100}) {
    SCOPED_TRACE(n);
    TestMesh m(square_grid(n));
    stl_check_facets_exact(&m.stl);
    stl_fill_holes(&m.stl);
    const int added = 4 * n - 2;
    EXPECT_EQ(m.stl.stats.facets_added, added);
    EXPECT_EQ(m.stl.stats.number_of_facets, 2 * n * n + added);
    EXPECT_EQ(m.stl.stats.facets_malloced, 2 * n * n + 256 * ((added + 255) / 256));
    EXPECT_EQ(open_edges(m.stl), 0);
    expect_consistent(m.stl);
  }
}

TEST(FillHoles, SpareCapacityIsUsedBeforeGrowing) {
  TestMesh m(cube_without({4}));
  m.stl.facet_start =
      static_cast<stl_facet *>(std::realloc(m.stl.facet_start, 12 * sizeof(stl_facet)));
  m.stl.neighbors_start =
      static_cast<stl_neighbors *>(std::realloc(m.stl.neighbors_start, 12 * sizeof(stl_neighbors)));
  m.stl.stats.facets_malloced = 12;
  stl_check_facets_exact(&m.stl);
  stl_fill_holes(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_facets, 12);
  EXPECT_EQ(m.stl.stats.facets_malloced, 12);
  expect_consistent(m.stl);
}

TEST(FillHoles, ClosedAndEmptyMeshesAreLeftAlone) {
  TestMesh closed(unit_cube());
  stl_check_facets_exact(&closed.stl);
  stl_fill_holes(&closed.stl);
  EXPECT_EQ(closed.stl.stats.facets_added, 0);
  EXPECT_EQ(closed.stl.stats.number_of_facets, 12);
  EXPECT_EQ(closed.stl.stats.malloced, 0);

  TestMesh empty({});
  stl_fill_holes(&empty.stl);
  EXPECT_EQ(empty.stl.stats.number_of_facets, 0);
  EXPECT_EQ(empty.stl.stats.facets_added, 0);
}

}  // namespace
