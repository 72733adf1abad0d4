// Tests of shared-vertex generation and of the OFF and VRML texts; every writer's file is
// tested with the others in test_stl_io.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "shared_walks.h"
#include "stl.h"

namespace {

std::vector<stl_facet> single_facet() {
  return {make_facet({-1.5f, 2, 0}, {3.25f, -0.5f, 1}, {0, 0, -7})};
}

std::vector<stl_facet> two_sharing_edge() {
  return {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet({1, 0, 0}, {1, 1, 0}, {0, 1, 0})};
}

std::vector<stl_facet> two_touching_at_point() {
  return {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet({1, 0, 0}, {2, 0, 0}, {2, 1, 0})};
}

// three facets around (0,0,0), open on both sides; facet 0 sits in the middle
std::vector<stl_facet> open_fan_started_in_middle() {
  V c{0, 0, 0}, a{1, 0, 0}, b{1, 1, 0}, d{0, 1, 0}, e{-1, 1, 0};
  return {make_facet(c, b, d), make_facet(c, a, b), make_facet(c, d, e)};
}

struct CountCase {
  const char *what;
  std::vector<stl_facet> facets;
  bool linked;         // neighbour records set from the coordinates
  bool coords_decide;  // corners share an index exactly when their coordinates match
  int vertices;
  int capacity;
};

std::vector<CountCase> count_cases() {
  return {
      {"empty mesh: nothing, no capacity", {}, true, true, 0, 0},
      {"single facet: capacity grows from 0 to 1024", single_facet(), false, true, 3, 1024},
      {"closed tetrahedron: capacity 2 grows once", tetrahedron(), true, true, 4, 1026},
      {"tetrahedron without records: a vertex per corner", tetrahedron(), false, false, 12, 1026},
      {"two facets sharing an edge", two_sharing_edge(), true, true, 4, 1025},
      {"two facets touching at a point keep both corners", two_touching_at_point(), true, false, 6,
       1025},
      {"border fan reached from its middle facet walks both ways", open_fan_started_in_middle(),
       true, true, 5, 1025},
      {"backwards neighbour flips the walk", reversed(tetrahedron(), {3}), true, true, 4, 1026},
      {"closed cube", unit_cube(), true, true, 8, 1030},
      {"cube with reversed facets", reversed(unit_cube(), {1, 4, 7, 10}), true, true, 8, 1030},
      {"many open facets grow in fixed steps", separate_facets(1000), true, true, 3000, 3572},
  };
}

// shape of any generated result: indices in range, numbered in the order met
void expect_well_formed(const stl_file &stl) {
  ASSERT_LE(stl.stats.shared_vertices, stl.stats.shared_malloced);
  int next_new = 0;
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      int k = stl.v_indices[i].vertex[j];
      ASSERT_GE(k, 0) << "facet " << i << " corner " << j;
      ASSERT_LT(k, stl.stats.shared_vertices) << "facet " << i << " corner " << j;
      ASSERT_LE(k, next_new) << "index skips ahead at facet " << i << " corner " << j;
      if (k == next_new) next_new++;
    }
  }
  EXPECT_EQ(next_new, stl.stats.shared_vertices) << "some shared vertex is never used";
}

}  // namespace

TEST(SharedVertices, CountsCapacityAndGrouping) {
  for (CountCase &c : count_cases()) {
    SCOPED_TRACE(c.what);
    TestMesh mesh(c.facets);
    if (c.linked) link_edges_bitwise(mesh.stl);
    stl_generate_shared_vertices(&mesh.stl);
    stl_file &stl = mesh.stl;

    EXPECT_EQ(stl.stats.shared_vertices, c.vertices);
    EXPECT_EQ(stl.stats.shared_malloced, c.capacity);
    expect_well_formed(stl);
    int n = stl.stats.number_of_facets;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < 3; j++) {
        EXPECT_TRUE(
            same_vertex(stl.v_shared[stl.v_indices[i].vertex[j]], stl.facet_start[i].vertex[j]))
            << "facet " << i << " corner " << j;
      }
    }
    if (!c.coords_decide) continue;
    for (int a = 0; a < 3 * n; a++) {
      for (int b = a + 1; b < 3 * n; b++) {
        bool same_index = stl.v_indices[a / 3].vertex[a % 3] == stl.v_indices[b / 3].vertex[b % 3];
        bool same_place =
            same_vertex(stl.facet_start[a / 3].vertex[a % 3], stl.facet_start[b / 3].vertex[b % 3]);
        EXPECT_EQ(same_index, same_place) << "corners " << a << " and " << b;
      }
    }
  }
}

