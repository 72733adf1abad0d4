// Tests of telling binary STL from ASCII: the count field that sizes a file, an ASCII start, the
// window of bytes after the header, and text on one line; and of telling the other formats from
// STL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl.h"
#include "stl_files.h"

namespace {

// Files that neither the count field nor an ascii start decide: a byte above 127 in the window
// after the header makes them binary.
TEST(StlDetect, HighByteWindowDecidesTheRest) {
  struct Case {
    const char *what;
    size_t length;
    long at;  // offset of the byte value, or -1
    unsigned char value;
    stl_type expected;
  };
  const Case cases[] = {
      {"84 bytes or fewer are ascii", 84, 83, 0xC3, ascii},
      {"high byte before the window is ignored", 300, 83, 0xC3, ascii},
      {"high byte at the window's start", 284, 84, 0xC3, binary},
      {"high byte at the window's last byte", 284, 211, 0xC3, binary},
      {"high byte just past the window", 300, 212, 0xC3, ascii},
      {"128 is above 127", 284, 100, 0x80, binary},
      {"127 is not", 284, 100, 0x7F, ascii},
      {"plain text", 284, -1, 0, ascii},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    std::string bytes(c.length, 'a');
    for (size_t i = 40; i < bytes.size(); i += 41) bytes[i] = '\n';
    if (c.at >= 0) bytes[c.at] = static_cast<char>(c.value);
    ::testing::internal::CaptureStderr();  // the count field of these files is not 4
    Opened in(dir.write("detect.stl", bytes));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(in.stl.stats.type, c.expected) << c.what;
  }
}

// the facets of a binary file whose bytes after the header all stay below 128
std::vector<stl_facet> low_byte_facets(size_t count) {
  std::vector<stl_facet> facets;
  for (size_t k = 0; k < count; k++) {
    float x = static_cast<float>(2 * k);
    facets.push_back(make_facet({x, 0, 0}, {x + 2, 0, 0}, {x, 8, 0.5f}));
  }
  return facets;
}

// an ascii solid of the facets under another first line, padded to size bytes when given
std::string ascii_under(const std::string &first_line, const std::vector<stl_facet> &facets,
                        size_t size = 0) {
  std::string body = ascii_stl(facets);
  body = body.substr(body.find('\n'));
  std::string line = first_line;
  if (size > line.size() + body.size()) line.append(size - line.size() - body.size(), ' ');
  return line + body;
}

TEST(StlDetect, KindIsToldByCountThenAsciiStartThenWindow) {
  const std::vector<stl_facet> cube = unit_cube();
  std::string one_line = ascii_stl(cube);
  for (char &c : one_line) c = c == '\n' ? ' ' : c;
  const std::string utf8 = "solid " + std::string(70, '\xC3') + std::string(70, '\xA9');
  struct Case {
    const char *what;
    std::string bytes;
    stl_type type;
    int facets;
    std::string header;  // the header as the report shows it
  };
  const Case cases[] = {
      {"a binary file under a solid header whose first facets hold only low bytes",
       binary_stl(low_byte_facets(12), "solid binary"), binary, 12, "solid binary"},
      {"one binary facet", binary_stl(low_byte_facets(1)), binary, 1, "bin"},
      {"two binary facets", binary_stl(low_byte_facets(2), "two"), binary, 2, "two"},
      {"three binary facets", binary_stl(low_byte_facets(3)), binary, 3, "bin"},
      {"UTF-8 letters in a long first line, at a size a binary file could have",
       ascii_under(utf8, cube, 84 + 50 * 40), ascii, 12, utf8.substr(0, 80)},
      {"UTF-8 letters in a long first line, at another size", ascii_under(utf8, cube), ascii, 12,
       utf8.substr(0, 80)},
      {"a byte-order mark before solid, kept in the header", "\xEF\xBB\xBF" + ascii_stl(cube),
       ascii, 12, "\xEF\xBB\xBFsolid test"},
      {"an upper-case SOLID and ENDSOLID only", "SOLID empty\nENDSOLID empty\n", ascii, 0,
       "SOLID empty"},
      {"everything on the first line", one_line, ascii, 12, one_line.substr(0, 80)},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    Opened in(dir.write("detect.stl", c.bytes));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(in.stl.stats.type, c.type);
    EXPECT_EQ(in.stl.stats.number_of_facets, c.facets);
    EXPECT_EQ(std::string(in.stl.stats.header), c.header);
    if (c.facets == 12) expect_bounds_of(in.stl, c.type == ascii ? cube : low_byte_facets(12));
  }
}

// The other formats are told by their start once the two STL rules have not decided: a
// binary STL sized by its count field and an ASCII solid stay STL whatever their headers say,
// and a binary STL with a NUL among its first 84 bytes is never taken for OFF or OBJ.
TEST(StlDetect, OtherFormatsAreToldAfterTheStlRules) {
  const std::vector<stl_facet> cube = unit_cube();
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  std::vector<stl_facet> four = low_byte_facets(4);
  four[0].normal.x = -1;  // a byte above 127 in the window after the header
  struct Case {
    const char *what;
    std::string bytes;
    stl_type type;
    int facets;
    bool warns = false;  // the count field does not size the file
  };
  const Case cases[] = {
      {"OFF", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", off_file, 1},
      {"COFF after comment lines, blank lines and a byte-order mark",
       "\xEF\xBB\xBF# made by hand\n\n   # indented\nCOFF 0 0 0\n", off_file, 0},
      {"ascii PLY", "ply\nformat ascii 1.0\nelement edge 0\nend_header\n", ply_file, 0},
      {"binary PLY with CRLF header lines", "ply\r\nformat binary_big_endian 1.0\r\nend_header\r\n",
       ply_file, 0},
      {"OBJ from a v record", "# exported\n" + triangle + "f 1 2 3\n", obj_file, 1},
      {"OBJ from an f record", "f 1 2 3\n" + triangle, obj_file, 1},
      {"OBJ from a vt record", "vt 0 0\n" + triangle, obj_file, 0},
      {"OBJ from a vn record", "vn 0 0 1\n" + triangle, obj_file, 0},
      {"OBJ from a vp record", "vp 0.5\n" + triangle, obj_file, 0},
      {"OBJ from an l record", "l 1 2\n" + triangle, obj_file, 0},
      {"OBJ from a p record", "p 1\n" + triangle, obj_file, 0},
      {"OBJ from an o record", "o part\n" + triangle, obj_file, 0},
      {"OBJ from a g record", "g group\n" + triangle, obj_file, 0},
      {"OBJ from an s record", "s off\n" + triangle, obj_file, 0},
      {"OBJ from an mtllib record", "mtllib parts.mtl\n" + triangle, obj_file, 0},
      {"OBJ from a usemtl record", "usemtl red\n" + triangle, obj_file, 0},
      {"an ascii solid named OFF", "solid OFF 8 12 0\n" + ascii_stl(cube).substr(11), ascii, 12},
      {"an ascii solid named ply", "solid ply\nendsolid ply\n", ascii, 0},
      {"a binary STL sized by its count under a PLY header",
       binary_stl(low_byte_facets(2), "ply\nformat ascii 1.0\n"), binary, 2},
      {"a binary STL sized by its count under an OFF header",
       binary_stl(low_byte_facets(3), "OFF\n3 1 0\n"), binary, 3},
      {"a binary STL sized by its count under a zip signature",
       binary_stl(low_byte_facets(1), std::string("PK\x03\x04", 4)), binary, 1},
      {"a binary STL sized by its count under an OBJ header",
       binary_stl(low_byte_facets(5), std::string(80, 'v').replace(1, 1, " ")), binary, 5},
      {"a binary STL whose count is wrong under an OFF header", binary_stl(four, "OFF model", 9),
       binary, 4, true},
      {"a binary STL whose count is wrong under an OBJ header", binary_stl(four, "v 1 2 3", 9),
       binary, 4, true},
      {"a binary STL whose count is wrong under a bare ply", binary_stl(four, "ply", 9), binary, 4,
       true},
      {"a word that starts like an OFF keyword", "OFFSET 1 2\n", ascii, 0},
      {"a word that starts like an OBJ record", "vertex 1 2 3\n", ascii, 0},
      {"an OFF start with a NUL byte in it", std::string("OFF\n0 0 0\n\0", 11), ascii, 0},
      {"ply without its format line", "ply\nelement vertex 0\n", ascii, 0},
      {"comments only", "# nothing here\n", ascii, 0},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    Opened in(dir.write("detect.bin", c.bytes));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.warns ? "Warning: File size doesn't match number of facets in the header\n" : "");
    EXPECT_EQ(in.stl.stats.type, c.type);
    EXPECT_EQ(in.stl.stats.number_of_facets, c.facets);
  }
}

}  // namespace
