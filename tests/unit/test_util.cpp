// Unit tests of rotations, mirrors, scaling, translation, volume and neighbour verification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixture.h"
#include "stl.h"

namespace {

std::string show(const stl_vertex &v) {
  char text[128];
  std::snprintf(text, sizeof text, "(%a, %a, %a)", v.x, v.y, v.z);
  return text;
}

// the bounds must be exactly the extremes of the corners
void expect_bounds_are_extremes(const stl_file &stl) {
  stl_vertex lo = stl.facet_start[0].vertex[0], hi = lo;
  for (const stl_facet &f : facets_of(stl)) {
    for (const stl_vertex &v : f.vertex) {
      lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
      hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
  }
  EXPECT_TRUE(same_vertex(stl.stats.min, lo)) << show(stl.stats.min) << " " << show(lo);
  EXPECT_TRUE(same_vertex(stl.stats.max, hi)) << show(stl.stats.max) << " " << show(hi);
}

// ---------------------------------------------------------------- rotations

using Transform = void (*)(stl_file *, float);

// cos(pi / 2) in double, rounded to float: the quarter turn is not snapped
const float quarter_turn_rest = static_cast<float>(6.123233995736766e-17);

struct RotationCase {
  const char *what;
  Transform rotate;
  float angle;
  V in, out;
};

TEST(Rotate, EachAxisTurnsCounterClockwiseThroughPolarForm) {
  const RotationCase cases[] = {
      {"z by 90 moves x to y", stl_rotate_z, 90, {1, 0, 0}, {quarter_turn_rest, 1, 0}},
      {"x by 90 moves y to z", stl_rotate_x, 90, {0, 1, 0}, {0, quarter_turn_rest, 1}},
      {"y by 90 moves z to x", stl_rotate_y, 90, {0, 0, 1}, {1, 0, quarter_turn_rest}},
      {"z by 90 leaves z", stl_rotate_z, 90, {0, 0, 2}, {0, 0, 2}},
      // 0 degrees still goes through the polar form and moves the last bits
      {"z by 0", stl_rotate_z, 0, {7.26f, 8.81f, 5}, {0x1.d0a3d6p+2f, 0x1.19eb86p+3f, 5}},
      {"x by 0", stl_rotate_x, 0, {5, 7.26f, 8.81f}, {5, 0x1.d0a3d6p+2f, 0x1.19eb86p+3f}},
      {"y by 0", stl_rotate_y, 0, {8.81f, 5, 7.26f}, {0x1.19eb86p+3f, 5, 0x1.d0a3d6p+2f}},
      // the radius comes from a float sum of float squares; double squares give
      // 0x1.fd143p+2 for y
      {"float squares", stl_rotate_z, 30, {5.17f, 6.2f, 0}, {0x1.609a1cp+0f, 0x1.fd1432p+2f, 0}},
      // angle, arc tangent, sine and cosine in double; in float x becomes 0x1.ab2fc8p-4
      {"double trig", stl_rotate_z, 30, {3.7f, 6.2f, 0}, {0x1.ab3052p-4f, 0x1.ce09f4p+2f, 0}},
  };
  for (const RotationCase &c : cases) {
    TestMesh m({make_facet(c.in, c.in, c.in, {0, 0, 0})});
    c.rotate(&m.stl, c.angle);
    EXPECT_TRUE(same_vertex(m.facet(0).vertex[0], c.out))
        << c.what << ": " << show(m.facet(0).vertex[0]);
  }
}

TEST(Rotate, BoundsAndNormalsAreRecomputed) {
  const std::pair<const char *, Transform> rotations[] = {
      {"x", stl_rotate_x}, {"y", stl_rotate_y}, {"z", stl_rotate_z}};
  for (const auto &[axis, rotate] : rotations) {
    std::vector<stl_facet> facets = unit_cube();
    for (stl_facet &f : facets) f.normal = {7, 7, 7};
    TestMesh m(facets);
    m.stl.stats.normals_fixed = 2;
    stl_vertex size = m.stl.stats.size;
    rotate(&m.stl, 30);
    expect_bounds_are_extremes(m.stl);
    expect_unit_normals_follow_corners(m.stl);
    EXPECT_EQ(m.stl.stats.normals_fixed, 2) << axis;
    EXPECT_TRUE(same_vertex(m.stl.stats.size, size)) << axis;
    // a turn of 30 degrees takes some corner beyond the old unit box
    EXPECT_LT(m.stl.stats.min.x + m.stl.stats.min.y + m.stl.stats.min.z, 0) << axis;
  }
}

TEST(Rotate, EmptyMeshKeepsItsBounds) {
  TestMesh m({});
  m.stl.stats.min = {1, 2, 3};
  m.stl.stats.max = {4, 5, 6};
  stl_rotate_x(&m.stl, 45);
  stl_rotate_y(&m.stl, 45);
  stl_rotate_z(&m.stl, 45);
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{1, 2, 3}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{4, 5, 6}));
}