TEST(SharedVertices, TetrahedronNumberedInScanOrder) {
  TestMesh mesh(tetrahedron());
  link_edges_bitwise(mesh.stl);
  stl_generate_shared_vertices(&mesh.stl);

  const int expected[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {2, 1, 3}};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(mesh.stl.v_indices[i].vertex[j], expected[i][j]);
  }
  const stl_vertex order[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int k = 0; k < 4; k++) EXPECT_TRUE(same_vertex(mesh.stl.v_shared[k], order[k])) << k;
}

TEST(SharedVertices, WithoutRecordsEveryCornerIsItsOwnVertex) {
  TestMesh mesh(unit_cube());
  stl_generate_shared_vertices(&mesh.stl);
  ASSERT_EQ(mesh.stl.stats.shared_vertices, 36);
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(mesh.stl.v_indices[i].vertex[j], 3 * i + j);
  }
}

TEST(SharedVertices, RecordsDecideEvenWhenCoordinatesDiffer) {
  TestMesh mesh(two_sharing_edge());
  link_edges_bitwise(mesh.stl);
  // facet 1's copy of the shared corner (1,0,0) drifts by one bit after linking
  stl_vertex first = mesh.facet(0).vertex[1];
  mesh.facet(1).vertex[0].x = std::nextafter(1.0f, 2.0f);
  stl_generate_shared_vertices(&mesh.stl);

  EXPECT_EQ(mesh.stl.stats.shared_vertices, 4);
  EXPECT_EQ(mesh.stl.v_indices[1].vertex[0], mesh.stl.v_indices[0].vertex[1]);
  EXPECT_TRUE(same_vertex(mesh.stl.v_shared[mesh.stl.v_indices[0].vertex[1]], first));
}

TEST(SharedVertices, AfterExactCheck) {
  TestMesh mesh(reversed(unit_cube(), {2, 5}));
  stl_check_facets_exact(&mesh.stl);
  stl_generate_shared_vertices(&mesh.stl);
  EXPECT_EQ(mesh.stl.stats.shared_vertices, 8);
  expect_well_formed(mesh.stl);
}

// records that no connectivity pass would leave must still give a finished,
// in-range result instead of a hang or a stray write
TEST(SharedVertices, InconsistentRecordsEndWithValidIndices) {
  struct Link {
    int facet, edge, neighbor, vnot;
  };
  struct Case {
    const char *what;
    std::vector<Link> links;
  };
  const Case cases[] = {
      {"loop between facets 1 and 2 that never returns to facet 0",
       {{0, 2, 1, 0}, {1, 0, 2, 0}, {2, 0, 1, 0}}},
      {"neighbour past the last facet", {{0, 2, 5, 0}, {1, 0, 3, 1}}},
      {"negative neighbour other than -1", {{0, 2, -7, 0}}},
      {"corner mark above 5", {{0, 2, 1, 9}}},
      {"negative corner mark", {{0, 2, 1, -1}}},
      {"facet naming itself", {{0, 2, 0, 1}, {1, 1, 1, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh mesh(separate_facets(3));
    for (const Link &l : c.links) {
      mesh.neighbors(l.facet).neighbor[l.edge] = l.neighbor;
      mesh.neighbors(l.facet).which_vertex_not[l.edge] = static_cast<signed char>(l.vnot);
    }
    stl_generate_shared_vertices(&mesh.stl);
    expect_well_formed(mesh.stl);
  }
}

TEST(SharedVertices, RandomRecordsEndWithValidIndices) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> neighbor(-2, 9);
  std::uniform_int_distribution<int> vnot(-1, 7);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    TestMesh mesh(separate_facets(8));
    for (int i = 0; i < 8; i++) {
      for (int e = 0; e < 3; e++) {
        mesh.neighbors(i).neighbor[e] = neighbor(random);
        mesh.neighbors(i).which_vertex_not[e] = static_cast<signed char>(vnot(random));
      }
    }
    stl_generate_shared_vertices(&mesh.stl);
    expect_well_formed(mesh.stl);
  }
}

// ---- every way of grouping the corners gives the same result

namespace {

// what generation leaves: every index, the whole capacity of the vertex list, the counters
struct SharedOutcome {
  std::vector<int> indices;
  std::vector<stl_vertex> vertices;
  int shared_vertices;
  int shared_malloced;
};

SharedOutcome outcome_of(const stl_file &stl) {
  SharedOutcome o;
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int k : stl.v_indices[i].vertex) o.indices.push_back(k);
  }
  o.vertices.assign(stl.v_shared, stl.v_shared + stl.stats.shared_malloced);
  o.shared_vertices = stl.stats.shared_vertices;
  o.shared_malloced = stl.stats.shared_malloced;
  return o;
}

