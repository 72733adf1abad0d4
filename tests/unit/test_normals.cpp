// Unit tests of facet normals, normal checks and facet reversal.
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

// ---------------------------------------------------------------- normal computation

struct NormalCase {
  const char *what;
  V a, b, c;
  V expected;
};

TEST(CalculateNormal, CrossProductInMixedPrecision) {
  // -0x1.64a3d8p+4 is 14.7*23.6 - 9.3*39.7 with the first product in float and the
  // rest in double; all float gives -0x1.64a3ep+4, all double -0x1.64a3e6p+4
  const float mixed = -0x1.64a3d8p+4f;
  const NormalCase cases[] = {
      {"right-hand rule, not normalised", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 6}},
      {"x component", {0, 0, 0}, {0, 14.7f, 9.3f}, {0, 39.7f, 23.6f}, {mixed, 0, 0}},
      {"y component", {0, 0, 0}, {9.3f, 0, 14.7f}, {23.6f, 0, 39.7f}, {0, mixed, 0}},
      {"z component", {0, 0, 0}, {14.7f, 9.3f, 0}, {39.7f, 23.6f, 0}, {0, 0, mixed}},
      {"edges taken from vertex 0", {1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {0, 0, 1}},
  };
  for (const NormalCase &c : cases) {
    stl_facet f = make_facet(c.a, c.b, c.c, {9, 9, 9});
    float n[3];
    stl_calculate_normal(n, &f);
    const float want[3] = {c.expected.x, c.expected.y, c.expected.z};
    EXPECT_TRUE(same_bits(n, want, 3)) << c.what << ": " << n[0] << " " << n[1] << " " << n[2];
    EXPECT_TRUE(same_normal(f.normal, {9, 9, 9})) << c.what;
  }
}

TEST(NormalizeVector, UnitLengthInDoubleOrTheXAxisWhenTooShort) {
  const struct {
    const char *what;
    V in, out;
  } cases[] = {
      {"3-4-5", {3, 4, 0}, {0.6f, 0.8f, 0}},
      {"negative components", {-3, 0, -4}, {-0.6f, 0, -0.8f}},
      {"zero vector", {0, 0, 0}, {1, 0, 0}},
      {"shorter than the limit", {1e-13f, 0, 0}, {1, 0, 0}},
      {"pointing away from x and too short", {0, -1e-13f, 0}, {1, 0, 0}},
      // the limit is the float nearest 1e-12, which lies below 1e-12
      {"exactly the limit is long enough", {0, 0, 1e-12f}, {0, 0, 1}},
      // single precision throughout gives 0x1.0191e2p-1, 0x1.ad487ap-3, 0x1.ad487ap-1
      {"double precision", {24, 10, 40}, {0x1.0191e4p-1f, 0x1.ad487cp-3f, 0x1.ad487cp-1f}},
  };
  for (const auto &c : cases) {
    float v[3] = {c.in.x, c.in.y, c.in.z};
    stl_normalize_vector(v);
    const float want[3] = {c.out.x, c.out.y, c.out.z};
    EXPECT_TRUE(same_bits(v, want, 3)) << c.what << ": " << v[0] << " " << v[1] << " " << v[2];
  }
}