// ---------------------------------------------------------------- mirrors, scale, translate

// the unit cube moved to the box from (1, 2, 3) to (2, 3, 4)
std::vector<stl_facet> moved_cube() {
  std::vector<stl_facet> facets = unit_cube();
  for (stl_facet &f : facets)
    for (stl_vertex &v : f.vertex) v = {v.x + 1, v.y + 2, v.z + 3};
  return facets;
}

TEST(Mirror, NegatesOneAxisAndSwapsItsBounds) {
  using Mirror = void (*)(stl_file *);
  const struct {
    const char *what;
    Mirror mirror;
    float stl_vertex::*axis;
    float stl_normal::*normal_axis;
  } cases[] = {{"xy", stl_mirror_xy, &stl_vertex::z, &stl_normal::z},
               {"yz", stl_mirror_yz, &stl_vertex::x, &stl_normal::x},
               {"xz", stl_mirror_xz, &stl_vertex::y, &stl_normal::y}};
  for (const auto &c : cases) {
    // corners at 0, 1 and 3 on every axis
    stl_facet f = make_facet({0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {0.25f, 0.5f, 0.75f});
    TestMesh m({f});
    c.mirror(&m.stl);
    // the image of corner k, with corners 1 and 2 swapped so that the facet keeps its side
    const int slot_of[3] = {0, 2, 1};
    for (int k = 0; k < 3; k++) {
      stl_vertex want = f.vertex[k];
      want.*c.axis = -(want.*c.axis);
      EXPECT_TRUE(same_vertex(m.facet(0).vertex[slot_of[k]], want)) << c.what << " corner " << k;
    }
    // 0 becomes -0, in the corner and in the new maximum
    EXPECT_TRUE(std::signbit(m.facet(0).vertex[0].*c.axis)) << c.what;
    EXPECT_EQ(m.stl.stats.min.*c.axis, -3) << c.what;
    EXPECT_EQ(m.stl.stats.max.*c.axis, 0) << c.what;
    EXPECT_TRUE(std::signbit(m.stl.stats.max.*c.axis)) << c.what;
    stl_normal want = f.normal;
    want.*c.normal_axis = -(want.*c.normal_axis);
    EXPECT_EQ(std::memcmp(&m.facet(0).normal, &want, sizeof want), 0) << c.what;
  }
}

// A mirror image, and a negative scale, keep a closed solid's outer side outside: the corners
// wind as the stored normals say and the volume comes out positive without reversing anything.
TEST(Mirror, MirrorsAndNegativeScalesKeepTheOuterSide) {
  const struct {
    const char *what;
    void (*transform)(stl_file *);
  } cases[] = {
      {"xy mirror", stl_mirror_xy},
      {"yz mirror", stl_mirror_yz},
      {"xz mirror", stl_mirror_xz},
      {"scale by -1", [](stl_file *stl) { stl_scale(stl, -1); }},
      {"scale by -2.5", [](stl_file *stl) { stl_scale(stl, -2.5f); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(moved_cube());
    c.transform(&m.stl);
    for (int i = 0; i < m.stl.stats.number_of_facets; i++) {
      float computed[3];
      stl_calculate_normal(computed, &m.facet(i));
      stl_normalize_vector(computed);
      const stl_normal &stored = m.facet(i).normal;
      EXPECT_EQ(computed[0], stored.x) << i;
      EXPECT_EQ(computed[1], stored.y) << i;
      EXPECT_EQ(computed[2], stored.z) << i;
    }
    stl_calculate_volume(&m.stl);
    EXPECT_GT(m.stl.stats.volume, 0);
    EXPECT_EQ(m.stl.stats.facets_reversed, 0);
    EXPECT_LE(m.stl.stats.min.x, m.stl.stats.max.x);
    EXPECT_LE(m.stl.stats.min.y, m.stl.stats.max.y);
    EXPECT_LE(m.stl.stats.min.z, m.stl.stats.max.z);
  }
}

TEST(Mirror, EmptyMeshStillUpdatesTheBounds) {
  TestMesh m({});
  m.stl.stats.min = {1, 2, 3};
  m.stl.stats.max = {4, 5, 6};
  stl_mirror_xy(&m.stl);
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{1, 2, -6}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{4, 5, -3}));
}

TEST(Scale, MultipliesCornersAndBoundsOnly) {
  std::vector<stl_facet> facets = moved_cube();
  TestMesh m(facets);
  stl_stats before = m.stl.stats;
  stl_scale(&m.stl, 2);
  for (size_t i = 0; i < facets.size(); i++) {
    for (int k = 0; k < 3; k++) {
      const stl_vertex &v = facets[i].vertex[k];
      EXPECT_TRUE(same_vertex(m.facet(i).vertex[k], V{2 * v.x, 2 * v.y, 2 * v.z}));
    }
    EXPECT_EQ(std::memcmp(&m.facet(i).normal, &facets[i].normal, sizeof(stl_normal)), 0);
  }
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{2, 4, 6}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{4, 6, 8}));
  EXPECT_TRUE(same_vertex(m.stl.stats.size, before.size));
  EXPECT_EQ(m.stl.stats.bounding_diameter, before.bounding_diameter);
  EXPECT_EQ(m.stl.stats.shortest_edge, before.shortest_edge);
}