SharedOutcome generate_with(stl_file &stl, void (*generate)(stl_file *)) {
  generate(&stl);
  return outcome_of(stl);
}

// equal bit for bit, the vertex list up to its capacity; the first difference is reported
void expect_same_outcome(const SharedOutcome &want, const SharedOutcome &got) {
  EXPECT_EQ(want.shared_vertices, got.shared_vertices);
  ASSERT_EQ(want.shared_malloced, got.shared_malloced);
  ASSERT_EQ(want.indices.size(), got.indices.size());
  for (size_t c = 0; c < want.indices.size(); c++) {
    ASSERT_EQ(want.indices[c], got.indices[c]) << "facet " << c / 3 << " corner " << c % 3;
  }
  for (size_t k = 0; k < want.vertices.size(); k++) {
    ASSERT_TRUE(same_vertex(want.vertices[k], got.vertices[k])) << "vertex slot " << k;
  }
}

enum class Classes { apply, decline, either };

// The fan walks are the reference: the standard way gives what they give, and so do the corner
// classes wherever they apply. Returns whether they applied.
bool expect_every_way_alike(stl_file &stl, Classes classes) {
  SharedOutcome want = generate_with(stl, tavrel::generate_by_fan_walks);
  bool applied = tavrel::generate_by_corner_classes(&stl);
  SharedOutcome by_classes = outcome_of(stl);
  if (classes == Classes::apply) {
    EXPECT_TRUE(applied) << "the corner classes declined";
  } else if (classes == Classes::decline) {
    EXPECT_FALSE(applied) << "the corner classes applied";
  }
  if (applied) {
    SCOPED_TRACE("corner classes");
    expect_same_outcome(want, by_classes);
  }
  SCOPED_TRACE("standard");
  expect_same_outcome(want, generate_with(stl, stl_generate_shared_vertices));
  return applied;
}

void set_entry(stl_file &stl, int facet, int edge, int neighbor, int vnot) {
  stl.neighbors_start[facet].neighbor[edge] = neighbor;
  stl.neighbors_start[facet].which_vertex_not[edge] = static_cast<signed char>(vnot);
}

// Facets a and b joined across edges 0 and 1 by records that answer each other: corner 0 of a
// is linked to corner 1 of b and that to corner 2 of a, and corner 1 of a to corners 0 and 2 of
// b. Whichever facet is lower, some class holds two corners of its lowest facet, and the walk
// from it stops back at that facet.
void join_twice(stl_file &stl, int a, int b) {
  set_entry(stl, a, 0, b, 2);
  set_entry(stl, b, 0, a, 2);
  set_entry(stl, a, 1, b, 0);
  set_entry(stl, b, 1, a, 0);
  set_entry(stl, a, 2, -1, 0);
  set_entry(stl, b, 2, -1, 0);
}

std::vector<stl_facet> shuffled(std::vector<stl_facet> facets, uint64_t seed) {
  shuffle_facets(facets, seed);
  return facets;
}

