// Tests of telling binary STL from ASCII: the count field that sizes a file, an ASCII start, the
// window of bytes after the header, and text on one line.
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

}  // namespace
