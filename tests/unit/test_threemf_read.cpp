// Tests of reading 3MF packages: the meshes of the build's items, placed by the items' and the
// components' transforms; a package lib3mf cannot read; a build without lib3mf.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mesh_files.h"

namespace {

// Builds small 3MF models as XML text, packs them, and compares what the reader gives with facets
// worked out by hand. The string helpers nest: objects and build items go into a model, which is
// packed and written to a scratch directory. With lib3mf the tests cover placement, order and
// unreadable packages; without it, the only test expects the message that refuses the format.
const std::vector<V> kTetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Corner indices from 0, wound counter-clockwise seen from outside: face 0, 2, 1 has its normal
// along -z, away from the solid.
const Polygons kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
const std::vector<V> kTriangle = {{0.5f, -0.0f, 2}, {3, 0.25f, 2}, {1, 4, 2}};

// Nine significant digits bring every finite float back to the same bits when parsed, and -0.0f is
// written as "-0", so its sign survives the text.
std::string number(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
  return text;
}

// Indices are written unchecked, so a test can make a broken mesh with them. Each triangle needs
// at least three entries.
std::string mesh_object(int id, const std::vector<V> &vertices, const Polygons &triangles) {
  std::string out = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><mesh><vertices>";
  for (const V &v : vertices) {
    out +=
        "<vertex x=\"" + number(v.x) + "\" y=\"" + number(v.y) + "\" z=\"" + number(v.z) + "\"/>";
  }
  out += "</vertices><triangles>";
  for (const std::vector<int> &t : triangles) {
    out += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) +
           "\" v3=\"" + std::to_string(t[2]) + "\"/>";
  }
  return out + "</triangles></mesh></object>";
}

// the build: items of an object id and a transform ("" for none)
std::string build(const std::vector<std::pair<int, std::string>> &items) {
  std::string out = "<build>";
  for (const auto &[object, transform] : items) {
    // An empty transform leaves the attribute out altogether, which 3MF reads as the identity.
    out += "<item objectid=\"" + std::to_string(object) + "\"" +
           (transform.empty() ? "" : " transform=\"" + transform + "\"") + "/>";
  }
  return out + "</build>";
}

std::string model(const std::string &resources, const std::string &items) {
  return "<resources>" + resources + "</resources>" + items;
}

#if TAVREL_TEST_WITH_3MF

// an object of components, each an object id and a transform ("" for none)
std::string components_object(int id, const std::vector<std::pair<int, std::string>> &parts) {
  // The objects named by the parts have to stand earlier in the resources, so callers put this
  // object after them.
  std::string out = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><components>";
  for (const auto &[object, transform] : parts) {
    out += "<component objectid=\"" + std::to_string(object) + "\"" +
           (transform.empty() ? "" : " transform=\"" + transform + "\"") + "/>";
  }
  return out + "</components></object>";
}

// The shift is added before the scale, so a 3MF translation has to be divided by the scale: scale
// 2 with translation 10 20 30 is a shift of 5, 10, 15, since 2 * (x + 5) = 2x + 10.
std::vector<V> placed(std::vector<V> points, float scale, V shift) {
  for (V &p : points) {
    p = {scale * (p.x + shift.x), scale * (p.y + shift.y), scale * (p.z + shift.z)};
  }
  return points;
}