TEST(Scale, NegativeFactorTurnsTheWindingAndSwapsTheBounds) {
  TestMesh m(moved_cube());
  const stl_facet before = m.facet(0);
  stl_scale(&m.stl, -1);
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{-2, -3, -4}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{-1, -2, -3}));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[0], V{-1, -2, -3}));
  EXPECT_TRUE(same_vertex(m.facet(0).vertex[1],
                          V{-before.vertex[2].x, -before.vertex[2].y, -before.vertex[2].z}));
  EXPECT_EQ(m.facet(0).normal.z, -before.normal.z);
  // -0 is not negative: the factor scales and nothing else changes
  TestMesh zero(moved_cube());
  stl_scale(&zero.stl, -0.0f);
  EXPECT_TRUE(same_vertex(
      zero.facet(0).vertex[1],
      V{-0.0f * before.vertex[1].x, -0.0f * before.vertex[1].y, -0.0f * before.vertex[1].z}));
  EXPECT_EQ(std::memcmp(&zero.facet(0).normal, &before.normal, sizeof before.normal), 0);
}

TEST(Translate, MovesTheMinimumCornerOntoTheTarget) {
  std::vector<stl_facet> facets = moved_cube();
  TestMesh m(facets);
  stl_translate(&m.stl, 0, 0, 0);
  for (size_t i = 0; i < facets.size(); i++) {
    for (int k = 0; k < 3; k++) {
      const stl_vertex &v = facets[i].vertex[k];
      EXPECT_TRUE(same_vertex(m.facet(i).vertex[k], V{v.x - 1, v.y - 2, v.z - 3}));
    }
  }
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{0, 0, 0}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{1, 1, 1}));

  // it is a placement, not an offset: doing it again changes nothing
  std::vector<stl_facet> placed = facets_of(m.stl);
  stl_translate(&m.stl, 0, 0, 0);
  for (size_t i = 0; i < placed.size(); i++) EXPECT_TRUE(same_corners(m.facet(i), placed[i]));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{1, 1, 1}));
}