std::vector<stl_facet> joined(std::vector<std::vector<stl_facet>> parts) {
  std::vector<stl_facet> all;
  for (const std::vector<stl_facet> &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<stl_facet> torus(int nu, int nv, int holes = 0, int reversed = 0, int degenerate = 0) {
  return damaged_torus(
      {.nu = nu, .nv = nv, .holes = holes, .reversed = reversed, .degenerate = degenerate});
}

void exact_check(stl_file &stl) { stl_check_facets_exact(&stl); }
void no_records(stl_file &) {}

struct WalkCase {
  const char *what;
  std::vector<stl_facet> facets;
  std::function<void(stl_file &)> records;
  Classes classes;
};

}  // namespace

TEST(SharedWalks, EveryWayGivesTheSameVertices) {
  const WalkCase cases[] = {
      {"shuffled closed torus", shuffled(torus(60, 40), 3), exact_check, Classes::apply},
      {"shuffled torus with holes and reversed facets: open fans, backwards neighbours",
       shuffled(torus(60, 40, 30, 40, 10), 4), exact_check, Classes::apply},
      {"open grid in scan order: border fans walked both ways", square_grid(20), exact_check,
       Classes::apply},
      {"shuffled open grid", shuffled(square_grid(20), 5), exact_check, Classes::apply},
      {"several parts shuffled together",
       shuffled(joined({torus(20, 12, 4), moved(unit_cube(), 9), moved(tetrahedron(), -9),
                        moved(square_grid(3), 20)}),
                6),
       exact_check, Classes::apply},
      {"isolated facets: every walk ends at once both ways", separate_facets(40), exact_check,
       Classes::apply},
      {"no neighbour records at all", unit_cube(), no_records, Classes::apply},
      {"two closed parts touching at one point", joined({tetrahedron(), moved(tetrahedron(), 1)}),
       exact_check, Classes::apply},
      {"a class holding two corners of its lowest facet", separate_facets(4),
       [](stl_file &stl) { join_twice(stl, 1, 3); }, Classes::decline},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh mesh(c.facets);
    c.records(mesh.stl);
    expect_every_way_alike(mesh.stl, c.classes);
  }
}

namespace {

// records that no longer answer each other at entry 2 of a facet
struct Damage {
  const char *what;
  std::function<void(stl_file &, int)> apply;
};

signed char &answer_vnot(stl_file &stl, int facet, int edge) {
  const stl_neighbors &record = stl.neighbors_start[facet];
  return stl.neighbors_start[record.neighbor[edge]]
      .which_vertex_not[(record.which_vertex_not[edge] % 3 + 1) % 3];
}

const Damage kDamages[] = {
    {"the answer names another facet",
     [](stl_file &stl, int f) {
       const stl_neighbors &record = stl.neighbors_start[f];
       int g = record.neighbor[2];
       int other = f != 0 && g != 0 ? 0 : f != 1 && g != 1 ? 1 : 2;
       stl.neighbors_start[g].neighbor[(record.which_vertex_not[2] % 3 + 1) % 3] = other;
     }},
    {"the answer names the wrong corner",
     [](stl_file &stl, int f) {
       signed char &w = answer_vnot(stl, f, 2);
       w = static_cast<signed char>(w / 3 * 3 + (w % 3 + 1) % 3);
     }},
    {"the two sides disagree on running backwards",
     [](stl_file &stl, int f) {
       signed char &w = answer_vnot(stl, f, 2);
       w = static_cast<signed char>(w < 3 ? w + 3 : w - 3);
     }},
    {"a link that only one side knows",
     [](stl_file &stl, int f) { stl.neighbors_start[f].neighbor[2] = -1; }},
    {"an entry naming its own facet",
     [](stl_file &stl, int f) { stl.neighbors_start[f].neighbor[2] = f; }},
    {"a neighbour past the last facet",
     [](stl_file &stl, int f) {
       stl.neighbors_start[f].neighbor[2] = stl.stats.number_of_facets + 5;
     }},
    {"a negative neighbour other than -1",
     [](stl_file &stl, int f) { stl.neighbors_start[f].neighbor[2] = -7; }},
    {"a negative corner mark",
     [](stl_file &stl, int f) { stl.neighbors_start[f].which_vertex_not[2] = -1; }},
    {"a corner mark above 5 whose flag the answer does not share",
     [](stl_file &stl, int f) {
       signed char &v = stl.neighbors_start[f].which_vertex_not[2];
       v = static_cast<signed char>(v < 3 ? v + 6 : v % 3);
     }},
};

// A shuffled mesh linked by the exact check, and copies of it with more separate facets after
// it, unlinked.
class LinkedMesh {
 public:
  explicit LinkedMesh(std::vector<stl_facet> facets)
      : facets_(std::move(facets)), linked_(facets_) {
    stl_check_facets_exact(&linked_.stl);
  }
  int facets() const { return linked_.stl.stats.number_of_facets; }
  std::unique_ptr<TestMesh> copy(int extra = 0) const {
    auto mesh = std::make_unique<TestMesh>(joined({facets_, separate_facets(extra)}));
    std::copy(linked_.stl.neighbors_start, linked_.stl.neighbors_start + facets(),
              mesh->stl.neighbors_start);
    return mesh;
  }

 private:
  std::vector<stl_facet> facets_;
  TestMesh linked_;
};

}  // namespace

// Wherever an entry is not answered, or a class holds two corners of its lowest facet, the
// corner classes give way and the standard way gives what the fan walks give, whether the
// damage is met first or last.
TEST(SharedWalks, RecordsThatDoNotAnswerEachOtherLeaveItToTheFanWalks) {
  const LinkedMesh small(shuffled(torus(30, 20, 4, 6), 8));
  const int n = small.facets();
  for (const Damage &d : kDamages) {
    for (int f : {0, n - 1}) {
      SCOPED_TRACE(std::string(d.what) + " at facet " + std::to_string(f));
      auto mesh = small.copy();
      ASSERT_NE(mesh->neighbors(f).neighbor[2], -1);
      d.apply(mesh->stl, f);
      expect_every_way_alike(mesh->stl, Classes::decline);
    }
  }
  auto mesh = small.copy(2);
  join_twice(mesh->stl, n, n + 1);
  expect_every_way_alike(mesh->stl, Classes::decline);
}

// On a mesh large enough and in no spatial order the standard way tries the corner classes
// first: where they give way late, after numbering most of the mesh, it starts over with the
// fan walks.
TEST(SharedWalks, StandardWayStartsOverAfterCornerClassesGiveWay) {
  const LinkedMesh large(shuffled(torus(300, 300), 9));
  const int n = large.facets();
  {
    SCOPED_TRACE("undamaged");
    auto mesh = large.copy();
    expect_every_way_alike(mesh->stl, Classes::apply);
  }
  for (const Damage &d : {kDamages[1], kDamages[3]}) {
    SCOPED_TRACE(std::string(d.what) + " at the last facet");
    auto mesh = large.copy();
    d.apply(mesh->stl, n - 1);
    expect_every_way_alike(mesh->stl, Classes::decline);
  }
  SCOPED_TRACE("a class holding two corners of its lowest facet, after the mesh");
  auto mesh = large.copy(2);
  join_twice(mesh->stl, n, n + 1);
  expect_every_way_alike(mesh->stl, Classes::decline);
}

// Records that answer each other but pair edges at random, so that facets meet along several
// edges and classes come back to their facets anywhere; some with one entry broken.
TEST(SharedWalks, RandomPairingsGiveTheSameVerticesEveryWay) {
  MeshRandom r{77};
  int applied = 0, declined = 0;
  const int rounds = 400;
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE(round);
    const int n = 2 + r.below(7);
    TestMesh mesh(separate_facets(n));
    std::vector<int> entries(static_cast<size_t>(3 * n));
    for (int k = 0; k < 3 * n; k++) entries[static_cast<size_t>(k)] = k;
    for (int k = 3 * n; k > 1; k--) std::swap(entries[k - 1], entries[r.below(k)]);
    for (int k = 0; k + 1 < 3 * n; k += 2) {
      int a = entries[k], b = entries[k + 1];
      if (a / 3 == b / 3 || r.below(5) == 0) continue;
      int backwards = r.below(3) == 0 ? 3 : 0;
      set_entry(mesh.stl, a / 3, a % 3, b / 3, (b % 3 + 2) % 3 + backwards);
      set_entry(mesh.stl, b / 3, b % 3, a / 3, (a % 3 + 2) % 3 + backwards);
    }
    if (r.below(4) == 0) {
      stl_neighbors &record = mesh.neighbors(r.below(n));
      int e = r.below(3);
      record.neighbor[e] = r.below(n + 2) - 1;
      record.which_vertex_not[e] = static_cast<signed char>(r.below(8) - 1);
    }
    if (expect_every_way_alike(mesh.stl, Classes::either)) {
      applied++;
    } else {
      declined++;
    }
  }
  // both ways are taken often
  EXPECT_GT(applied, rounds / 4);
  EXPECT_GT(declined, rounds / 8);
}

