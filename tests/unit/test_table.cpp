// Unit tests of edge pairing: all ways of pairing give the same meshes; tables grow with a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "connect.h"
#include "mesh_fixture.h"
#include "stl.h"

namespace {

// Small parts away from the torus whose corners only compare equal bitwise: tetrahedra
// through signed zeros and through NaN corners with equal bits, a tetrahedron with a zero of
// the other sign at one corner, and a facet whose edge has an extent of negative zero.
std::vector<stl_facet> odd_bit_parts() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float other_nan = float_of(0x7fc00001u);
  auto tetra = [](V o, V x, V y, V z) {
    return std::vector<stl_facet>{make_facet(o, y, x), make_facet(o, x, z), make_facet(o, z, y),
                                  make_facet(x, y, z)};
  };
  std::vector<stl_facet> parts;
  auto add = [&parts](const std::vector<stl_facet> &more) {
    parts.insert(parts.end(), more.begin(), more.end());
  };
  add(tetra({20, -0.0f, 0}, {21, 0, -0.0f}, {20, 1, 0}, {20, 0, 1}));
  add(tetra({30, nan, 0}, {31, 0, nan}, {30, 1, 0}, {nan, 0, 1}));
  // the same tetrahedron with the other NaN at one corner of one facet: that facet stays apart
  std::vector<stl_facet> odd = tetra({40, nan, 0}, {41, 0, nan}, {40, 1, 0}, {nan, 0, 1});
  odd[3].vertex[2].x = other_nan;
  add(odd);
  // one corner +0 in two facets and -0 in the others
  std::vector<stl_facet> zeros = tetra({0, 0, 50}, {1, 0, 50}, {0, 1, 50}, {0, 0, 51});
  zeros[0].vertex[0].x = -0.0f;
  zeros[1].vertex[0].x = -0.0f;
  add(zeros);
  add({make_facet({-0.0f, -0.0f, -0.0f}, {0, 0, 0}, {60, 2, 3})});
  return parts;
}

// Pairs of facets away from the torus, for the nearby check: a sliver whose last corner lies a
// hair from its first one, so that its first two edges have equal cell keys, and a facet with
// an edge close to those two, and a far corner at y 8.
std::vector<stl_facet> sliver_pairs(int count) {
  std::vector<stl_facet> facets;
  for (int k = 0; k < count; k++) {
    float x = 10.0f + 0.25f * static_cast<float>(k);
    V a{x, 6.5f, 0.5f}, b{x + 0.125f, 6.625f, 0.5f}, c{x + 2e-5f, 6.5f, 0.5f};
    V a_near{x + 3e-5f, 6.5f, 0.5f}, b_near{x + 0.125f, 6.625f, 0.50003f};
    facets.push_back(make_facet(a, b, c));
    facets.push_back(make_facet(b_near, a_near, {x, 8.0f, 0.5f}));
  }
  return facets;
}

// Disjoint triangles whose edges from (0.5, 0.25, 0) to (0.25, 0.5, z) all fall in one chain of
// the smallest table, the z values found by asking the table's own hash. All of them wait in
// that chain, then their reversed twins pair with them. 600 are enough that a standard pass of
// them alone gives up on the crowded table.
std::vector<stl_facet> one_chain_fans(int fans = 600) {
  const V p{0.5f, 0.25f, 0};
  const stl_vertex from = {p.x, p.y, p.z};
  std::vector<stl_facet> facets, twins;
  int chain = -1;
  for (uint32_t bits = bits_of(1.0f); static_cast<int>(facets.size()) < fans; bits++) {
    const V q{0.25f, 0.5f, float_of(bits)};
    const int here = smallest_table_chain(from, {q.x, q.y, q.z});
    if (chain == -1) chain = here;
    if (here != chain) continue;
    const V s{2.0f + static_cast<float>(facets.size()), 3, 0};
    facets.push_back(make_facet(p, q, s));
    twins.push_back(make_facet(q, p, s));
  }
  facets.insert(facets.end(), twins.begin(), twins.end());
  return facets;
}

// what a stage leaves, and which stage it was
struct Outcome : MeshState {
  const char *stage;
};

Outcome capture(const char *stage, const stl_file &stl) { return {state_of(stl), stage}; }

