// The operations whose facets are shared out in ranges among the threads give on 2, 3 and 8
// threads what they give on one: the same facets, records, counters and printed lines, on a
// shuffled damaged torus of many ranges whose stored normals, orientation and records are
// spoilt in the ways each operation answers; and binary files read in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl.h"
#include "stl_files.h"

namespace {

// a shuffled torus with holes, reversed and degenerate facets, about twelve ranges of facets
std::vector<stl_facet> torus_facets() {
  std::vector<stl_facet> facets =
      damaged_torus({.nu = 480, .nv = 200, .holes = 30, .reversed = 40, .degenerate = 10});
  shuffle_facets(facets, 3);
  // stored normals of every kind: unit, too long, reversed, zero, other directions
  MeshRandom r{17};
  for (stl_facet &f : facets) {
    float n[3];
    stl_calculate_normal(n, &f);
    stl_normalize_vector(n);
    const float scale[] = {1, 2.5f, -1, 0, 1};
    const int kind = r.below(5);
    f.normal = {n[0] * scale[kind], n[1] * scale[kind], n[2] * scale[kind]};
    if (kind == 4) f.normal = {r.symmetric(), r.symmetric(), r.symmetric()};
  }
  return facets;
}

// the corners of every 997th facet moved after the exact check: their records no longer match
void spoil_corners(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i += 997)
    stl->facet_start[i].vertex[1].z += 0.5f;
}

struct Outcome {
  MeshState state;
  std::string printed;
};

Outcome run(const std::function<void(stl_file *)> &operation) {
  TestMesh m(torus_facets());
  stl_check_facets_exact(&m.stl);
  testing::internal::CaptureStdout();
  operation(&m.stl);
  return {state_of(m.stl), testing::internal::GetCapturedStdout()};
}

void expect_same(const Outcome &want, const Outcome &got) {
  ASSERT_EQ(want.state.facets.size(), got.state.facets.size());
  EXPECT_EQ(std::memcmp(want.state.facets.data(), got.state.facets.data(),
                        want.state.facets.size() * sizeof(stl_facet)),
            0);
  // field by field: the byte that pads a record holds nothing
  for (size_t i = 0; i < want.state.neighbors.size(); i++) {
    const stl_neighbors &a = want.state.neighbors[i], &b = got.state.neighbors[i];
    ASSERT_EQ(std::memcmp(a.neighbor, b.neighbor, sizeof a.neighbor), 0) << "facet " << i;
    ASSERT_EQ(std::memcmp(a.which_vertex_not, b.which_vertex_not, sizeof a.which_vertex_not), 0)
        << "facet " << i;
  }
  EXPECT_EQ(std::memcmp(&want.state.stats, &got.state.stats, sizeof(stl_stats)), 0);
  EXPECT_EQ(want.printed, got.printed);
}

class Ranges : public ::testing::Test {
 protected:
  void TearDown() override { stl_set_threads(0); }
};

TEST_F(Ranges, EveryThreadCountGivesTheResultOfOne) {
  struct Case {
    const char *what;
    std::function<void(stl_file *)> operation;
    bool prints = false;  // the operation prints what it found
  };
  const Case cases[] = {
      {"the volume, summed in facet order", stl_calculate_volume},
      {"the volume of a mesh turned inside out, which reverses every facet",
       [](stl_file *stl) {
         stl_reverse_all_facets(stl);
         stl_calculate_volume(stl);
       }},
      {"normal values counted as fixed", stl_fix_normal_values},
      {"rotations, with the bounds and normals recomputed",
       [](stl_file *stl) {
         stl_rotate_x(stl, 30);
         stl_rotate_y(stl, -75);
         stl_rotate_z(stl, 0);
       }},
      {"mirrors, a negative scale and a translation",
       [](stl_file *stl) {
         stl_mirror_xy(stl);
         stl_mirror_yz(stl);
         stl_scale(stl, -1.5f);
         stl_translate(stl, 1, -2, 3);
       }},
      {"verification of answered pairs, counting backwards edges", stl_verify_neighbors},
      {"verification of every entry, the mismatches printed in facet order",
       [](stl_file *stl) {
         spoil_corners(stl);
         stl_verify_neighbors(stl);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    stl_set_threads(1);
    const Outcome want = run(c.operation);
    EXPECT_EQ(want.printed.empty(), !c.prints);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      stl_set_threads(threads);
      expect_same(want, run(c.operation));
    }
  }
}

// a binary file of the torus with corners of both zeros and NaN among them, read alone and
// with a second one merged into it
Outcome read_binary_files(const ScratchDir &dir) {
  stl_file stl;
  stl_open(&stl, dir.path_of("first.stl").c_str());
  stl_open_merge(&stl, dir.path_of("second.stl").c_str());
  Outcome read = {state_of(stl), ""};
  stl_close(&stl);
  return read;
}

TEST_F(Ranges, BinaryRecordsReadInPiecesAreTheReadersFacetsAndBounds) {
  ScratchDir dir;
  std::vector<stl_facet> facets = torus_facets();
  facets[70000].vertex[2] = {-0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  facets[3].vertex[0].x = 0.0f;
  dir.write("first.stl", binary_stl(facets));
  facets.resize(50000);
  dir.write("second.stl", binary_stl(facets, "second"));
  stl_set_threads(1);
  const Outcome want = read_binary_files(dir);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    stl_set_threads(threads);
    expect_same(want, read_binary_files(dir));
  }
}

}  // namespace