// The damaged shuffled torus after each repair the program runs before generation: records
// the repairs leave are for the corner classes.
TEST(SharedWalks, DamagedTorusAfterEveryRepair) {
  std::vector<stl_facet> facets = damaged_torus(
      {.nu = 120, .nv = 80, .seam_jitter = 1e-5f, .holes = 20, .reversed = 30, .degenerate = 20});
  shuffle_facets(facets, 12);
  TestMesh mesh(facets);
  auto open = [&mesh] {
    return mesh.stl.stats.connected_facets_3_edge < mesh.stl.stats.number_of_facets;
  };
  stl_check_facets_exact(&mesh.stl);
  {
    SCOPED_TRACE("exact check");
    ASSERT_TRUE(open());
    expect_every_way_alike(mesh.stl, Classes::apply);
  }
  for (float tolerance : {0.01f, 0.015f}) {
    SCOPED_TRACE("nearby check");
    if (open()) stl_check_facets_nearby(&mesh.stl, tolerance);
    expect_every_way_alike(mesh.stl, Classes::apply);
  }
  {
    SCOPED_TRACE("removal");
    if (open()) stl_remove_unconnected_facets(&mesh.stl);
    expect_every_way_alike(mesh.stl, Classes::apply);
  }
  {
    SCOPED_TRACE("hole filling");
    ASSERT_TRUE(open());
    stl_fill_holes(&mesh.stl);
    expect_every_way_alike(mesh.stl, Classes::apply);
  }
}