#if defined(__SSE2__)
// a coordinate from random bits, from a few magnitudes, or one of the values at the edges of
// float: every step of the normal meets zeros, subnormals, overflow and NaN somewhere
float random_coordinate(MeshRandom &r) {
  const float specials[] = {0.0f,
                            -0.0f,
                            1e-45f,
                            1e-30f,
                            1e30f,
                            3e38f,
                            -3e38f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            1.0f};
  switch (r.below(4)) {
    case 0: {
      uint32_t bits = static_cast<uint32_t>(r.next());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    case 1: return specials[r.below(10)];
    case 2: return r.symmetric() * 1e-7f;  // normals shorter than the limit
    default: return r.symmetric() * 100.0f;
  }
}

// NaNs of another payload count as the same: which of two NaN operands an instruction passes
// on is the compiler's choice of operand order in the single-facet code as well
bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(UnitNormalLanes, EveryLaneIsTheSingleFacetNormal) {
  MeshRandom r{17};
  for (int round = 0; round < 20000; round++) {
    // the first four: a normal exactly at the length limit, one just below it, a zero normal,
    // and one too long for float
    stl_facet facets[4] = {make_facet({0, 0, 0}, {1e-12f, 0, 0}, {0, 1, 0}),
                           make_facet({0, 0, 0}, {0x1.197996p-40f, 0, 0}, {0, 1, 0}),
                           make_facet({1, 1, 1}, {1, 1, 1}, {2, 2, 2}),
                           make_facet({0, 0, 0}, {1e30f, 0, 0}, {0, 1e30f, 0})};
    for (stl_facet &f : facets) {
      if (round == 0) break;
      // corners near each other, so that some facets are small or flat, or anywhere
      const bool near = r.below(2) == 0;
      const stl_vertex base = {random_coordinate(r), random_coordinate(r), random_coordinate(r)};
      for (stl_vertex &v : f.vertex) {
        v = near ? stl_vertex{base.x + r.symmetric(), base.y + r.symmetric(), base.z}
                 : stl_vertex{random_coordinate(r), random_coordinate(r), random_coordinate(r)};
      }
    }
    const tavrel::vertex_lanes corner[3] = {tavrel::corner_lanes(facets, 0),
                                            tavrel::corner_lanes(facets, 1),
                                            tavrel::corner_lanes(facets, 2)};
    const tavrel::vertex_lanes unit = tavrel::unit_normal_lanes(corner);
    float x[4], y[4], z[4];
    _mm_storeu_ps(x, unit.x);
    _mm_storeu_ps(y, unit.y);
    _mm_storeu_ps(z, unit.z);
    for (int lane = 0; lane < 4; lane++) {
      float n[3];
      stl_calculate_normal(n, &facets[lane]);
      stl_normalize_vector(n);
      ASSERT_TRUE(same_float(x[lane], n[0]) && same_float(y[lane], n[1]) &&
                  same_float(z[lane], n[2]))
          << "round " << round << " lane " << lane << ": " << std::hexfloat << x[lane] << " "
          << y[lane] << " " << z[lane] << " against " << n[0] << " " << n[1] << " " << n[2];
    }
  }
}
#endif

// ---------------------------------------------------------------- normal check

// The check is seen through its two callers: orientation fixing checks the seed
// without the fix flag (code 0 replaces the stored normal, code 2 reverses the
// seed), normal-value fixing with it (codes 1, 2 and 4 are counted).
struct CheckCase {
  const char *what;
  bool degenerate;  // three equal corners, else (0,0,0), (1,0,0), (0,1,0)
  V stored;
  bool replaced_without_flag;  // code 0
  bool seed_reversed;          // code 2
  bool counted_with_flag;      // codes 1, 2, 4
};

const float nan_value = std::numeric_limits<float>::quiet_NaN();

// the computed unit normal is (0, 0, 1), or (1, 0, 0) for the degenerate facet
const CheckCase check_cases[] = {
    {"correct", false, {0, 0, 1}, true, false, false},
    {"right direction, wrong length", false, {0, 0, 5}, false, false, true},
    {"reversed", false, {0, 0, -1}, false, true, true},
    {"other direction", false, {1, 0, 0}, false, false, true},
    {"half the tolerance off", false, {0.0005f, 0, 1}, true, false, false},
    // the float nearest 0.001 lies above 0.001 and fails the strict test
    {"exactly the float tolerance off", false, {0.001f, 0, 1}, false, false, true},
    {"NaN never equal", false, {nan_value, 0, 1}, false, false, true},
    // a zero stored normal normalises to (1, 0, 0) as well
    {"degenerate, zero stored", true, {0, 0, 0}, false, false, true},
    {"degenerate, -x stored", true, {-1, 0, 0}, false, true, true},
    {"degenerate, x stored", true, {1, 0, 0}, true, false, false},
};

stl_facet check_facet(const CheckCase &c) {
  if (c.degenerate) return make_facet({1, 1, 1}, {1, 1, 1}, {1, 1, 1}, c.stored);
  return make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.stored);
}

TEST(NormalCheck, WithoutFixFlagOnlyACorrectNormalIsReplaced) {
  for (const CheckCase &c : check_cases) {
    stl_facet original = check_facet(c);
    TestMesh m({original});
    stl_fix_normal_directions(&m.stl);

    EXPECT_EQ(m.stl.stats.number_of_parts, 1) << c.what;
    EXPECT_EQ(m.stl.stats.normals_fixed, 0) << c.what;
    EXPECT_EQ(m.stl.stats.facets_reversed, c.seed_reversed ? 1 : 0) << c.what;
    stl_facet want = c.seed_reversed ? reversed(original) : original;
    EXPECT_TRUE(same_corners(m.facet(0), want)) << c.what;

    V unit = c.degenerate ? V{1, 0, 0} : V{0, 0, 1};
    V expected = c.replaced_without_flag ? unit : c.stored;
    if (std::isnan(c.stored.x) && !c.replaced_without_flag) {
      EXPECT_TRUE(std::isnan(m.facet(0).normal.x)) << c.what;
    } else {
      EXPECT_TRUE(same_normal(m.facet(0).normal, expected)) << c.what;
    }
  }
}

TEST(NormalCheck, WithFixFlagEveryNormalIsReplacedAndWrongOnesCounted) {
  for (const CheckCase &c : check_cases) {
    TestMesh m({check_facet(c)});
    m.stl.stats.normals_fixed = 10;
    stl_fix_normal_values(&m.stl);
    EXPECT_EQ(m.stl.stats.normals_fixed, c.counted_with_flag ? 11 : 10) << c.what;
    EXPECT_EQ(m.stl.stats.facets_reversed, 0) << c.what;
    expect_unit_normals_follow_corners(m.stl);
  }
}

