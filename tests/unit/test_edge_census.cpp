// Unit tests of the edge census against a reference that counts every edge in an ordered map.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "edge_census.h"
#include "mesh_fixture.h"
#include "stl.h"

namespace {

struct Census {
  int64_t open;
  int64_t nonmanifold;
  bool closed;
  bool operator==(const Census &) const = default;
};

void PrintTo(const Census &c, std::ostream *os) {
  *os << "{open " << c.open << ", non-manifold " << c.nonmanifold
      << (c.closed ? ", closed}" : ", not closed}");
}

// every edge under its end points' bytes, the lower first, with its uses each way
Census reference_census(const std::vector<stl_facet> &facets) {
  using corner = std::array<unsigned char, sizeof(stl_vertex)>;
  std::map<std::pair<corner, corner>, std::pair<int64_t, int64_t>> uses;
  bool degenerate = false;
  for (const stl_facet &f : facets) {
    for (int j = 0; j < 3; j++) {
      corner p, q;
      std::memcpy(p.data(), &f.vertex[j], p.size());
      std::memcpy(q.data(), &f.vertex[(j + 1) % 3], q.size());
      degenerate |= p == q;
      if (p <= q) {
        uses[{p, q}].first++;
      } else {
        uses[{q, p}].second++;
      }
    }
  }
  Census c{0, 0, !facets.empty() && !degenerate};
  for (const auto &[key, count] : uses) {
    const int64_t total = count.first + count.second;
    c.open += total == 1;
    c.nonmanifold += total > 2;
    c.closed &= count.first == 1 && count.second == 1;
  }
  return c;
}

Census census_of(const std::vector<stl_facet> &facets) {
  TestMesh mesh(facets);
  const tavrel::edge_census got = tavrel::census_edges(&mesh.stl);
  return {got.open_edges, got.nonmanifold_edges, got.closed};
}

std::vector<stl_facet> joined(std::vector<stl_facet> a, const std::vector<stl_facet> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<stl_facet> without(std::vector<stl_facet> facets, int i) {
  facets.erase(facets.begin() + i);
  return facets;
}

std::vector<stl_facet> with_reversed(std::vector<stl_facet> facets, int i) {
  std::swap(facets[i].vertex[1], facets[i].vertex[2]);
  return facets;
}

// the tetrahedron through the given corners, counter-clockwise seen from outside when z lies
// on the side of x x y
std::vector<stl_facet> tetra(V o, V x, V y, V z) {
  return {make_facet(o, y, x), make_facet(o, x, z), make_facet(o, z, y), make_facet(x, y, z)};
}

// square_grid(n) stood up in the xz plane, its rows at random heights: columns of edges with
// the same x and y bits, told apart by their z bits alone, and mixed apart at random
std::vector<stl_facet> fence(int n) {
  MeshRandom r{5};
  std::vector<float> height(static_cast<size_t>(n + 1));
  for (float &h : height) h = 50.0f * r.symmetric();
  std::vector<stl_facet> facets = square_grid(n);
  for (stl_facet &f : facets) {
    for (stl_vertex &v : f.vertex) {
      v.z = height[static_cast<size_t>(v.y)];
      v.y = 0;
    }
  }
  return facets;
}

// count facets on one line, each from the origin to two points above it, at random heights:
// edges from one corner that differ in the other corner's z bits alone, and each an open edge
// between those two points
std::vector<stl_facet> needle(int count) {
  MeshRandom r{9};
  std::vector<float> height;
  for (int k = 0; k <= count; k++) height.push_back(1.5f + r.symmetric());
  std::vector<stl_facet> facets;
  for (int k = 0; k < count; k++) {
    facets.push_back(make_facet({0, 0, 0}, {0, 0, height[static_cast<size_t>(k)]},
                                {0, 0, height[static_cast<size_t>(k) + 1]}));
  }
  return facets;
}

struct MeshCase {
  std::string name;
  std::vector<stl_facet> facets;
  Census want;
};

std::vector<MeshCase> mesh_cases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float other_nan = float_of(0x7fc00001u);
  const V p{0, 0, 0}, q{1, 0, 0};
  std::vector<MeshCase> cases = {
      {"empty", {}, {0, 0, false}},
      {"single facet", {make_facet(p, q, {0, 1, 0})}, {3, 0, false}},
      {"tetrahedron", tetrahedron(), {0, 0, true}},
      {"cube", unit_cube(), {0, 0, true}},
      {"cube without a facet", without(unit_cube(), 5), {3, 0, false}},
      // each edge of the reversed facet runs the same way as its neighbour's
      {"cube with a reversed facet", with_reversed(unit_cube(), 7), {0, 0, false}},
      {"two cubes on the same corners", joined(unit_cube(), unit_cube()), {0, 18, false}},
      {"four facets on one edge",
       {make_facet(p, q, {0, 1, 0}), make_facet(q, p, {0, -1, 0}), make_facet(p, q, {0, 0, 1}),
        make_facet(q, p, {0, 0, -1})},
       {8, 1, false}},
      {"three facets on one edge",
       {make_facet(p, q, {0, 1, 0}), make_facet(q, p, {0, -1, 0}), make_facet(p, q, {0, 0, 1})},
       {6, 1, false}},
      // edge p-q gains a use each way, edge q-q is used once
      {"degenerate facet on a tetrahedron edge",
       joined(tetrahedron(), {make_facet({0, 0, 0}, {1, 0, 0}, {1, 0, 0})}),
       {1, 1, false}},
      {"a facet on a single point", {make_facet(p, p, p)}, {0, 1, false}},
      // every edge used once each way or, p-p, twice: only its equal ends keep the mesh open
      {"two degenerate facets that pair up",
       {make_facet(p, p, q), make_facet(p, p, {0, 1, 0})},
       {0, 0, false}},
      {"tetrahedron through signed zeros",
       tetra({-0.0f, 0, -0.0f}, {1, -0.0f, 0}, {0, 1, -0.0f}, {-0.0f, 0, 1}),
       {0, 0, true}},
      {"fence of 100 x 100 squares", fence(100), {400, 0, false}},
      {"needle of 5000 facets", needle(5000), {5002, 0, false}},
      {"tetrahedron through NaN corners",
       tetra({nan, 0, 0}, {1, nan, 0}, {0, 1, 0}, {0, 0, nan}),
       {0, 0, true}},
  };
  // corner o as (-0, 0, 0) in one facet and (0, 0, -0) in another: three corners, and each of
  // the three edges at o splits into two open edges
  std::vector<stl_facet> zeros = tetrahedron();
  zeros[0].vertex[0].x = -0.0f;
  zeros[1].vertex[0].z = -0.0f;
  cases.push_back({"tetrahedron with -0 and +0 at one corner", zeros, {6, 0, false}});
  // another NaN at one corner of one facet: that facet's two edges there no longer pair
  std::vector<stl_facet> nans = tetra({nan, 0, 0}, {1, nan, 0}, {0, 1, 0}, {0, 0, nan});
  nans[3].vertex[2].z = other_nan;
  cases.push_back({"tetrahedron with two NaNs at one corner", nans, {4, 0, false}});
  return cases;
}

TEST(EdgeCensus, MeshesGiveTheirCounts) {
  for (const MeshCase &c : mesh_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference_census(c.facets), c.want);
    EXPECT_EQ(census_of(c.facets), c.want);
    // the census cannot depend on the order of the facets or where each starts
    std::vector<stl_facet> shuffled = c.facets;
    shuffle_facets(shuffled, 7);
    EXPECT_EQ(census_of(shuffled), c.want);
  }
}