namespace {

struct WriterCase {
  const char *what;
  std::vector<stl_facet> facets;
  bool linked;
  std::string off;
  std::string vrml_points;
  std::string vrml_triangles;
};

std::vector<WriterCase> writer_cases() {
  return {
      {"empty mesh: counts only, lists with no element",
       {},
       true,
       "OFF\n0 0 0\n",
       "\t\t\t\t]\n",
       "\t\t\t\t]\n"},
      {"single facet with negative coordinates: one-element index list", single_facet(), false,
       "OFF\n"
       "3 1 0\n"
       "\t-1.500000 2.000000 0.000000\n"
       "\t3.250000 -0.500000 1.000000\n"
       "\t0.000000 0.000000 -7.000000\n"
       "\t3 0 1 2\n",
       "\t\t\t\t-1.500000 2.000000 0.000000,\n"
       "\t\t\t\t3.250000 -0.500000 1.000000,\n"
       "\t\t\t\t0.000000 0.000000 -7.000000]\n",
       "\t\t\t\t0, 1, 2, -1]\n"},
      {"closed tetrahedron: shared indices in corner order", tetrahedron(), true,
       "OFF\n"
       "4 4 0\n"
       "\t0.000000 0.000000 0.000000\n"
       "\t0.000000 1.000000 0.000000\n"
       "\t1.000000 0.000000 0.000000\n"
       "\t0.000000 0.000000 1.000000\n"
       "\t3 0 1 2\n"
       "\t3 0 2 3\n"
       "\t3 0 3 1\n"
       "\t3 2 1 3\n",
       "\t\t\t\t0.000000 0.000000 0.000000,\n"
       "\t\t\t\t0.000000 1.000000 0.000000,\n"
       "\t\t\t\t1.000000 0.000000 0.000000,\n"
       "\t\t\t\t0.000000 0.000000 1.000000]\n",
       "\t\t\t\t0, 1, 2, -1,\n"
       "\t\t\t\t0, 2, 3, -1,\n"
       "\t\t\t\t0, 3, 1, -1,\n"
       "\t\t\t\t2, 1, 3, -1]\n"},
  };
}

// A VRML file cut into its two lists, each from the line after its opening "[" through the
// line with the closing "]", and the frame around them.
struct VrmlParts {
  std::string frame, points, triangles;
};

VrmlParts vrml_parts(std::string text) {
  VrmlParts parts;
  auto take = [&text](const std::string &opening, std::string &list) {
    size_t from = text.find(opening);
    if (from == std::string::npos) return;
    from += opening.size();
    size_t to = text.find("]\n", from);
    if (to == std::string::npos) return;
    list = text.substr(from, to + 2 - from);
    text.erase(from, to + 2 - from);
  };
  take("\t\t\tpoint [\n", parts.points);
  take("\t\t\tcoordIndex [\n", parts.triangles);
  parts.frame = text;
  return parts;
}

}  // namespace

