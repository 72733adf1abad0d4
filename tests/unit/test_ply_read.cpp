// Tests of reading PLY files: ascii and both binary byte orders, the vertex coordinates among
// other properties, the face lists of every integer type, other elements passed over; bad files
// and their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh_files.h"

namespace {

const std::vector<V> kTetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Polygons kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

std::string ply(const std::string &format, const std::string &declarations) {
  return "ply\nformat " + format + " 1.0\ncomment made by the tests\n" + declarations +
         "end_header\n";
}

const char *const kXyz = "property float x\nproperty float y\nproperty float z\n";

// the body of a tetrahedron: float x, y, z, then uchar count and int indexes
void tetra_body(BinaryValues &out) {
  for (const V &v : kTetra) out.put(v.x).put(v.y).put(v.z);
  for (const std::vector<int> &f : kTetraFaces) {
    out.put(uint8_t{3});
    for (int i : f) out.put(int32_t{i});
  }
}

TEST(PlyRead, AsciiGivesTheFacetsOfItsPolygons) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<V> vertices;
    Polygons polygons;
  };
  const std::string tetra_header = ply("ascii", "element vertex 4\n" + std::string(kXyz) +
                                                    "element face 4\n"
                                                    "property list uchar int vertex_indices\n");
  const std::string tetra_body = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
  const std::vector<V> pentagon = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 3, 0.5f}, {0, 2, 0}};
  const Case cases[] = {
      {"a tetrahedron", tetra_header + tetra_body, kTetra, kTetraFaces},
      {"CRLF line ends",
       [&] {
         std::string text;
         for (char c : tetra_header + tetra_body)
           text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text;
       }(),
       kTetra, kTetraFaces},
      {"z, y and x among other properties, a list in the vertex element",
       ply("ascii",
           "element vertex 3\nproperty uchar red\nproperty float z\n"
           "property list uchar float weights\nproperty double y\nproperty int flags\n"
           "property float x\nelement face 1\nproperty list uchar int vertex_indices\n") +
           "255 0 2 0.5 0.5 0 7 0\n0 0 0 0 9 1\n0 0.25 3 1 2 3 1 2 0\n3 0 1 2\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.25f}},
       {{0, 1, 2}}},
      {"a quad and a pentagon fan from their first corners; faces of under three corners give none",
       ply("ascii", "element vertex 5\n" + std::string(kXyz) +
                        "element face 4\nproperty list uchar int vertex_indices\n") +
           "0 0 0\n2 0 0\n2 2 0\n1 3 0.5\n0 2 0\n4 0 1 2 4\n5 3 4 0 1 2\n2 0 1\n0\n",
       pentagon,
       {{0, 1, 2, 4}, {3, 4, 0, 1, 2}}},
      {"other elements before and after, the list named vertex_index, more face properties",
       ply("ascii",
           "element material 2\nproperty list uchar char name\nproperty float shine\n"
           "element vertex 3\n" +
               std::string(kXyz) +
               "element face 1\nproperty list uchar float texcoord\nproperty list uchar int "
               "vertex_index\nproperty int flags\nelement edge 1\nproperty int vertex1\n"
               "property int vertex2\n") +
           "3 97 98 99 0.5\n0 -\n0 0 0\n1 0 0\n0 1 0\n6 0 0 1 0 0 1 3 0 1 2 9\n0 1\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}}},
      {"the faces before the vertices",
       ply("ascii", "element face 1\nproperty list uchar int vertex_indices\nelement vertex 3\n" +
                        std::string(kXyz)) +
           "3 2 1 0\n0 0 0\n1 0 0\n0 1 0\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{2, 1, 0}}},
      {"points without faces: an empty mesh",
       ply("ascii", "element vertex 2\n" + std::string(kXyz)) + "0 0 0\n1 1 1\n",
       {},
       {}},
      {"values on as many lines as they take",
       ply("ascii", "element vertex 3\n" + std::string(kXyz) +
                        "element face 1\nproperty list uchar int vertex_indices\n") +
           "0 0\n0 1 0 0 0\n1\n0\n3\n0 1\n2\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_reads_as(dir, dir.write("mesh.ply", c.text), ply_file,
                    fan_facets(c.vertices, c.polygons));
  }
}

TEST(PlyRead, BinaryOfEitherByteOrderGivesTheFacetsOfItsPolygons) {
  struct Case {
    const char *what;
    std::string declarations;
    std::function<void(BinaryValues &)> body;
    std::vector<V> vertices;
    Polygons polygons;
  };
  const std::string tetra = "element vertex 4\n" + std::string(kXyz) +
                            "element face 4\nproperty list uchar int vertex_indices\n";
  const Case cases[] = {
      {"float coordinates, uchar counts, int indexes", tetra, tetra_body, kTetra, kTetraFaces},
      {"double coordinates rounded to the nearest float",
       "element vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
       "element face 1\nproperty list uchar int vertex_indices\n",
       [](BinaryValues &out) {
         // 1 + 2^-24 + 2^-40 is nearer 1 + 2^-23 than 1; 0.1 rounds to the float 0.1f
         out.put(1.0 + 0x1p-24 + 0x1p-40).put(0.1).put(-0.0);
         out.put(2.0).put(0.0).put(1e300);
         out.put(0.0).put(3.0).put(-1e-300);
         out.put(uint8_t{3}).put(int32_t{0}).put(int32_t{1}).put(int32_t{2});
       },
       {{1.0000001f, 0.1f, -0.0f}, {2, 0, HUGE_VALF}, {0, 3, -0.0f}},
       {{0, 1, 2}}},
      {"whole-number coordinates",
       "element vertex 3\nproperty int x\nproperty short y\nproperty uchar z\n"
       "element face 1\nproperty list uchar int vertex_indices\n",
       [](BinaryValues &out) {
         out.put(int32_t{16777217}).put(int16_t{-2}).put(uint8_t{200});
         out.put(int32_t{0}).put(int16_t{0}).put(uint8_t{0});
         out.put(int32_t{-1}).put(int16_t{5}).put(uint8_t{1});
         out.put(uint8_t{3}).put(int32_t{0}).put(int32_t{1}).put(int32_t{2});
       },
       {{16777216, -2, 200}, {0, 0, 0}, {-1, 5, 1}},
       {{0, 1, 2}}},
      {"ushort counts and uint indexes, a list and scalars in the vertex element",
       "element vertex 3\nproperty uchar red\nproperty list ushort short junk\nproperty float z\n"
       "property float y\nproperty double nx\nproperty float x\n"
       "element face 2\nproperty list ushort uint vertex_indices\n",
       [](BinaryValues &out) {
         const V points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}};
         for (const V &v : points) {
           out.put(uint8_t{9}).put(uint16_t{2}).put(int16_t{-1}).put(int16_t{1});
           out.put(v.z).put(v.y).put(0.5).put(v.x);
         }
         out.put(uint16_t{3}).put(uint32_t{2}).put(uint32_t{0}).put(uint32_t{1});
         out.put(uint16_t{4}).put(uint32_t{0}).put(uint32_t{1}).put(uint32_t{2}).put(uint32_t{0});
       },
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}},
       {{2, 0, 1}, {0, 1, 2, 0}}},
      {"char counts and short indexes, elements passed over before and after",
       "element material 2\nproperty list int char name\nproperty double shine\n"
       "element vertex 3\n" +
           std::string(kXyz) +
           "element face 1\nproperty char kind\nproperty list char short vertex_indices\n"
           "property list uint double texcoord\nelement edge 2\nproperty int vertex1\n",
       [](BinaryValues &out) {
         out.put(int32_t{2}).put('a').put('b').put(0.5).put(int32_t{0}).put(0.25);
         for (const V &v : {V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0}}) out.put(v.x).put(v.y).put(v.z);
         out.put(int8_t{-5}).put(int8_t{3}).put(int16_t{0}).put(int16_t{2}).put(int16_t{1});
         out.put(uint32_t{2}).put(0.0).put(1.0);
         out.put(int32_t{0}).put(int32_t{1});
       },
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 2, 1}}},
      {"the faces before the vertices",
       "element face 1\nproperty list uchar uint vertex_indices\nelement vertex 3\n" +
           std::string(kXyz),
       [](BinaryValues &out) {
         out.put(uint8_t{3}).put(uint32_t{1}).put(uint32_t{2}).put(uint32_t{0});
         for (const V &v : {V{0, 0, 0}, V{1, 0, 0}, V{0, 1, 0}}) out.put(v.x).put(v.y).put(v.z);
       },
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{1, 2, 0}}},
      {"no faces and bytes after the last element",
       "element vertex 1\n" + std::string(kXyz) +
           "element face 0\n"
           "property list uchar int vertex_indices\n",
       [](BinaryValues &out) { out.put(1.0f).put(2.0f).put(3.0f).put(int32_t{-1}); },
       {},
       {}},
  };
  ScratchDir dir;
  for (bool big : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (big ? ", big-endian" : ", little-endian"));
      BinaryValues body(big);
      c.body(body);
      std::string text =
          ply(big ? "binary_big_endian" : "binary_little_endian", c.declarations) + body.bytes();
      expect_reads_as(dir, dir.write("mesh.ply", text), ply_file,
                      fan_facets(c.vertices, c.polygons));
    }
  }
}