TEST(FixNormalValues, WholeMeshCountsOnlyTheWrongNormals) {
  std::vector<stl_facet> facets = unit_cube();
  facets[1].normal = {0, 0, 1};         // reversed
  facets[4].normal = {0, -2, 0};        // wrong length
  facets[9].normal = {0.3f, 0.3f, 0};   // other direction
  facets[11].normal = {1.0004f, 0, 0};  // within the tolerance
  TestMesh m(facets);
  stl_fix_normal_values(&m.stl);
  EXPECT_EQ(m.stl.stats.normals_fixed, 3);
  expect_unit_normals_follow_corners(m.stl);
  for (int i = 0; i < 12; i++) EXPECT_TRUE(same_corners(m.facet(i), facets[i])) << i;
}

TEST(FixNormalValues, EmptyMeshDoesNothing) {
  TestMesh m({});
  stl_fix_normal_values(&m.stl);
  stl_reverse_all_facets(&m.stl);
  EXPECT_EQ(m.stl.stats.normals_fixed, 0);
  EXPECT_EQ(m.stl.stats.facets_reversed, 0);
}

// ---------------------------------------------------------------- reversal

TEST(ReverseAllFacets, LoneFacetSwapsCornersAndShiftsItsOpenEntries) {
  stl_facet f = make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  TestMesh m({f});
  m.neighbors(0).which_vertex_not[0] = 0;
  m.neighbors(0).which_vertex_not[1] = 4;
  m.neighbors(0).which_vertex_not[2] = 2;
  stl_reverse_all_facets(&m.stl);

  EXPECT_TRUE(same_corners(m.facet(0), reversed(f)));
  EXPECT_TRUE(same_normal(m.facet(0).normal, {0, 0, -1}));
  EXPECT_EQ(m.stl.stats.facets_reversed, 1);
  EXPECT_EQ(m.stl.stats.normals_fixed, 0);
  // entries move with the edges (1 and 2 trade places) and each gets +3 mod 6
  const int want[3] = {3, 5, 1};
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(m.neighbors(0).neighbor[j], -1);
    EXPECT_EQ(m.neighbors(0).which_vertex_not[j], want[j]) << j;
  }
}

// closed solids, some with a facet that runs against its neighbours, and an open strip
std::vector<std::pair<const char *, std::vector<stl_facet>>> connected_meshes() {
  std::vector<stl_facet> flipped = tetrahedron();
  flipped[2] = reversed(flipped[2]);
  std::vector<stl_facet> cube_flipped = unit_cube();
  cube_flipped[7] = reversed(cube_flipped[7]);
  std::vector<stl_facet> strip = {make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                  make_facet({1, 0, 0}, {1, 1, 0}, {0, 1, 0}),
                                  make_facet({1, 0, 0}, {1, 1, 0}, {2, 0, 0})};
  return {{"cube", unit_cube()},
          {"tetrahedron", tetrahedron()},
          {"tetrahedron with a flipped facet", flipped},
          {"cube with a flipped facet", cube_flipped},
          {"open strip with a flipped facet", strip}};
}

TEST(ReverseAllFacets, RecordsFollowTheNewCornersAndFlagsStayAsTheyWere) {
  for (const auto &[what, facets] : connected_meshes()) {
    TestMesh m(facets);
    link_edges_bitwise(m.stl);
    int flags_before = backwards_entries(m.stl);
    stl_reverse_all_facets(&m.stl);

    EXPECT_EQ(m.stl.stats.facets_reversed, static_cast<int>(facets.size())) << what;
    for (size_t i = 0; i < facets.size(); i++)
      EXPECT_TRUE(same_corners(m.facet(i), reversed(facets[i]))) << what << " facet " << i;
    EXPECT_EQ(backwards_entries(m.stl), flags_before) << what;
    expect_records_follow_corners(m.stl);
    EXPECT_TRUE(neighbors_symmetric(m.stl)) << what;
    expect_unit_normals_follow_corners(m.stl);
  }
}

TEST(ReverseAllFacets, TwiceRestoresCornersAndEveryRecord) {
  for (const auto &[what, facets] : connected_meshes()) {
    TestMesh m(facets);
    link_edges_bitwise(m.stl);
    // open edges carry arbitrary entries, which must come back as well
    for (int i = 0; i < m.stl.stats.number_of_facets; i++)
      for (int j = 0; j < 3; j++)
        if (m.neighbors(i).neighbor[j] == -1)
          m.neighbors(i).which_vertex_not[j] = static_cast<signed char>((i + j) % 6);
    std::vector<stl_neighbors> before = neighbors_of(m.stl);
    stl_reverse_all_facets(&m.stl);
    stl_reverse_all_facets(&m.stl);
    for (size_t i = 0; i < facets.size(); i++)
      EXPECT_TRUE(same_corners(m.facet(i), facets[i])) << what << " facet " << i;
    EXPECT_TRUE(same_records(neighbors_of(m.stl), before)) << what;
    EXPECT_EQ(m.stl.stats.facets_reversed, 2 * static_cast<int>(facets.size())) << what;
  }
}

}  // namespace
