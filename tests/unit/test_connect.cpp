// Unit tests of the exact edge check: pairing, backwards neighbours, degenerate facets and table counters.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "mesh_fixture.h"
#include "stl.h"

namespace {

bool same_corners(const stl_facet &a, const stl_facet &b) {
  return std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

void expect_fully_connected(const stl_file &stl) {
  int n = stl.stats.number_of_facets;
  EXPECT_EQ(stl.stats.connected_edges, 3 * n);
  EXPECT_EQ(stl.stats.connected_facets_1_edge, n);
  EXPECT_EQ(stl.stats.connected_facets_2_edge, n);
  EXPECT_EQ(stl.stats.connected_facets_3_edge, n);
  EXPECT_TRUE(neighbors_symmetric(stl));
  EXPECT_TRUE(neighbors_match_corners(stl));
}

float with_bits(float f, unsigned added) {
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  u += added;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

TEST(ExactCheck, ClosedTetrahedronIsFullyConnectedAndConsistent) {
  TestMesh m(tetrahedron());
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_facets, 4);
  EXPECT_EQ(m.stl.stats.degenerate_facets, 0);
  expect_fully_connected(m.stl);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_GE(m.neighbors(i).which_vertex_not[j], 0);
      EXPECT_LE(m.neighbors(i).which_vertex_not[j], 2);
    }
  }
  // a closed mesh leaves nothing waiting in the table
  EXPECT_EQ(m.stl.stats.malloced, 6);
  EXPECT_EQ(m.stl.stats.freed, 6);
}

TEST(ExactCheck, ReversedFacetIsBackwardsNeighbourOnBothSides) {
  std::vector<stl_facet> facets = tetrahedron();
  std::swap(facets[3].vertex[1], facets[3].vertex[2]);
  TestMesh m(facets);
  stl_check_facets_exact(&m.stl);
  expect_fully_connected(m.stl);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 3; j++) {
      int n = m.neighbors(i).neighbor[j];
      int v = m.neighbors(i).which_vertex_not[j];
      bool backwards = i == 3 || n == 3;
      EXPECT_EQ(v >= 3, backwards) << "facet " << i << " edge " << j;
      EXPECT_LE(v, 5);
    }
  }
}

TEST(ExactCheck, DegenerateFacetsAnywhereAreCountedAndRemoved) {
  const stl_facet two_equal = make_facet({1, 1, 1}, {1, 1, 1}, {2, 0, 0});
  const stl_facet three_equal = make_facet({5, 5, 5}, {5, 5, 5}, {5, 5, 5});
  const stl_facet first_and_last = make_facet({0, 2, 0}, {3, 0, 0}, {0, 2, 0});
  struct Case {
    const char *what;
    std::vector<int> order;  // indexes into the tetrahedron, -1..-3 the degenerate facets
    int degenerate;
  };
  const Case cases[] = {
      {"one in the middle", {0, 1, -1, 2, 3}, 1},
      {"two at the end and one in the middle", {0, -2, 1, 2, 3, -1, -3}, 3},
      {"all facets before the sound ones", {-1, -2, -3, 0, 1, 2, 3}, 3},
      {"a moved-in facet that is degenerate too", {-3, 0, 1, 2, 3, -2, -1}, 3},
  };
  const std::vector<stl_facet> tet = tetrahedron();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<stl_facet> facets;
    for (int k : c.order) {
      facets.push_back(k >= 0    ? tet[k]
                       : k == -1 ? two_equal
                       : k == -2 ? three_equal
                                 : first_and_last);
    }
    TestMesh m(facets);
    stl_check_facets_exact(&m.stl);
    EXPECT_EQ(m.stl.stats.degenerate_facets, c.degenerate);
    EXPECT_EQ(m.stl.stats.facets_removed, c.degenerate);
    ASSERT_EQ(m.stl.stats.number_of_facets, 4);
    for (const stl_facet &t : tet) {
      int found = 0;
      for (int i = 0; i < 4; i++) found += same_corners(m.facet(i), t);
      EXPECT_EQ(found, 1);
    }
    expect_fully_connected(m.stl);
  }
}

TEST(ExactCheck, ThirdFacetOnOneEdgeStaysOpen) {
  // three facets on the edge (0,0,0)-(1,0,0); the first two in facet order pair
  const stl_facet sharing[] = {
      make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
      make_facet({1, 0, 0}, {0, 0, 0}, {0, -1, 0}),
      make_facet({1, 0, 0}, {0, 0, 0}, {0, 0, 1}),
  };
  const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {2, 1, 0}};
  for (const auto &order : orders) {
    TestMesh m({sharing[order[0]], sharing[order[1]], sharing[order[2]]});
    stl_check_facets_exact(&m.stl);
    EXPECT_EQ(m.neighbors(0).neighbor[0], 1);
    EXPECT_EQ(m.neighbors(1).neighbor[0], 0);
    EXPECT_EQ(m.neighbors(2).neighbor[0], -1);
    EXPECT_EQ(m.stl.stats.connected_edges, 2);
    EXPECT_EQ(m.stl.stats.connected_facets_1_edge, 2);
    EXPECT_EQ(m.stl.stats.connected_facets_2_edge, 0);
    EXPECT_TRUE(neighbors_match_corners(m.stl));
  }
}