TEST(PlyRead, BadFilesEndTheRunNamingTheLineOrByte) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;  // after "stl_initialize: <file>: "
  };
  const std::string ascii_tetra =
      ply("ascii", "element vertex 3\n" + std::string(kXyz) +
                       "element face 1\nproperty list uchar int vertex_indices\n");
  const std::string binary_tetra =
      ply("binary_little_endian", "element vertex 3\n" + std::string(kXyz) +
                                      "element face 1\nproperty list char int vertex_indices\n");
  const size_t body = binary_tetra.size();
  BinaryValues points(false);
  for (int i = 0; i < 9; i++) points.put(0.0f);
  auto face = [](int8_t count, std::vector<int32_t> indexes) {
    BinaryValues out(false);
    out.put(count);
    for (int32_t i : indexes) out.put(i);
    return out.bytes();
  };
  const std::string listed = ply("binary_little_endian", "element vertex 2\n" + std::string(kXyz) +
                                                             "property list uchar float extra\n");
  BinaryValues listed_body(false);
  listed_body.put(0.0f).put(0.0f).put(0.0f).put(uint8_t{2}).put(1.0f).put(2.0f);
  listed_body.put(1.0f).put(0.0f).put(0.0f).put(uint8_t{5}).put(1.0f);
  auto at = [](size_t offset, const std::string &what) {
    return "byte " + std::to_string(offset) + ": " + what;
  };
  const Case cases[] = {
      {"a binary index past the vertices", binary_tetra + points.bytes() + face(3, {0, 1, 3}),
       at(body + 36 + 9, "vertex index 3 out of range")},
      {"a binary negative index", binary_tetra + points.bytes() + face(3, {0, -2, 1}),
       at(body + 36 + 5, "vertex index -2 out of range")},
      {"a negative list count", binary_tetra + points.bytes() + face(-1, {}),
       at(body + 36, "negative list count -1")},
      {"a binary body too short for its fixed-size vertices",
       binary_tetra + points.bytes().substr(0, 30),
       at(body, "element vertex of 3 records does not fit the 30 bytes left")},
      {"a binary body cut short in a vertex's list", listed + listed_body.bytes(),
       at(listed.size() + 34, "file ends in element vertex 1 of 2")},
      {"a binary body cut short in a face", binary_tetra + points.bytes() + face(3, {0, 1}),
       at(body + 45, "file ends in element face 0 of 1")},
      {"counts the body cannot hold",
       ply("binary_little_endian", "element vertex 1000\n" + std::string(kXyz)) + points.bytes(),
       at(ply("binary_little_endian", "element vertex 1000\n" + std::string(kXyz)).size(),
          "element vertex of 1000 records does not fit the 36 bytes left")},
      {"an ascii index past the vertices", ascii_tetra + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
       "line 14: vertex index 7 out of range"},
      {"an ascii negative index", ascii_tetra + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
       "line 14: vertex index -1 out of range"},
      {"an index past the vertices that come later",
       ply("ascii", "element face 2\nproperty list uchar int vertex_indices\nelement vertex 3\n" +
                        std::string(kXyz)) +
           "3 0 1 2\n3 0 5 4\n0 0 0\n1 0 0\n0 1 0\n",
       "line 12: vertex index 5 out of range"},
      {"a malformed ascii coordinate", ascii_tetra + "0 0 0\n1 abc 0\n0 1 0\n3 0 1 2\n",
       "line 12: malformed coordinate 'abc'"},
      {"a malformed ascii index", ascii_tetra + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2.0\n",
       "line 14: malformed integer '2.0'"},
      {"an ascii body cut short", ascii_tetra + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
       "line 14: file ends in element face 0 of 1"},
      {"a header that does not end", "ply\nformat ascii 1.0\nelement vertex 1\n",
       "line 3: file ends in the PLY header"},
      {"a format line without the format", "ply\nformat \nend_header\n",
       "line 2: format line cut short"},
      {"an unknown header line", ply("ascii", "elephant 3\n"),
       "line 4: unknown PLY header line 'elephant'"},
      {"an unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
       "line 2: unknown PLY format 'binary_middle_endian'"},
      {"an unknown property type", ply("ascii", "element vertex 1\nproperty float128 x\n"),
       "line 5: unknown property type 'float128'"},
      {"a property before any element", ply("ascii", "property float x\n"),
       "line 4: property before any element"},
      {"a vertex without z",
       ply("ascii", "element vertex 1\nproperty float x\nproperty float y\n") + "0 0\n",
       "line 4: element vertex has no property z"},
      {"a face without a corner list",
       ply("ascii", "element vertex 3\n" + std::string(kXyz) + "element face 1\nproperty int a\n"),
       "line 8: element face has no vertex_indices list"},
      {"a corner list of floats",
       ply("ascii", "element vertex 3\n" + std::string(kXyz) +
                        "element face 1\nproperty list uchar float vertex_indices\n"),
       "line 8: list vertex_indices of element face is not of integers"},
      {"two vertex elements",
       ply("ascii", "element vertex 0\n" + std::string(kXyz) + "element vertex 0\n"),
       "line 8: second element vertex"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.write("bad.ply", c.text);
    expect_read_fails(path, "stl_initialize: " + path + ": " + c.message);
  }
}

}  // namespace