// the OFF text whole; of the VRML text the two lists, in a frame that is the same for every
// mesh (the all-writers case of the command tests holds the frame's text)
TEST(IndexedWriters, ExactTexts) {
  std::string frame;
  for (WriterCase &c : writer_cases()) {
    SCOPED_TRACE(c.what);
    TestMesh mesh(c.facets);
    if (c.linked) link_edges_bitwise(mesh.stl);
    stl_generate_shared_vertices(&mesh.stl);
    ScratchDir dir;
    std::string off = dir.path_of("exact.off"), vrml = dir.path_of("exact.wrl");
    stl_write_off(&mesh.stl, off.c_str());
    stl_write_vrml(&mesh.stl, vrml.c_str());
    EXPECT_EQ(read_file(off), c.off);
    VrmlParts parts = vrml_parts(read_file(vrml));
    EXPECT_EQ(parts.points, c.vrml_points);
    EXPECT_EQ(parts.triangles, c.vrml_triangles);
    if (frame.empty()) frame = parts.frame;
    EXPECT_EQ(parts.frame, frame);
  }
}

// well past one output buffer: every element arrives, in order
TEST(IndexedWriters, LargeMeshWrittenCompletely) {
  const int n = 4000;
  TestMesh mesh(separate_facets(n));
  stl_generate_shared_vertices(&mesh.stl);
  ScratchDir dir;
  std::string off = dir.path_of("large.off"), vrml = dir.path_of("large.wrl");
  stl_write_off(&mesh.stl, off.c_str());
  stl_write_vrml(&mesh.stl, vrml.c_str());

  std::vector<std::string> lines = lines_of(read_file(off));
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 + 3 * n + n));
  EXPECT_EQ(lines[1], "12000 4000 0");
  for (int k = 0; k < 3 * n; k++) {
    float x, y, z;
    ASSERT_EQ(std::sscanf(lines[2 + k].c_str(), "\t%f %f %f", &x, &y, &z), 3) << lines[2 + k];
    const stl_vertex &v = mesh.facet(k / 3).vertex[k % 3];
    ASSERT_TRUE(x == v.x && y == v.y && z == v.z) << "vertex " << k << ": " << lines[2 + k];
  }
  EXPECT_EQ(lines.back(), "\t3 11997 11998 11999");

  lines = lines_of(read_file(vrml));
  ASSERT_EQ(lines.size(), static_cast<size_t>(15 + 3 * n + 3 + n + 3));
  EXPECT_EQ(lines[15], "\t\t\t\t0.000000 0.000000 0.000000,");
  EXPECT_EQ(lines[14 + 3 * n], "\t\t\t\t999.750000 0.000000 -1.000000]");
  EXPECT_EQ(lines[18 + 3 * n], "\t\t\t\t0, 1, 2, -1,");
  EXPECT_EQ(lines[lines.size() - 4], "\t\t\t\t11997, 11998, 11999, -1]");
}