// equal bit for bit, apart from the chain steps of the tables
void expect_same(const Outcome &want, const Outcome &got) {
  ASSERT_EQ(want.facets.size(), got.facets.size());
  for (size_t i = 0; i < want.facets.size(); i++) {
    ASSERT_EQ(std::memcmp(&want.facets[i], &got.facets[i], sizeof(stl_facet)), 0) << "facet " << i;
    const stl_neighbors &a = want.neighbors[i], &b = got.neighbors[i];
    ASSERT_EQ(std::memcmp(a.neighbor, b.neighbor, sizeof a.neighbor), 0) << "facet " << i;
    ASSERT_EQ(std::memcmp(a.which_vertex_not, b.which_vertex_not, sizeof a.which_vertex_not), 0)
        << "facet " << i;
  }
  const stl_stats &s = want.stats, &t = got.stats;
  EXPECT_EQ(s.number_of_facets, t.number_of_facets);
  EXPECT_EQ(bits_of(s.shortest_edge), bits_of(t.shortest_edge));
  EXPECT_EQ(s.connected_edges, t.connected_edges);
  EXPECT_EQ(s.connected_facets_1_edge, t.connected_facets_1_edge);
  EXPECT_EQ(s.connected_facets_2_edge, t.connected_facets_2_edge);
  EXPECT_EQ(s.connected_facets_3_edge, t.connected_facets_3_edge);
  EXPECT_EQ(s.degenerate_facets, t.degenerate_facets);
  EXPECT_EQ(s.facets_removed, t.facets_removed);
  EXPECT_EQ(s.facets_added, t.facets_added);
  EXPECT_EQ(s.edges_fixed, t.edges_fixed);
  EXPECT_EQ(s.facets_malloced, t.facets_malloced);
  EXPECT_EQ(s.malloced, t.malloced);
  EXPECT_EQ(s.freed, t.freed);
}

const char *name_of(tavrel::edge_pairing mode) {
  switch (mode) {
    case tavrel::edge_pairing::standard: return "standard";
    case tavrel::edge_pairing::fixed: return "smallest table";
    case tavrel::edge_pairing::tables: return "sized tables";
    case tavrel::edge_pairing::grouped: return "grouped";
    case tavrel::edge_pairing::regathered: return "regathered";
  }
  return "?";
}

enum class Repair { none, all, fill_only };

// The exact check, then the repairs as the driver runs them: two nearby passes (the tolerance
// of the second half as large again), the removals and hole filling; or hole filling alone.
// One outcome per stage run.
std::vector<Outcome> run_stages(tavrel::edge_pairing mode, const std::vector<stl_facet> &facets,
                                Repair repair) {
  constexpr float kTolerance = 0.01f;
  TestMesh m(facets);
  std::vector<Outcome> outcomes;
  tavrel::check_facets_exact(&m.stl, mode);
  outcomes.push_back(capture("exact check", m.stl));
  auto open = [&m] { return m.stl.stats.connected_facets_3_edge < m.stl.stats.number_of_facets; };
  if (repair == Repair::all) {
    for (float tolerance : {kTolerance, 1.5f * kTolerance}) {
      if (open()) tavrel::check_facets_nearby(&m.stl, tolerance, mode);
      outcomes.push_back(capture("nearby pass", m.stl));
    }
    if (open()) stl_remove_unconnected_facets(&m.stl);
    outcomes.push_back(capture("removal", m.stl));
  }
  if (repair != Repair::none) {
    if (open()) tavrel::fill_holes(&m.stl, mode);
    outcomes.push_back(capture("hole filling", m.stl));
  }
  return outcomes;
}

struct PairingCase {
  const char *what;
  std::function<std::vector<stl_facet>()> build;
  Repair repair;
  bool hands_over;  // the standard pass leaves its table for grouping partway
  bool backwards;   // some pairs run the same way
};

std::vector<stl_facet> jittered_rings() {
  std::vector<stl_facet> facets = damaged_torus(
      {.nu = 200, .nv = 160, .seam_jitter = 1e-5f, .holes = 20, .reversed = 30, .degenerate = 20});
  std::vector<stl_facet> slivers = sliver_pairs(20);
  facets.insert(facets.end(), slivers.begin(), slivers.end());
  shuffle_facets(facets, 11);
  return facets;
}

