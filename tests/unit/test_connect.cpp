// Unit tests of the exact edge check: pairing, backwards neighbours, degenerate facets and table counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "connect.h"
#include "mesh_fixture.h"
#include "stl.h"

namespace {

void expect_fully_connected(const stl_file &stl) {
  int n = stl.stats.number_of_facets;
  EXPECT_EQ(stl.stats.connected_edges, 3 * n);
  EXPECT_EQ(stl.stats.connected_facets_1_edge, n);
  EXPECT_EQ(stl.stats.connected_facets_2_edge, n);
  EXPECT_EQ(stl.stats.connected_facets_3_edge, n);
  EXPECT_TRUE(neighbors_symmetric(stl));
  EXPECT_TRUE(neighbors_match_corners(stl));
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
      {"one unit in the last place apart", float_of(bits_of(0.0f) + 1), 0},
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

// Each edge offered either waits in the table (malloced) or pairs with the one waiting there;
// the pass releases every record (freed). The smallest table and one sized for the pass count
// and pair alike.
TEST(ExactCheck, TableCountsRecordsAndPairs) {
  const stl_facet p = make_facet({4, 0, 0}, {1, 0, 0.5f}, {1, 3, 9});
  const stl_facet q = make_facet({4, 0, 0}, {1, 0, 0.75f}, {1, 3, 10});
  const stl_facet r = make_facet({1, 0, 0.75f}, {4, 0, 0}, {5, 5, 5});  // q's edge 0 reversed
  const stl_facet s = make_facet({4, 0, 0}, {1, 0, 0.75f}, {2, 2, 2});  // q's edge 0 again
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    int malloced;
    std::vector<int> edge_0_neighbors;  // of each facet
  };
  const Case cases[] = {
      {"a lone facet's three edges wait", {p}, 3, {-1}},
      {"facets sharing no edge both wait", {p, q}, 6, {-1, -1}},
      {"an edge that pairs does not wait", {p, q, r}, 8, {-1, 2, 1}},
      {"an edge already paired waits again", {q, r, s}, 8, {1, 0, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (tavrel::edge_pairing mode :
         {tavrel::edge_pairing::fixed, tavrel::edge_pairing::standard}) {
      SCOPED_TRACE(mode == tavrel::edge_pairing::fixed ? "smallest table" : "standard");
      TestMesh m(c.facets);
      tavrel::check_facets_exact(&m.stl, mode);
      EXPECT_EQ(m.stl.stats.malloced, c.malloced);
      EXPECT_EQ(m.stl.stats.freed, c.malloced);
      for (size_t i = 0; i < c.facets.size(); i++) {
        EXPECT_EQ(m.neighbors(static_cast<int>(i)).neighbor[0], c.edge_0_neighbors[i]) << i;
      }
      EXPECT_TRUE(neighbors_match_corners(m.stl));
      EXPECT_TRUE(facet_counters_match_records(m.stl));
    }
  }
}

// A step is counted for each record passed over in a chain, except the one before the record
// an edge pairs with. The edges that share a chain are found by asking the table's own hash.
TEST(ExactCheck, TableCountsChainSteps) {
  const stl_facet p = make_facet({4, 0, 0}, {1, 0, 0.5f}, {1, 3, 9});
  const stl_vertex p_from = p.vertex[0], p_to = p.vertex[1];
  // z values past 0.5 until q's edge 0 shares a chain with p's edge 0 and no other edge of p,
  // q or r shares one
  auto chains_of = [](const std::vector<stl_facet> &facets) {
    std::vector<int> chains;
    for (const stl_facet &f : facets) {
      for (int e = 0; e < 3; e++)
        chains.push_back(smallest_table_chain(f.vertex[e], f.vertex[(e + 1) % 3]));
    }
    return chains;
  };
  stl_facet q, r;
  for (uint32_t bits = bits_of(0.5f) + 1;; bits++) {
    const V far{1, 0, float_of(bits)};
    q = make_facet({4, 0, 0}, far, {1, 3, 10});
    r = make_facet(far, {4, 0, 0}, {5, 5, 5});  // q's edge 0 reversed
    if (smallest_table_chain(q.vertex[0], q.vertex[1]) != smallest_table_chain(p_from, p_to))
      continue;
    std::vector<int> chains = chains_of({p, q, r});
    // p's edge 0, q's edge 0 and r's edge 0 in one chain, the six others each alone
    std::vector<int> others = {chains[1], chains[2], chains[4], chains[5], chains[7], chains[8]};
    others.push_back(chains[0]);
    std::sort(others.begin(), others.end());
    if (std::adjacent_find(others.begin(), others.end()) == others.end()) break;
  }
  struct Case {
    const char *what;
    std::vector<stl_facet> facets;
    int collisions;
  };
  const Case cases[] = {
      {"empty chains count no step", {p}, 0},
      {"waiting behind one record counts one step", {p, q}, 1},
      {"pairing with the second record counts nothing", {p, q, r}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(c.facets);
    tavrel::check_facets_exact(&m.stl, tavrel::edge_pairing::fixed);
    EXPECT_EQ(m.stl.stats.collisions, c.collisions);
    // a second pass counts its own steps, not on top of the first's
    tavrel::check_facets_exact(&m.stl, tavrel::edge_pairing::fixed);
    EXPECT_EQ(m.stl.stats.collisions, c.collisions);
  }
  // the pair in the shared chain is found past the record ahead of it
  TestMesh m({p, q, r});
  stl_check_facets_exact(&m.stl);
  EXPECT_EQ(m.neighbors(0).neighbor[0], -1);
  EXPECT_EQ(m.neighbors(1).neighbor[0], 2);
  EXPECT_EQ(m.neighbors(2).neighbor[0], 1);
}

// more edges waiting than the table has chains must share chains, each share a step
TEST(ExactCheck, CrowdedTableCountsAtLeastTheEdgesBeyondItsChains) {
  TestMesh m(separate_facets(30000));
  tavrel::check_facets_exact(&m.stl, tavrel::edge_pairing::fixed);
  ASSERT_EQ(m.stl.stats.malloced, 90000);
  ASSERT_LT(m.stl.M, m.stl.stats.malloced);
  EXPECT_GE(m.stl.stats.collisions, m.stl.stats.malloced - m.stl.M);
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