template <typename T>
std::vector<T> joined(std::vector<T> a, const std::vector<T> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ThreemfRead, GivesTheMeshesOfTheBuildPlacedByTheirTransforms) {
  struct Case {
    const char *what;
    std::string model;
    std::vector<stl_facet> facets;
  };
  const std::string tetra = mesh_object(1, kTetra, kTetraFaces);
  const std::string triangle = mesh_object(2, kTriangle, {{0, 1, 2}});
  // A transform is twelve numbers, four rows of three: the images of the x, y and z axes, then the
  // translation. In the quarter turn, the rows 0 1 0 and -1 0 0 take (1, 0, 0) to (0, 1, 0) and
  // (0, 1, 0) to (-1, 0, 0). In the components case, the first copy moves by 5 and is then
  // doubled, so its origin lands at x = 10; the other order would leave it at 5.
  const Case cases[] = {
      {"one mesh, an item without a transform; a negative zero keeps its sign",
       model(triangle, build({{2, ""}})), fan_facets(kTriangle, {{0, 1, 2}})},
      {"an item scaled and moved", model(tetra, build({{1, "2 0 0 0 2 0 0 0 2 10 20 30"}})),
       fan_facets(placed(kTetra, 2, {5, 10, 15}), kTetraFaces)},
      {"an item turned a quarter about z", model(tetra, build({{1, "0 1 0 -1 0 0 0 0 1 0 0 0"}})),
       fan_facets({{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, kTetraFaces)},
      {"components placed by their own transforms, then the item's",
       model(tetra + components_object(3, {{1, "1 0 0 0 1 0 0 0 1 5 0 0"}, {1, ""}}),
             build({{3, "2 0 0 0 2 0 0 0 2 0 0 0"}})),
       joined(fan_facets(placed(kTetra, 2, {5, 0, 0}), kTetraFaces),
              fan_facets(placed(kTetra, 2, {0, 0, 0}), kTetraFaces))},
      {"two items in the build's order; an object the build does not name is left out",
       model(tetra + triangle + mesh_object(4, kTetra, {{0, 1, 2}}), build({{2, ""}, {1, ""}})),
       joined(fan_facets(kTriangle, {{0, 1, 2}}), fan_facets(kTetra, kTetraFaces))},
      {"no build items: an empty mesh", model(tetra, build({})), {}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_reads_as(dir, dir.write("mesh.3mf", threemf_package(c.model)), threemf_file, c.facets);
  }
}

// what lib3mf says of a package it cannot read is its own; the message names the file and the
// package before it
TEST(ThreemfRead, APackageLib3mfCannotReadEndsTheRunNamingTheFile) {
  ScratchDir dir;
  // The three fail at different depths: a zip signature with no archive behind it, a triangle
  // naming vertex 9 of four, and a build item naming object 7, which no resource defines.
  const std::string cases[] = {
      std::string("PK\x03\x04", 4) + std::string(200, 'x'),
      threemf_package("<resources>" + mesh_object(1, kTetra, {{0, 1, 9}}) + "</resources>" +
                      build({{1, ""}})),
      threemf_package("<resources></resources>" + build({{7, ""}})),
  };
  for (const std::string &bytes : cases) {
    std::string path = dir.write("bad.3mf", bytes);
    const std::string start = "stl_initialize: " + path + ": 3MF package: ";
    stl_file stl;
    stl_open_returning_errors(&stl, path.c_str());
    ASSERT_EQ(stl.error, 1);
    // Kept as a string of its own, since it is still needed after the record is closed.
    std::string message = stl_error_message(&stl);
    EXPECT_EQ(message.substr(0, start.size()), start);
    // Some text of lib3mf's has to follow the prefix, whatever its wording.
    EXPECT_GT(message.size(), start.size());
    stl_close(&stl);
    // under the sanitizers, the report of lib3mf's suppressed leaks may follow the message
    EXPECT_EXIT(stl_open(&stl, path.c_str()), testing::ExitedWithCode(1),
                "^" + literal_pattern(message) + "\n");
  }
}

#else

TEST(ThreemfRead, ABuildWithoutLib3mfSaysItCannotRead3mf) {
  ScratchDir dir;
  // The package holds a well-formed tetrahedron, so the refusal comes from the build and not from
  // the content.
  std::string path = dir.write(
      "mesh.3mf", threemf_package(model(mesh_object(1, kTetra, kTetraFaces), build({{1, ""}}))));
  expect_read_fails(path, "stl_initialize: " + path +
                              ": a 3MF file, which this build of Tavrel cannot read (built "
                              "without lib3mf)");
}

#endif

}  // namespace
