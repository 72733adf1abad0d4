// Walks, removals and sweeps end on neighbour records that loop or contradict each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mesh_fixture.h"

namespace {

struct Record {
  int neighbor[3];
  int vnot[3];
};

void set_records(TestMesh &mesh, const std::vector<Record> &records) {
  for (size_t i = 0; i < records.size(); i++) {
    for (int k = 0; k < 3; k++) {
      mesh.neighbors(static_cast<int>(i)).neighbor[k] = records[i].neighbor[k];
      mesh.neighbors(static_cast<int>(i)).which_vertex_not[k] =
          static_cast<signed char>(records[i].vnot[k]);
    }
  }
}

// three separate triangles along the x axis
std::vector<stl_facet> three_triangles() {
  return {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet({5, 0, 0}, {6, 0, 0}, {5, 1, 0}),
          make_facet({9, 0, 0}, {10, 0, 0}, {9, 1, 0})};
}

// runs an operation in a child process with its standard output on standard error
template <typename Operation>
void expect_fatal(Operation operation, const std::string &message) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        operation();
      },
      testing::ExitedWithCode(1), message);
}

// facets 1 and 2 name each other on every edge, so a walk that enters them never leaves
const Record kLoopOne = {{2, 2, 2}, {0, 0, 0}};
const Record kLoopTwo = {{1, 1, 1}, {0, 0, 0}};

TEST(TerminationDeathTest, HoleFillingWalkThatLoopsAwayFromItsStartEnds) {
  TestMesh mesh(three_triangles());
  // facet 0 has open edges 0 and 2; its edge 1 leads into the loop
  set_records(mesh, {{{-1, 1, -1}, {0, 0, 0}}, kLoopOne, kLoopTwo});
  expect_fatal([&] { stl_fill_holes(&mesh.stl); },
               "Endless fan walk filling holes: the neighbor records loop.\n"
               "Try using a smaller tolerance or don't do a nearby check");
}

TEST(TerminationDeathTest, HoleFillingThatKeepsAddingFacetsEnds) {
  // records that pair edges whose corners do not match: every facet added opens more edges
  // than it closes
  V o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, d{1, 1, 1};
  TestMesh mesh({make_facet(d, o, y), make_facet(y, z, o), make_facet(x, y, z), make_facet(y, o, d),
                 make_facet(z, x, y), make_facet(o, z, d)});
  set_records(mesh, {{{1, 4, 2}, {1, 2, 3}},
                     {{-1, 5, 0}, {0, 5, 2}},
                     {{3, 0, -1}, {2, 4, 0}},
                     {{2, -1, -1}, {2, 0, 0}},
                     {{0, -1, -1}, {0, 0, 0}},
                     {{1, -1, -1}, {3, 0, 0}}});
  expect_fatal([&] { stl_fill_holes(&mesh.stl); },
               "Endless hole filling: the neighbor records loop.\n"
               "Try using a smaller tolerance or don't do a nearby check");
}

TEST(TerminationDeathTest, VertexMoveWalkThatLoopsAwayFromItsStartEnds) {
  std::vector<stl_facet> facets = three_triangles();
  // facet 3's edge 0 lies within the tolerance of facet 0's edge 0, run the other way
  facets.push_back(make_facet({1.0001f, 0, 0}, {0, 0, 0}, {0.5f, -1, 0}));
  TestMesh mesh(facets);
  // facet 0's other edges lead into the loop, so moving its corner walks there
  set_records(mesh, {{{-1, 1, 1}, {0, 0, 0}}, kLoopOne, kLoopTwo, {{-1, -1, -1}, {0, 0, 0}}});
  expect_fatal([&] { stl_check_facets_nearby(&mesh.stl, 0.5f); },
               "Endless fan walk changing vertices: the neighbor records loop.\n"
               "Try using a smaller tolerance or don't do a nearby check");
}

TEST(TerminationDeathTest, RemovalEndsWhenAMovedFacetsNeighbourDoesNotPointBack) {
  TestMesh mesh(three_triangles());
  // facet 0 has no neighbour; the last facet names facet 1, which names facet 0 instead
  set_records(mesh,
              {{{-1, -1, -1}, {0, 0, 0}}, {{0, -1, -1}, {2, 0, 0}}, {{1, -1, -1}, {2, 0, 0}}});
  mesh.stl.stats.connected_facets_1_edge = 2;
  expect_fatal([&] { stl_remove_unconnected_facets(&mesh.stl); },
               "in stl_remove_facet: neighbor = 0 numfacets = 2 this is wrong");
}

TEST(TerminationDeathTest, DegenerateFacetBetweenTwoEdgesOfOneFacetEnds) {
  // facet 0 has corners 0 and 1 equal; both of its other edges name facet 1
  TestMesh mesh(
      {make_facet({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), make_facet({1, 0, 0}, {0, 0, 0}, {0, 1, 0})});
  set_records(mesh, {{{-1, 1, 1}, {0, 2, 0}}, {{0, -1, 0}, {1, 0, 2}}});
  mesh.stl.stats.connected_facets_1_edge = 2;
  mesh.stl.stats.connected_facets_2_edge = 2;
  expect_fatal([&] { stl_remove_unconnected_facets(&mesh.stl); },
               "in stl_remove_degenerate: facet 1 would become its own neighbor");
}

TEST(Termination, OrientationFixingEndsOnRecordsThatDoNotLeadBack) {
  TestMesh mesh(three_triangles());
  // a ring 0 -> 1 -> 2 -> 0 through edge 0, every link backwards, none leading back
  set_records(mesh, {{{1, -1, -1}, {3, 0, 0}}, {{2, -1, -1}, {3, 0, 0}}, {{0, -1, -1}, {3, 0, 0}}});
  stl_fix_normal_directions(&mesh.stl);
  EXPECT_EQ(mesh.stl.stats.number_of_parts, 1);
  for (int i = 0; i < 3; i++) {
    int n = mesh.neighbors(i).neighbor[0];
    EXPECT_TRUE(n >= -1 && n < 3) << "facet " << i << " names facet " << n;
  }
}

}  // namespace