TEST(EdgePairing, EveryWayGivesTheSameMeshes) {
  auto damaged = [](bool shuffled) {
    std::vector<stl_facet> facets =
        damaged_torus({.nu = 240, .nv = 160, .holes = 40, .reversed = 60, .degenerate = 50});
    if (shuffled) shuffle_facets(facets, 7);
    return facets;
  };
  const PairingCase cases[] = {
      {"shuffled torus with holes, reversed and degenerate facets", [&] { return damaged(true); },
       Repair::all, true, true},
      {"the same torus in grid order stays on the table", [&] { return damaged(false); },
       Repair::all, false, true},
      {"shuffled torus whose every ring is a jittered seam, with slivers", jittered_rings,
       Repair::all, true, true},
      {"the jittered seams filled as holes", jittered_rings, Repair::fill_only, true, true},
      {"shuffled torus with three to five facets on some edges, signed zeros and NaN corners",
       [] {
         std::vector<stl_facet> facets =
             damaged_torus({.nu = 240, .nv = 160, .degenerate = 30, .fins = 300});
         std::vector<stl_facet> odd = odd_bit_parts();
         facets.insert(facets.end(), odd.begin(), odd.end());
         shuffle_facets(facets, 5);
         // degenerate facets last, so some move into freed slots in their turn
         facets.push_back(make_facet({9, 9, 9}, {9, 9, 9}, {9, 9, 9}));
         facets.push_back(make_facet({8, 8, 8}, {7, 7, 7}, {8, 8, 8}));
         return facets;
       },
       Repair::none, true, true},
      {"edges crowded into one chain of the smallest table", [] { return one_chain_fans(); },
       Repair::none, true, false},
      {"a torus in grid order, then edges crowded into one chain",
       [&] {
         // enough fans that their steps pass the bound the torus's edges have raised
         std::vector<stl_facet> facets = damaged(false), fans = one_chain_fans(2400);
         facets.insert(facets.end(), fans.begin(), fans.end());
         return facets;
       },
       Repair::none, true, true},
      {"a torus in grid order, then a shuffled one",
       [&] {
         std::vector<stl_facet> facets = damaged(false);
         // large enough that more edges wait than the table holds
         std::vector<stl_facet> second = damaged_torus({.nu = 300, .nv = 200, .degenerate = 20});
         shuffle_facets(second, 3);
         facets.insert(facets.end(), second.begin(), second.end());
         return facets;
       },
       Repair::all, true, true},
  };
  for (const PairingCase &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<stl_facet> facets = c.build();
    std::vector<Outcome> want = run_stages(tavrel::edge_pairing::fixed, facets, c.repair);
    // the reference is sound and the fixture has what it is meant to have
    Outcome &exact = want.front();
    stl_file view = view_of(exact);
    EXPECT_TRUE(neighbors_symmetric(view));
    EXPECT_TRUE(neighbors_match_corners(view));
    EXPECT_TRUE(facet_counters_match_records(view));
    EXPECT_EQ(backwards_entries(view) > 0, c.backwards);
    EXPECT_GT(exact.stats.malloced, 0);
    // the partitions are paired on one thread, or by the parallel engine on several, and the
    // standard pass counts the same chain steps on any number of threads
    int one_thread_steps = -1;
    for (int threads : {1, 2, 3, 8}) {
      stl_set_threads(threads);
      for (tavrel::edge_pairing mode :
           {tavrel::edge_pairing::tables, tavrel::edge_pairing::grouped,
            tavrel::edge_pairing::regathered, tavrel::edge_pairing::standard}) {
        SCOPED_TRACE(name_of(mode));
        SCOPED_TRACE(threads);
        const std::vector<Outcome> got = run_stages(mode, facets, c.repair);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < want.size(); k++) {
          SCOPED_TRACE(want[k].stage);
          expect_same(want[k], got[k]);
        }
        if (mode == tavrel::edge_pairing::standard) {
          // up to the hand-over both take the same steps in the same table
          if (c.hands_over) {
            EXPECT_LT(got.front().stats.collisions, exact.stats.collisions);
          } else {
            EXPECT_EQ(got.front().stats.collisions, exact.stats.collisions);
          }
          if (threads == 1) one_thread_steps = got.front().stats.collisions;
          EXPECT_EQ(got.front().stats.collisions, one_thread_steps);
        }
      }
    }
    stl_set_threads(0);
  }
}

TEST(EdgePairing, TablesSizedForThePassKeepChainsShort) {
  const std::vector<stl_facet> facets = jittered_rings();
  const tavrel::edge_pairing modes[] = {tavrel::edge_pairing::standard,
                                        tavrel::edge_pairing::fixed};
  int64_t nearby_steps[2], nearby_edges = 0;
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(name_of(modes[k]));
    TestMesh m(facets);
    tavrel::check_facets_exact(&m.stl, modes[k]);
    nearby_edges = open_edges(m.stl);
    tavrel::check_facets_nearby(&m.stl, 0.01f, modes[k]);
    nearby_steps[k] = m.stl.stats.collisions;
    // each sliver pairs with its neighbour facet, never with itself
    int partners = 0;
    for (int i = 0; i < m.stl.stats.number_of_facets; i++) {
      if (m.facet(i).vertex[0].y < 6.4f) continue;
      const stl_neighbors &record = m.neighbors(i);
      int paired = 0;
      for (int n : record.neighbor) {
        EXPECT_NE(n, i);
        paired += n != -1;
      }
      EXPECT_EQ(paired, 1);
      partners++;
    }
    EXPECT_EQ(partners, 40);
  }
  // cell keys crowd the smallest table's division hash; a table sized for the pass, with the
  // mixed hash, keeps the chains short
  EXPECT_LT(nearby_steps[0] * 100, nearby_steps[1]);
  EXPECT_LT(nearby_steps[0], nearby_edges / 4);
}

}  // namespace
