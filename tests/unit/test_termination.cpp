// The fatal ends of the repairs, one table of them: neighbour records that loop, contradict
// each other or the corners end the run with a message instead of a hang or a stray write.
// Orientation fixing ends on such records without one. A record that returns its errors gets the
// same message recorded instead.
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

// facets 1 and 2 name each other on every edge, so a walk that enters them never leaves
const Record kLoopOne = {{2, 2, 2}, {0, 0, 0}};
const Record kLoopTwo = {{1, 1, 1}, {0, 0, 0}};

const char kAdvice[] = "Try using a smaller tolerance or don't do a nearby check\n";

struct FatalEnd {
  const char *what;  // what the row catches
  std::vector<stl_facet> facets;
  void (*records)(TestMesh &);  // the neighbour records the operation finds
  void (*operation)(stl_file *);
  std::string message;  // on standard output, all of it
  int status;
};

std::vector<FatalEnd> fatal_ends() {
  std::vector<stl_facet> near_loop = three_triangles();
  // facet 3's edge 0 lies within the tolerance of facet 0's edge 0, run the other way
  near_loop.push_back(make_facet({1.0001f, 0, 0}, {0, 0, 0}, {0.5f, -1, 0}));
  const V o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, d{1, 1, 1};
  return {
      // with cells of 1.25 both ends of edges 0 and 2 of each of the first two facets fall in
      // the same cells: they pair twice, and the second pairing closes the ring of facets about
      // corner (1, 1.5, 0)
      {"a nearby pairing that closes the fan whose corners it moves",
       {make_facet({0, 0, 0}, {0, 1.5f, 0}, {1, 1.5f, 0}),
        make_facet({1, 0, 0}, {1, 1.5f, 0}, {1, 1.5f, 1}),
        make_facet({0, 1.5f, 0}, {1, 1.5f, 1}, {1, 1.5f, 0})},
       [](TestMesh &m) { stl_check_facets_exact(&m.stl); },
       [](stl_file *s) { stl_check_facets_nearby(s, 1.25f); },
       "Back to the first facet changing vertices: probably a mobius part.\n" +
           std::string(kAdvice),
       1},
      // facet 0's other edges lead into the loop, so moving its corner walks there
      {"a corner move whose fan walk loops away from its start", near_loop,
       [](TestMesh &m) {
         set_records(m, {{{-1, 1, 1}, {0, 0, 0}}, kLoopOne, kLoopTwo, {{-1, -1, -1}, {0, 0, 0}}});
       },
       [](stl_file *s) { stl_check_facets_nearby(s, 0.5f); },
       "Endless fan walk changing vertices: the neighbor records loop.\n" + std::string(kAdvice),
       1},
      // removing lone facet 0 moves facet 2 into its slot; facet 1 should name facet 2 back
      {"removal moving the last facet to a neighbour that does not name it",
       {make_facet({5, 0, 0}, {6, 0, 0}, {5, 1, 0}), make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
        make_facet({1, 0, 0}, {0, 0, 0}, {0, -1, 0})},
       [](TestMesh &m) {
         stl_check_facets_exact(&m.stl);
         m.neighbors(1).neighbor[0] = 7;
       },
       stl_remove_unconnected_facets,
       "in stl_remove_facet: neighbor = 7 numfacets = 2 this is wrong\n",
       1},
      // joining facets around a removed degenerate facet copies that facet's marks, so one side
      // of a pair may call the other backwards while the other does not: here facet 1 marks
      // facet 2 backwards and facet 2 does not
      {"a hole-filling fan walk that comes back to its first facet",
       {make_facet({0, 0, 0}, {0, 0, 1}, {0, 1, 1}), make_facet({0, 0, 0}, {0, 1, 1}, {0, 1, 0}),
        make_facet({0, 1, 0}, {1, 1, 0}, {0, 1, 1})},
       [](TestMesh &m) {
         m.neighbors(0) = {{-1, -1, 1}, {0, 0, 2}};
         m.neighbors(1) = {{0, 2, -1}, {1, 4, 0}};
         m.neighbors(2) = {{-1, -1, 1}, {0, 0, 0}};
       },
       stl_fill_holes,
       "Back to the first facet filling holes: probably a mobius part.\n" + std::string(kAdvice),
       1},
      // facet 0 has open edges 0 and 2; its edge 1 leads into the loop
      {"a hole-filling fan walk that loops away from its start", three_triangles(),
       [](TestMesh &m) {
         set_records(m, {{{-1, 1, -1}, {0, 0, 0}}, kLoopOne, kLoopTwo});
       },
       stl_fill_holes,
       "Endless fan walk filling holes: the neighbor records loop.\n" + std::string(kAdvice), 1},
      // records that pair edges whose corners do not match: every facet added opens more edges
      // than it closes
      {"hole filling that keeps adding facets",
       {make_facet(d, o, y), make_facet(y, z, o), make_facet(x, y, z), make_facet(y, o, d),
        make_facet(z, x, y), make_facet(o, z, d)},
       [](TestMesh &m) {
         set_records(m, {{{1, 4, 2}, {1, 2, 3}},
                         {{-1, 5, 0}, {0, 5, 2}},
                         {{3, 0, -1}, {2, 4, 0}},
                         {{2, -1, -1}, {2, 0, 0}},
                         {{0, -1, -1}, {0, 0, 0}},
                         {{1, -1, -1}, {3, 0, 0}}});
       },
       stl_fill_holes,
       "Endless hole filling: the neighbor records loop.\n" + std::string(kAdvice),
       1},
  };
}

TEST(TerminationDeathTest, EveryFatalEndPrintsItsMessageAndExits) {
  for (const FatalEnd &end : fatal_ends()) {
    SCOPED_TRACE(end.what);
    TestMesh mesh(end.facets);
    end.records(mesh);
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output
          end.operation(&mesh.stl);
        },
        testing::ExitedWithCode(end.status), "^" + end.message + "$");
  }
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

TEST(Termination, ARecordThatReturnsErrorsRecordsEachFatalEnd) {
  for (const FatalEnd &end : fatal_ends()) {
    SCOPED_TRACE(end.what);
    TestMesh mesh(end.facets);
    end.records(mesh);
    mesh.stl.error_mode = stl_return_errors;
    testing::internal::CaptureStdout();
    end.operation(&mesh.stl);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(mesh.stl.error, 1);
    EXPECT_EQ(std::string(mesh.stl.error_message) + "\n", end.message);
  }
}