TEST(Translate, EmptyMeshStillUpdatesTheBounds) {
  TestMesh m({});
  m.stl.stats.min = {1, 2, 3};
  m.stl.stats.max = {4, 5, 6};
  stl_translate(&m.stl, 10, 10, 10);
  EXPECT_TRUE(same_vertex(m.stl.stats.min, V{10, 10, 10}));
  EXPECT_TRUE(same_vertex(m.stl.stats.max, V{13, 13, 13}));
}

// ---------------------------------------------------------------- volume

std::vector<stl_facet> with_negated_normals(std::vector<stl_facet> facets, std::vector<int> which) {
  for (int i : which) {
    stl_normal &n = facets[i].normal;
    n = {-n.x, -n.y, -n.z};
  }
  return facets;
}

TEST(Volume, SignFollowsTheStoredNormals) {
  std::vector<stl_facet> inward_orders = unit_cube();
  for (stl_facet &f : inward_orders) f = reversed(f);
  const struct {
    const char *what;
    std::vector<stl_facet> facets;
    float volume;
    bool reversed_all;
  } cases[] = {
      {"outward", unit_cube(), 1, false},
      {"inward orders, outward normals", inward_orders, 1, false},
      {"every normal inward",
       with_negated_normals(unit_cube(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 1, true},
      // only the faces away from corner 0 of facet 0 (at the origin) contribute
      {"top face inward", with_negated_normals(unit_cube(), {2, 3}), 1.0f / 3, false},
      {"top and back faces inward", with_negated_normals(unit_cube(), {2, 3, 6, 7}), 1.0f / 3,
       true},
  };
  for (const auto &c : cases) {
    TestMesh m(c.facets);
    stl_calculate_volume(&m.stl);
    EXPECT_FLOAT_EQ(m.stl.stats.volume, c.volume) << c.what;
    EXPECT_EQ(m.stl.stats.facets_reversed, c.reversed_all ? 12 : 0) << c.what;
    for (int i = 0; i < 12; i++) {
      const stl_facet &want = c.reversed_all ? reversed(c.facets[i]) : c.facets[i];
      EXPECT_TRUE(same_corners(m.facet(i), want)) << c.what << " facet " << i;
    }
    if (c.reversed_all) expect_unit_normals_follow_corners(m.stl);
  }
}

TEST(Volume, AccumulatesInDoubleAndRoundsToFloatEachStep) {
  // double accumulation rounded once gives 0x1.5555aap-3, float accumulation 0x1.55558p-3
  TestMesh m(
      {make_facet({7, 3, 5}, {0, 5, 2}, {1, 2, 1}), make_facet({9, 9, 3}, {9, 0, 9}, {3, 3, 0}),
       make_facet({0, 7, 5}, {0, 7, 4}, {6, 2, 0}), make_facet({7, 2, 6}, {7, 4, 0}, {0, 8, 0})});
  stl_fix_normal_values(&m.stl);
  stl_calculate_volume(&m.stl);
  EXPECT_EQ(m.stl.stats.volume, 0x1.555596p-3f) << std::hexfloat << m.stl.stats.volume;
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
}

// The volume as the single-facet formula gives it: each facet's unit normal, area and height
// in float, the term divided by 3 in double and added in facet order, rounded to float each step.
float volume_facet_by_facet(std::vector<stl_facet> facets) {
  float volume = 0;
  const stl_vertex p0 = facets[0].vertex[0];
  for (stl_facet &f : facets) {
    float n[3];
    stl_calculate_normal(n, &f);
    stl_normalize_vector(n);
    stl_vertex sum = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
      const stl_vertex &a = f.vertex[i], &b = f.vertex[(i + 1) % 3];
      const stl_vertex cross = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z,
                                a.x * b.y - a.y * b.x};
      sum = i == 0 ? cross : stl_vertex{sum.x + cross.x, sum.y + cross.y, sum.z + cross.z};
    }
    const float area = 0.5f * ((n[0] * sum.x + n[1] * sum.y) + n[2] * sum.z);
    const stl_vertex p = {f.vertex[0].x - p0.x, f.vertex[0].y - p0.y, f.vertex[0].z - p0.z};
    const float height = (f.normal.x * p.x + f.normal.y * p.y) + f.normal.z * p.z;
    volume =
        static_cast<float>(static_cast<double>(volume) + static_cast<double>(area * height) / 3.0);
  }
  return volume;
}