TEST(ExactCheck, CornersAreComparedBitwise) {
  struct Case {
    const char *what;
    float zero;  // the x of the second facet's corner at the origin
    int connected_edges;
  };
  const Case cases[] = {
      {"same bits pair", 0.0f, 2},
      {"negative zero is another vertex", -0.0f, 0},
      {"one unit in the last place apart", with_bits(0.0f, 1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m({make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                make_facet({1, 0, 0}, {c.zero, 0, 0}, {0, -1, 0})});
    stl_check_facets_exact(&m.stl);
    EXPECT_EQ(m.stl.stats.number_of_facets, 2);
    EXPECT_EQ(m.stl.stats.connected_edges, c.connected_edges);
    EXPECT_EQ(m.neighbors(0).neighbor[0] != -1, c.connected_edges == 2);
  }
}

TEST(ExactCheck, SignedZeroCornersDoNotMakeAFacetDegenerate) {
  TestMesh m({make_facet({0, 0, 0}, {-0.0f, 0, 0}, {1, 1, 0})});
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.stl.stats.degenerate_facets, 0);
  EXPECT_EQ(m.stl.stats.number_of_facets, 1);
}

TEST(ExactCheck, ShortestEdgeIsTheLargestAxisExtentOfLoadedEdges) {
  const stl_facet triangle = make_facet({0, 0, 0}, {3, 4, 0}, {10, 0, 0});  // extents 4, 7, 10
  const stl_facet degenerate = make_facet({0, 0, 0}, {0, 0, 0}, {0.5f, 0, 0});
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    float before, after;
  };
  const Case cases[] = {
      {"an edge to (3,4,0) counts 4, not 5", {triangle}, 100.0f, 4.0f},
      {"a smaller value from reading stays", {triangle}, 2.0f, 2.0f},
      {"edges of degenerate facets are not loaded", {degenerate, triangle}, 100.0f, 4.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(c.facets);
    m.stl.stats.shortest_edge = c.before;
    stl_check_facets_exact(&m.stl);
    EXPECT_EQ(m.stl.stats.shortest_edge, c.after);
  }
}

TEST(ExactCheck, TableCountsRecordsAndChainSteps) {
  // q's edge 0 differs from p's only in a z whose bits are 7 * 81397 larger, so
  // both land in one bucket; every other edge has a bucket of its own
  const float z = with_bits(0.5f, 7 * 81397);
  const stl_facet p = make_facet({4, 0, 0}, {1, 0, 0.5f}, {1, 3, 9});
  const stl_facet q = make_facet({4, 0, 0}, {1, 0, z}, {1, 3, 10});
  const stl_facet r = make_facet({1, 0, z}, {4, 0, 0}, {5, 5, 5});  // q's edge 0 reversed
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    int malloced, collisions;
  };
  const Case cases[] = {
      {"empty buckets count no collision", {p}, 3, 0},
      {"appending behind one record counts one step", {p, q}, 6, 1},
      {"pairing with the second record counts nothing", {p, q, r}, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(c.facets);
    stl_check_facets_exact(&m.stl);
    EXPECT_EQ(m.stl.stats.malloced, c.malloced);
    EXPECT_EQ(m.stl.stats.freed, c.malloced);
    EXPECT_EQ(m.stl.stats.collisions, c.collisions);
  }
  TestMesh m({p, q, r});
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.neighbors(0).neighbor[0], -1);
  EXPECT_EQ(m.neighbors(1).neighbor[0], 2);
  EXPECT_EQ(m.neighbors(2).neighbor[0], 1);
}

TEST(ExactCheck, ResetsEarlierNeighbourRecordsAndCounters) {
  TestMesh m(tetrahedron());
  stl_check_facets_exact(&m.stl);
  // a second run must start from scratch, not add to what the first left
  stl_check_facets_exact(&m.stl);
  expect_fully_connected(m.stl);
}

TEST(ExactCheck, EmptyMeshLeavesEverythingAtZero) {
  TestMesh m({});
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.stl.stats.number_of_facets, 0);
  EXPECT_EQ(m.stl.stats.connected_edges, 0);
  EXPECT_EQ(m.stl.stats.connected_facets_1_edge, 0);
  EXPECT_EQ(m.stl.stats.connected_facets_3_edge, 0);
  EXPECT_EQ(m.stl.stats.malloced, 0);
  EXPECT_EQ(m.stl.stats.freed, 0);
  EXPECT_EQ(m.stl.stats.degenerate_facets, 0);
}

TEST(ExactCheck, LargeGridConnectsEveryInnerEdge) {
  // an n x n grid of squares, two facets each: every inner edge pairs, rim edges stay open
  const int n = 300;
  TestMesh m(square_grid(n));
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.stl.stats.connected_edges, 3 * 2 * n * n - 4 * n);
  EXPECT_EQ(m.stl.stats.connected_facets_3_edge, 2 * n * n - 2 * (2 * n - 1));
  EXPECT_TRUE(facet_counters_match_records(m.stl));
  EXPECT_TRUE(neighbors_symmetric(m.stl));
  EXPECT_TRUE(neighbors_match_corners(m.stl));
  EXPECT_EQ(m.stl.stats.freed, m.stl.stats.malloced);
}

}  // namespace
