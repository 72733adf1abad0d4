// Tests of reading OBJ files: v and f records, polygons, negative and forward indexes, the
// v/vt/vn forms, records passed over; bad files and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh_files.h"

namespace {

// Writes small OBJ texts to a scratch directory, reads them back and compares the outcome with a
// table. The first test lists the vertices and polygons a text should give, which fan_facets turns
// into the expected facets; the second lists the message reading must end with. Many texts add
// records to the same five vertices, so their expected indexes and line numbers depend on those.
const std::vector<V> kSquare = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 3, 0.5f}};
const std::string kSquareVertices = "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nv 1 3 0.5\n";

TEST(ObjRead, GivesTheFacetsOfItsPolygons) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<V> vertices;
    // Corner numbers here count from 0, those in the text from 1: f 5 1 2 3 4 becomes {4, 0, 1, 2,
    // 3}. A negative index counts from the vertices read so far: -3 is corner 0 after three
    // vertices, -5 after five. So f -1 -5 1 gives {4, 0, 0}, and the facet with the repeated
    // corner is still expected.
    Polygons polygons;
  };
  const Case cases[] = {
      {"triangles, a quad and a pentagon, fans from their first corners",
       kSquareVertices + "f 1 2 3\nf 1 2 3 4\nf 5 1 2 3 4\n",
       kSquare,
       {{0, 1, 2}, {0, 1, 2, 3}, {4, 0, 1, 2, 3}}},
      {"negative indexes count back from the last vertex read",
       "v 0 0 0\nv 2 0 0\nv 2 2 0\nf -3 -2 -1\nv 0 2 0\nv 1 3 0.5\nf -1 -5 1\n",
       kSquare,
       {{0, 1, 2}, {4, 0, 0}}},
      {"the v/vt, v/vt/vn and v//vn forms",
       kSquareVertices + "vt 0 0\nvt 1 0\nvn 0 0 1\nf 1/1 2/2 3/1\nf 1/2/1 3/1/1 4/2/1\n"
                         "f 4//1 3//1 5//1\nf -5/-1/-1 -4/-2/-1 -3//-1\n",
       kSquare,
       {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}, {0, 1, 2}}},
      {"faces before the vertices they name", "f 1 2 3\n" + kSquareVertices, kSquare, {{0, 1, 2}}},
      {"comments, other records and blank lines passed over",
       "# exported\nmtllib parts.mtl\no square\ng top\ns 1\nusemtl red\n\n" + kSquareVertices +
           "vp 0.5\nl 1 2\np 3\nf 1 2 3 # the first\n# f 1 2 4\ncurv 0 1 1 2\n",
       kSquare,
       {{0, 1, 2}}},
      {"a w coordinate and vertex colours after x, y and z",
       "v 0 0 0 1\nv 1 0 0 0.5 1 0 0\nv 0 1 0 1 0 1 0\nf 1 2 3\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}}},
      {"faces of fewer than three corners give none",
       kSquareVertices + "f 1 2\nf 3\nf\nf 1 2 3\n",
       kSquare,
       {{0, 1, 2}}},
      {"CRLF line ends, tabs and a byte-order mark",
       "\xEF\xBB\xBFv\t0 0 0\r\nv 2\t0 0\r\nv 2 2 0\r\nf 1\t2 3\r\n",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}},
       {{0, 1, 2}}},
      {"vertices without faces: an empty mesh", kSquareVertices, {}, {}},
      {"signs, exponents and negative zero",
       "v +1.5e0 -0 0.1\nv -2.5E-1 0 7\nv 1e2 .5 -3.\nf 1 2 3\n",
       {{1.5f, -0.0f, 0.1f}, {-0.25f, 0, 7}, {100, 0.5f, -3}},
       {{0, 1, 2}}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_reads_as(dir, dir.write("mesh.obj", c.text), obj_file,
                    fan_facets(c.vertices, c.polygons));
  }
}

TEST(ObjRead, BadFilesEndTheRunNamingTheLine) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;  // after "stl_initialize: <file>: "
  };
  const Case cases[] = {
      {"index 0", kSquareVertices + "f 0 1 2\n", "line 6: vertex index 0 out of range"},
      {"a negative index before the first vertex", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\n",
       "line 3: vertex index -3 out of range"},
      {"an index past the last vertex", kSquareVertices + "f 1 2 3\nf 1 2 9\nf 1 2 7\nv 0 0 1\n",
       "line 7: vertex index 9 out of range"},
      {"an index past 2^32", kSquareVertices + "f 1 2 4294967297\n",
       "line 6: vertex index 4294967297 out of range"},
      {"an index past 2^63", kSquareVertices + "f 1 2 9999999999999999999\n",
       "line 6: vertex index 9999999999999999999 out of range"},
      {"a malformed index", kSquareVertices + "f 1 2 x\n", "line 6: malformed vertex index 'x'"},
      {"a corner without its vertex index", kSquareVertices + "f 1 2 /3\n",
       "line 6: malformed vertex index ''"},
      {"a vertex of two coordinates", "v 0 0 0\nv 1 2\n",
       "line 2: vertex with fewer than three coordinates"},
      {"a vertex of two coordinates and a comment", "v 1 2 # z\n",
       "line 1: vertex with fewer than three coordinates"},
      {"a malformed coordinate", "v 0 0 0\nv 1 2 abc\n", "line 2: malformed coordinate 'abc'"},
      {"a continued line", kSquareVertices + "f 1 2 \\\n 3\n",
       "line 6: malformed vertex index '\\'"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The message contains the path, so the expected text can be put together only here.
    std::string path = dir.write("bad.obj", c.text);
    expect_read_fails(path, "stl_initialize: " + path + ": " + c.message);
  }
}

}  // namespace