// facets are taken four at a time where four are left: every count up to three blocks and a
// few over, with random corners and stored normals, flat and degenerate facets among them
TEST(Volume, FacetsTakenTogetherGiveTheFacetByFacetSum) {
  MeshRandom r{5};
  const int counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 65, 66, 67, 128, 131, 192, 195, 1001};
  for (int count : counts) {
    std::vector<stl_facet> facets;
    for (int k = 0; k < count; k++) {
      V c[3];
      for (V &v : c) v = {r.symmetric() * 50, r.symmetric() * 50, r.symmetric() * 50};
      if (k % 7 == 3) c[2] = c[1];  // degenerate
      if (k % 11 == 5) {            // too small for a direction
        for (V &v : c) v = {v.x * 1e-8f, v.y * 1e-8f, v.z * 1e-8f};
      }
      facets.push_back(make_facet(c[0], c[1], c[2], {r.symmetric(), r.symmetric(), r.symmetric()}));
    }
    const float want = volume_facet_by_facet(facets);
    TestMesh m(facets);
    stl_calculate_volume(&m.stl);
    const float got = want < 0 ? -m.stl.stats.volume : m.stl.stats.volume;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << count << " facets: " << std::hexfloat << got << " against " << want;
    EXPECT_EQ(m.stl.stats.facets_reversed, want < 0 ? count : 0) << count << " facets";
  }
}

TEST(Volume, SingleFacetAndEmptyMeshGiveZero) {
  TestMesh one({make_facet({1, 2, 3}, {4, 2, 3}, {1, 5, 3}, {0, 0, -1})});
  stl_calculate_volume(&one.stl);
  EXPECT_EQ(one.stl.stats.volume, 0);
  EXPECT_EQ(one.stl.stats.facets_reversed, 0);

  TestMesh none({});
  ASSERT_EQ(none.stl.stats.volume, -1);
  stl_calculate_volume(&none.stl);
  EXPECT_EQ(none.stl.stats.volume, 0);
  EXPECT_EQ(none.stl.stats.facets_reversed, 0);
}

// ---------------------------------------------------------------- neighbour verification

std::string verify(stl_file &stl) {
  ::testing::internal::CaptureStdout();
  stl_verify_neighbors(&stl);
  return ::testing::internal::GetCapturedStdout();
}

TEST(VerifyNeighbors, CorrectRecordsPrintNothing) {
  std::vector<stl_facet> flipped = tetrahedron();
  flipped[1] = reversed(flipped[1]);
  const struct {
    const char *what;
    std::vector<stl_facet> facets;
    int backwards;
  } cases[] = {
      {"closed consistent cube", unit_cube(), 0},
      // a backwards shared edge counts once from each side
      {"tetrahedron with a flipped facet", flipped, 6},
      {"two facets running one edge the same way",
       {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), make_facet({0, 0, 0}, {1, 0, 0}, {0, -1, 0})},
       2},
      {"no connected edge", {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, 0},
      {"no facets", {}, 0},
  };
  for (const auto &c : cases) {
    TestMesh m(c.facets);
    link_edges_bitwise(m.stl);
    m.stl.stats.backwards_edges = 99;
    EXPECT_EQ(verify(m.stl), "") << c.what;
    EXPECT_EQ(m.stl.stats.backwards_edges, c.backwards) << c.what;
  }
}