// Tori of about 1e5 facets, in grid order and shuffled, spread over many partitions and
// rounds: sound, and damaged with holes, reversed quads, degenerate facets and fins.
TEST(EdgeCensus, ToriAgreeWithTheReference) {
  TorusDamage sound;
  sound.nu = 320;
  sound.nv = 160;
  TorusDamage damaged = sound;
  damaged.holes = 40;
  damaged.reversed = 30;
  damaged.degenerate = 20;
  damaged.fins = 25;
  for (bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle ? "shuffled" : "in grid order");
    std::vector<stl_facet> closed = damaged_torus(sound);
    std::vector<stl_facet> open = damaged_torus(damaged);
    if (shuffle) {
      shuffle_facets(closed, 3);
      shuffle_facets(open, 5);
    }
    EXPECT_EQ(census_of(closed), (Census{0, 0, true}));
    const Census want = reference_census(open);
    EXPECT_GT(want.open, 4 * damaged.holes);
    EXPECT_GE(want.nonmanifold, damaged.fins + damaged.degenerate);
    EXPECT_EQ(census_of(open), want);
  }
}

// A fan of 1e5 facets around one edge beside a torus: one partition far beyond its expected
// size, with its round's blocks outgrowing the room set aside for them.
TEST(EdgeCensus, OneEdgeOfAHundredThousandFacets) {
  const int fan = 100000;
  TorusDamage shape;
  shape.nu = 100;
  shape.nv = 50;
  std::vector<stl_facet> facets = damaged_torus(shape);
  const V p{10, 0, 0}, q{11, 0, 0};
  for (int k = 0; k < fan; k++) {
    const float angle = static_cast<float>(k) * 6.2831853f / static_cast<float>(fan);
    const V r{10.5f, std::cos(angle), std::sin(angle)};
    facets.push_back(k % 2 == 0 ? make_facet(p, q, r) : make_facet(q, p, r));
  }
  shuffle_facets(facets, 13);
  const Census want = reference_census(facets);
  EXPECT_EQ(want, (Census{2 * fan, 1, false}));
  EXPECT_EQ(census_of(facets), want);
}

}  // namespace
