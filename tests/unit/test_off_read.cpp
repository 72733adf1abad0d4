// Tests of reading OFF files: the keyword variants, counts, comments, polygons and the numbers'
// conversion; bad files and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh_files.h"

namespace {

// Runs OFF texts through the reader by way of scratch files, one table for texts that must give
// facets and one for texts that must end with a message. Expected facets are built by fan_facets
// from the vertices and polygons of a case, so they don't depend on the parser. The failing cases
// also pin down which check comes first and which line it reports.
const std::vector<V> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

TEST(OffRead, GivesTheFacetsOfItsPolygons) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<V> vertices;
    // OFF indexes count from 0, so a list repeats its face line without the leading corner count:
    // 5 4 0 1 2 3 becomes {4, 0, 1, 2, 3}. Numbers after the counted corners, such as 255 0 0 in
    // the COFF face, are not corners.
    Polygons polygons;
  };
  const std::vector<V> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 3, 0.5f}};
  // The keyword's prefix decides how many numbers a vertex takes: with STCNOFF it is 3
  // coordinates, 3 for the normal, 4 for the colour and 2 for the texture, 12 in all, and only the
  // first three reach the facets. Faces too short for a facet still use up the face count: 3 4 0
  // announces four faces, of which one gives a facet. 1e-50 is below the smallest float above
  // zero, so 0 is expected.
  const Case cases[] = {
      {"a tetrahedron, the counts on their own line",
       "OFF\n4 4 6\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}},
      {"counts on the keyword's line without an edge count, comments and blank lines",
       "# made by hand\nOFF 5 2\n\n# vertices\n0 0 0\n2 0 0 # after a vertex\n2 2 0\n0 2 0\n"
       "1 3 0.5\n\n4 0 1 2 3\n3 3 2 4\n",
       square,
       {{0, 1, 2, 3}, {3, 2, 4}}},
      {"a pentagon fans from its first corner",
       "OFF\n5 1 0\n0 0 0\n2 0 0\n2 2 0\n0 2 0\n1 3 0.5\n"
       "5 4 0 1 2 3\n",
       square,
       {{4, 0, 1, 2, 3}}},
      {"COFF: colours after the coordinates and after the indexes",
       "COFF\n3 1 0\n0 0 0 1 0 0 1\n1 0 0 0 1 0 1\n0 1 0 0 0 1 1\n3 0 1 2 255 0 0\n",
       kTriangle,
       {{0, 1, 2}}},
      {"NOFF: normals after the coordinates",
       "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
       kTriangle,
       {{0, 1, 2}}},
      {"STCNOFF: normals, colours and texture coordinates",
       "STCNOFF\n3 1 0\n0 0 0 0 0 1 1 1 1 1 0 0\n1 0 0 0 0 1 1 1 1 1 1 0\n"
       "0 1 0 0 0 1 1 1 1 1 0 1\n3 0 1 2\n",
       kTriangle,
       {{0, 1, 2}}},
      {"nOFF of dimension 3",
       "nOFF\n3\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 2 0 1\n",
       kTriangle,
       {{2, 0, 1}}},
      {"faces of fewer than three corners give no facet",
       "OFF\n3 4 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n1 2\n0\n3 0 1 2\n",
       kTriangle,
       {{0, 1, 2}}},
      {"no faces: an empty mesh", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n", kTriangle, {}},
      {"nothing but the counts", "OFF\n0 0 0\n", {}, {}},
      {"CRLF line ends, tabs and a byte-order mark",
       "\xEF\xBB\xBFOFF\r\n3\t1\t0\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n",
       kTriangle,
       {{0, 1, 2}}},
      {"signs, exponents, negative zero, and more digits than a float holds",
       "OFF\n3 1 0\n+1.5e0 -0 0.30000000000000004\n-2.5E-1 1e-50 7\n1e2 .5 -3.\n3 0 1 2\n",
       {{1.5f, -0.0f, 0.3f}, {-0.25f, 0, 7}, {100, 0.5f, -3}},
       {{0, 1, 2}}},
      {"the last line without a newline",
       "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2",
       kTriangle,
       {{0, 1, 2}}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_reads_as(dir, dir.write("mesh.off", c.text), off_file,
                    fan_facets(c.vertices, c.polygons));
  }
}

TEST(OffRead, BadFilesEndTheRunNamingTheLine) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;  // after "stl_initialize: <file>: "
  };
  const std::string head = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n";
  // Counts are held against the bytes left before vertices are read: after 1000000 1 0 come a
  // newline and the six bytes of 0 0 0 and its newline, which makes 7. The case that ends in the
  // vertices writes 0.0 rather than 0, which leaves 25 bytes, enough to pass that check and fail
  // later at the missing third vertex. When the text runs out, the line reported is the last one
  // that holds text, not the empty one after it.
  const Case cases[] = {
      {"an index past the vertices", head + "3 0 1 3\n", "line 6: vertex index 3 out of range"},
      {"an index past 2^64", head + "3 0 1 99999999999999999999\n",
       "line 6: vertex index 99999999999999999999 out of range"},
      {"an index that is no whole number", head + "3 0 1 1.5\n",
       "line 6: malformed vertex index '1.5'"},
      {"a negative index", head + "3 0 -1 2\n", "line 6: malformed vertex index '-1'"},
      {"a malformed coordinate", "OFF\n3 1 0\n0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n",
       "line 4: malformed coordinate 'x'"},
      {"a coordinate with text after its number", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0z\n",
       "line 5: malformed coordinate '0z'"},
      {"a malformed vertex count", "OFF\nthree 1 0\n", "line 2: malformed vertex count 'three'"},
      {"a negative face count", "OFF\n3 -1 0\n", "line 2: malformed face count '-1'"},
      {"a corner count that is no number", head + "three 0 1 2\n",
       "line 6: malformed corner count 'three'"},
      {"counts the rest of the file cannot hold", "OFF\n1000000 1 0\n0 0 0\n",
       "line 2: 1000000 vertices and 1 faces do not fit the 7 bytes that follow"},
      {"a file that ends in the vertices", "OFF\n3 1 0\n0.0 0.0 0.0\n1.0 0.0 0.0\n",
       "line 4: file ends after 2 of 3 vertices"},
      {"a file that ends in a face", head + "3 0 1\n", "line 6: file ends after 0 of 1 faces"},
      {"a file that ends before the counts", "OFF\n",
       "line 1: file ends before the vertex and face counts"},
      {"a file that ends after the vertex count", "OFF 3",
       "line 1: file ends before the face count"},
      {"four coordinates a vertex", "4OFF\n3 1 0\n",
       "line 1: OFF vertices of four coordinates are not read"},
      {"nOFF of another dimension", "nOFF\n4\n3 1 0\n",
       "line 2: OFF vertices of dimension 4 are not read"},
      {"binary OFF", "OFF BINARY\n", "line 1: binary OFF is not read"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    // Names the case in a failure, as the file name is the same for all of them.
    SCOPED_TRACE(c.what);
    std::string path = dir.write("bad.off", c.text);
    expect_read_fails(path, "stl_initialize: " + path + ": " + c.message);
  }
}

}  // namespace