TEST(VerifyNeighbors, WrongVertexIsReportedWithBothFacets) {
  const std::string dumps =
      "facet (4)/ first facet\n"
      "  vertex 0/4  0.00000000E+00  0.00000000E+00  0.00000000E+00\n"
      "  vertex 1/4  1.00000000E+00  0.00000000E+00  0.00000000E+00\n"
      "  vertex 2/4  1.00000000E+00  0.00000000E+00  1.00000000E+00\n"
      "facet (7)/ second facet\n"
      "  vertex 0/7  0.00000000E+00  1.00000000E+00  0.00000000E+00\n"
      "  vertex 1/7  1.00000000E+00  1.00000000E+00  1.00000000E+00\n"
      "  vertex 2/7  1.00000000E+00  1.00000000E+00  0.00000000E+00\n";
  const struct {
    signed char vnot;
    const char *line;
    int backwards;
  } cases[] = {
      {2, "edge 0 of facet 4 doesn't match edge 3 of facet 7\n", 0},
      // the stored value plus one, backwards flag included
      {5, "edge 0 of facet 4 doesn't match edge 6 of facet 7\n", 1},
  };
  for (const auto &c : cases) {
    TestMesh m(unit_cube());
    link_edges_bitwise(m.stl);
    m.neighbors(4).neighbor[0] = 7;
    m.neighbors(4).which_vertex_not[0] = c.vnot;
    EXPECT_EQ(verify(m.stl), c.line + dumps);
    EXPECT_EQ(m.stl.stats.backwards_edges, c.backwards);
  }
}

// Records that answer each other are compared once per pair; anything else about them sends
// every entry to be compared from its own side, with the messages in facet order.
TEST(VerifyNeighbors, EntriesAreComparedFromTheirOwnSideUnlessAnswered) {
  // the second facet runs the first one's edge 0 the other way, with one corner's zero signed
  // or not
  auto facets = [](float zero) {
    return std::vector<stl_facet>{make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                  make_facet({1, 0, 0}, {zero, 0, 0}, {0, -1, 0})};
  };
  const std::string zero_to_one = "edge 0 of facet 0 doesn't match edge 3 of facet 1\n";
  const std::string one_to_zero = "edge 0 of facet 1 doesn't match edge 3 of facet 0\n";
  const std::string one_to_zero_backwards = "edge 0 of facet 1 doesn't match edge 6 of facet 0\n";
  const struct {
    const char *what;
    float zero;
    int first_names, second_names;  // neighbour entries 0: the other facet, or -1
    signed char first_vnot, second_vnot;
    std::vector<std::string> lines;  // the messages, in order
    int backwards;
  } cases[] = {
      {"entries that answer each other", 0.0f, 1, 0, 2, 2, {}, 0},
      {"both entries, over a corner that differs in sign",
       -0.0f,
       1,
       0,
       2,
       2,
       {zero_to_one, one_to_zero},
       0},
      {"only the higher facet names the lower", -0.0f, -1, 0, 2, 2, {one_to_zero}, 0},
      // the first facet's entry matches; the second's, taken the same way round, does not
      {"the answer has the other backwards flag", 0.0f, 1, 0, 2, 5, {one_to_zero_backwards}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestMesh m(facets(c.zero));
    m.neighbors(0).neighbor[0] = c.first_names;
    m.neighbors(0).which_vertex_not[0] = c.first_vnot;
    m.neighbors(1).neighbor[0] = c.second_names;
    m.neighbors(1).which_vertex_not[0] = c.second_vnot;
    const std::string out = verify(m.stl);
    size_t from = 0;
    for (const std::string &line : c.lines) {
      size_t at = out.find(line, from);
      ASSERT_NE(at, std::string::npos) << out;
      from = at + line.size();
    }
    size_t messages = 0;
    for (size_t at = out.find("doesn't match"); at != std::string::npos;
         at = out.find("doesn't match", at + 1)) {
      messages++;
    }
    EXPECT_EQ(messages, c.lines.size()) << out;
    EXPECT_EQ(m.stl.stats.backwards_edges, c.backwards);
  }
}

TEST(VerifyNeighbors, SignedZeroCornersDoNotMatch) {
  // the records say the facets share an edge, but one corner is -0 on the other side
  TestMesh m({make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
              make_facet({1, 0, 0}, {-0.0f, 0, 0}, {0, -1, 0})});
  m.neighbors(0).neighbor[0] = 1;
  m.neighbors(0).which_vertex_not[0] = 2;
  std::string out = verify(m.stl);
  EXPECT_EQ(out.rfind("edge 0 of facet 0 doesn't match edge 3 of facet 1\n", 0), 0u) << out;
  EXPECT_NE(out.find("  vertex 1/1 -0.00000000E+00"), std::string::npos) << out;
}

}  // namespace
