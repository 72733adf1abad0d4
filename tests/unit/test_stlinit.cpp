// Tests of reading ASCII and binary STL files, merging and release.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory.h"
#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl.h"
#include "stl_files.h"
#include "stlinit.h"

namespace {

// A record filled by stl_open, released at the end of the test.
// Two facets with distinct, exactly representable values.
std::vector<stl_facet> two_facets() {
  return {make_facet({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 1}),
          make_facet({-1, 0.5f, 2}, {3, -4, 0.25f}, {6, 7, -8}, {1, 0, 0})};
}

// Bytes are compared, so a NaN matches itself and -0.0 differs from 0.0. Going member by member
// leaves out any padding after the two attribute bytes.
bool same_bits(const stl_facet &a, const stl_facet &b) {
  return std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0 &&
         std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0 && a.extra[0] == b.extra[0] &&
         a.extra[1] == b.extra[1];
}

void expect_fresh_neighbors(const stl_file &stl) {
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(stl.neighbors_start[i].neighbor[k], -1) << "facet " << i;
      EXPECT_EQ(stl.neighbors_start[i].which_vertex_not[k], 0) << "facet " << i;
    }
  }
}

// ---------------------------------------------------------------- binary

TEST(StlBinary, SizeGivesTheFacetCount) {
  ScratchDir dir;
  std::vector<stl_facet> four = unit_cube();
  four.resize(4);
  // The little-endian bytes of -1.0f are 00 00 80 bf; the two above 127 make the reader take the
  // file for binary.
  four[0].normal.x = -1;  // puts a byte above 127 in the detection window
  Opened in(dir.write("four.stl", binary_stl(four)));
  EXPECT_EQ(in.stl.stats.type, binary);
  // The count follows from the file size: (284 - 84) / 50 = 4.
  EXPECT_EQ(in.stl.stats.number_of_facets, 4);
  EXPECT_EQ(in.stl.stats.original_num_facets, 4);
  EXPECT_EQ(in.stl.stats.facets_malloced, 4);
  EXPECT_EQ(in.stl.fp, nullptr);
  expect_fresh_neighbors(in.stl);
  expect_bounds_of(in.stl, four);
}

TEST(StlBinary, CountFieldMismatchWarnsAndUsesTheSize) {
  ScratchDir dir;
  std::vector<stl_facet> four = unit_cube();
  four.resize(4);
  four[0].normal.x = -1;
  // The count field says 5 over data for 4. The size wins, and the mismatch costs a warning, not a
  // failed open.
  std::string path = dir.write("five.stl", binary_stl(four, "bin", 5));
  ::testing::internal::CaptureStderr();
  stl_file stl;
  stl_open(&stl, path.c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning: File size doesn't match number of facets in the header\n");
  EXPECT_EQ(stl.stats.number_of_facets, 4);
  stl_close(&stl);
}

TEST(StlBinary, ValuesHeaderAndAttributesKeepTheirBits) {
  // negative zero, a quiet NaN with payload, a subnormal, infinity and a high-bit value
  const uint32_t specials[] = {0x80000000u, 0x7fc12345u, 0x00000001u, 0x7f800000u, 0xff7fffffu};
  std::vector<stl_facet> facets;
  for (int i = 0; i < 5; i++) {
    stl_facet f = make_facet({1, 2, 3}, {4, 5, 6}, {7, 8, static_cast<float>(i)});
    f.normal.x = float_of(specials[i]);
    // The shift by two gives every special value a second place: facet 0 has the negative zero in
    // its normal and the subnormal in a vertex, so both parts of a record are covered.
    f.vertex[1].y = float_of(specials[(i + 2) % 5]);
    f.extra[0] = static_cast<char>(0x80 + i);
    f.extra[1] = static_cast<char>(i);
    facets.push_back(f);
  }
  std::string header = std::string("ab\0cd", 5) + std::string(75, '\xfe');
  ScratchDir dir;
  Opened in(dir.write("bits.stl", binary_stl(facets, header)));
  ASSERT_EQ(in.stl.stats.number_of_facets, 5);
  for (int i = 0; i < 5; i++) EXPECT_TRUE(same_bits(in.stl.facet_start[i], facets[i])) << i;
  EXPECT_EQ(std::memcmp(in.stl.stats.header, header.data(), 80), 0);
  // Byte 80 lies past the file's header and holds the terminator that lets a full header be read
  // as a C string.
  EXPECT_EQ(in.stl.stats.header[80], '\0');
  EXPECT_STREQ(in.stl.stats.header, "ab");
}

TEST(StlBinary, ShortestEdgeComesFromEdgeZeroOfTheFirstFacet) {
  std::vector<stl_facet> facets = {
      make_facet({0, 0, 0}, {0.5f, -2, 1}, {9, 9, 9}, {-1, 0, 0}),
      make_facet({0, 0, 0}, {0.001f, 0, 0}, {0, 1, 0}),
      make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
      make_facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
  };
  ScratchDir dir;
  Opened in(dir.write("edge.stl", binary_stl(facets)));
  ASSERT_EQ(in.stl.stats.type, binary);
  // The result is the largest coordinate difference along the edge, not its length: from (0, 0, 0)
  // to (0.5, -2, 1) the differences are 0.5, 2 and 1, which gives 2. The 0.001 edge of the second
  // facet plays no part.
  EXPECT_EQ(in.stl.stats.shortest_edge, 2.0f);
  EXPECT_EQ(in.stl.stats.volume, -1.0f);
  expect_bounds_of(in.stl, facets);
}

// ---------------------------------------------------------------- ascii

TEST(StlAsciiHeader, FirstLineCutToEightyCharacters) {
  struct Case {
    const char *what;
    std::string first_line;
    std::string expected;
  };
  const std::string long_line = "solid " + std::string(194, 'x');
  const Case cases[] = {
      {"79 characters", std::string(79, 'h'), std::string(79, 'h')},
      {"80 characters", std::string(80, 'h'), std::string(80, 'h')},
      {"200 characters", long_line, long_line.substr(0, 80)},
      {"carriage return is part of the line", "solid crlf\r", "solid crlf\r"},
      {"empty first line", "", ""},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    std::string text = ascii_stl(two_facets());
    // The text from the first newline on is kept, newline included, so only the header line
    // changes and the empty case starts with a bare newline.
    text = c.first_line + text.substr(text.find('\n'));
    Opened in(dir.write("header.stl", text));
    EXPECT_EQ(std::string(in.stl.stats.header), c.expected) << c.what;
    EXPECT_EQ(in.stl.stats.type, ascii) << c.what;
    // a long first line is skipped whole, not parsed as facet text
    EXPECT_EQ(in.stl.stats.number_of_facets, 2) << c.what;
  }
}

TEST(StlAsciiHeader, FirstLineEndingTheFile) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"solid lonely", "solid lonely"},
      {std::string(80, 's'), std::string(80, 's')},
      {std::string(130, 's'), std::string(80, 's')},
      {"", ""},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    // None of these files has a newline, so the header ends with the file. Even the empty one
    // opens, with an empty header.
    Opened in(dir.write("oneline.stl", c.text));
    EXPECT_EQ(std::string(in.stl.stats.header), c.expected);
    EXPECT_EQ(in.stl.stats.number_of_facets, 0);
    EXPECT_EQ(in.stl.stats.facets_malloced, 0);
    EXPECT_EQ(in.stl.stats.shortest_edge, 0.0f);
    EXPECT_EQ(in.stl.stats.bounding_diameter, 0.0f);
    EXPECT_EQ(in.stl.stats.max.x, 0.0f);
  }
}

// Facet counts of text that strays from the usual layout in the ways files do.
TEST(StlAsciiFacets, KeepsExactlyTheFacetsPresent) {
  const std::vector<stl_facet> facets = two_facets();
  const std::string usual = ascii_stl(facets);
  std::string one_line = usual;
  // The replacement starts after the first newline, which has to stay because it ends the header;
  // without it the whole text would be header and hold no facets.
  for (size_t p = usual.find('\n') + 1; p < one_line.size(); p++) {
    if (one_line[p] == '\n') one_line[p] = ' ';
  }
  std::string no_endsolid = usual.substr(0, usual.rfind("endsolid"));
  std::string bare_end = usual.substr(0, usual.rfind("    endloop"));  // ends right after z
  std::string no_newline = usual.substr(0, usual.size() - 1);
  // Cutting at the last number leaves vertex 2 with x and y only, so the second facet is dropped.
  // bare_end, cut just after that number, still counts it: a facet is complete with its ninth
  // corner value, endloop or not.
  std::string cut_z = usual.substr(0, usual.rfind(number(facets[1].vertex[2].z)));
  std::string cut_mid = usual.substr(0, usual.rfind("vertex"));
  std::string header_only = usual.substr(0, usual.find('\n') + 1);
  struct Case {
    const char *what;
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"usual layout", usual, 2},
      {"usual layout without the last newline", no_newline, 2},
      {"blank lines after endsolid", usual + "\n\n\n\n\n\n\n\n", 2},
      {"words after endsolid", usual + "solid again\nfacet normal\nouter loop\nthe end\n", 2},
      {"all facets on one line", one_line, 2},
      {"crlf line ends", ascii_stl(facets, "\r\n"), 2},
      {"no endsolid line", no_endsolid, 2},
      {"file ends right after vertex 2", bare_end, 2},
      {"facet cut before vertex 2's z", cut_z, 1},
      {"facet cut inside its vertices", cut_mid, 1},
      {"header line only", header_only, 0},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    Opened in(dir.write("facets.stl", c.text));
    const stl_file &stl = in.stl;
    ASSERT_EQ(stl.stats.number_of_facets, c.expected) << c.what;
    EXPECT_EQ(stl.stats.original_num_facets, c.expected) << c.what;
    EXPECT_EQ(stl.stats.facets_malloced, c.expected) << c.what;
    for (int i = 0; i < c.expected; i++) {
      EXPECT_TRUE(same_bits(stl.facet_start[i], facets[i])) << c.what << ", facet " << i;
    }
    expect_fresh_neighbors(stl);
    if (c.expected > 0) {
      expect_bounds_of(stl, std::vector<stl_facet>(facets.begin(), facets.begin() + c.expected));
    }
  }
}

TEST(StlAsciiFacets, UnconvertedNumberKeepsThePreviousFacetsValue) {
  const std::vector<stl_facet> facets = two_facets();
  std::string text = ascii_stl(facets);
  // vertex 2's z of the last facet is not a number
  std::string z = number(facets[1].vertex[2].z);
  size_t at = text.rfind(z);
  text.replace(at, z.size(), "oops");
  ScratchDir dir;
  Opened in(dir.write("garbage.stl", text));
  ASSERT_EQ(in.stl.stats.number_of_facets, 2);
  // The second facet is still counted. Its z keeps what the working facet held from the one
  // before, so it is 9 instead of -8.
  stl_facet expected = facets[1];
  expected.vertex[2].z = facets[0].vertex[2].z;
  EXPECT_TRUE(same_bits(in.stl.facet_start[1], expected));
}

TEST(StlAsciiFacets, UnconvertedNumberInTheFirstFacetOfACallIsZero) {
  const std::string text =
      "solid x\nfacet normal 1 2 3\nouter loop\nvertex 1 2 3\nvertex 4 5 6\n"
      "vertex 7 8 zz\nendloop\nendfacet\nendsolid x\n";
  ScratchDir dir;
  Opened in(dir.write("first.stl", text));
  ASSERT_EQ(in.stl.stats.number_of_facets, 1);
  // Nothing was read before this facet, so the field that fails to convert stays at the zero the
  // working facet starts with.
  EXPECT_TRUE(
      same_bits(in.stl.facet_start[0], make_facet({1, 2, 3}, {4, 5, 6}, {7, 8, 0}, {1, 2, 3})));
  // a merge starts from a zero working facet too, not from the first file's last facet
  in.stl.facet_start[0].vertex[2].z = 5;
  stl_open_merge(&in.stl, dir.write("second.stl", text).c_str());
  ASSERT_EQ(in.stl.stats.number_of_facets, 2);
  EXPECT_EQ(in.stl.facet_start[1].vertex[2].z, 0.0f);
  EXPECT_EQ(in.stl.facet_start[0].vertex[2].z, 5.0f);
}

TEST(StlAsciiFacets, ManyFacetsGrowToTheExactCount) {
  std::vector<stl_facet> facets;
  for (int i = 0; i < 3000; i++) {
    float s = static_cast<float>(i);
    facets.push_back(make_facet({s, 0, 0}, {s, 1, 0}, {s, 0, 1}, {1, 0, 0}));
  }
  ScratchDir dir;
  // ASCII text carries no facet count, so whatever room the reader takes while parsing,
  // facets_malloced has to end equal to the number read.
  Opened in(dir.write("many.stl", ascii_stl(facets)));
  ASSERT_EQ(in.stl.stats.number_of_facets, 3000);
  EXPECT_EQ(in.stl.stats.facets_malloced, 3000);
  // A step of 499 samples seven facets, the last being 2994; the maximum x of 2999 then shows that
  // the final facet was read too.
  for (int i = 0; i < 3000; i += 499) EXPECT_TRUE(same_bits(in.stl.facet_start[i], facets[i]));
  EXPECT_EQ(in.stl.stats.max.x, 2999.0f);
  expect_fresh_neighbors(in.stl);
}

// ---------------------------------------------------------------- merge

TEST(StlMerge, AppendsTheSecondFileAfterTheFirst) {
  std::vector<stl_facet> first = unit_cube();
  first.resize(4);
  first[0].normal.x = -1;
  first[2].extra[0] = 7;
  std::vector<stl_facet> second = two_facets();
  ScratchDir dir;
  std::string a = dir.write("a.stl", binary_stl(first, "first header"));
  std::string b = dir.write("b.stl", ascii_stl(second));
  Opened in(a);
  float shortest = in.stl.stats.shortest_edge;
  // These values are planted for the merge to clear: they describe the old set of facets, so
  // afterwards facets_reversed is 0 and volume is back at -1.
  in.stl.stats.facets_reversed = 3;
  in.stl.stats.volume = 12;
  stl_open_merge(&in.stl, b.c_str());
  const stl_file &stl = in.stl;
  ASSERT_EQ(stl.stats.number_of_facets, 6);
  EXPECT_EQ(stl.stats.original_num_facets, 6);
  EXPECT_EQ(stl.stats.facets_malloced, 6);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(same_bits(stl.facet_start[i], first[i])) << i;
  for (int i = 0; i < 2; i++) EXPECT_TRUE(same_bits(stl.facet_start[4 + i], second[i])) << i;
  EXPECT_EQ(stl.stats.type, ascii);
  EXPECT_STREQ(stl.stats.header, "solid test");
  // A merge does not replace facet 0, from which this value came, so it stays as the first open
  // left it.
  EXPECT_EQ(stl.stats.shortest_edge, shortest);
  EXPECT_EQ(stl.stats.facets_reversed, 0);
  EXPECT_EQ(stl.stats.volume, -1.0f);
  std::vector<stl_facet> all = first;
  all.insert(all.end(), second.begin(), second.end());
  expect_bounds_of(stl, all);
  expect_fresh_neighbors(stl);
}

TEST(StlMerge, BinaryIntoAscii) {
  std::vector<stl_facet> second = unit_cube();
  second.resize(5);
  second[0].normal.x = -1;
  ScratchDir dir;
  Opened in(dir.write("a.stl", ascii_stl(two_facets())));
  stl_open_merge(&in.stl, dir.write("b.stl", binary_stl(second, "second")).c_str());
  ASSERT_EQ(in.stl.stats.number_of_facets, 7);
  EXPECT_EQ(in.stl.stats.facets_malloced, 7);
  EXPECT_EQ(in.stl.stats.type, binary);
  EXPECT_STREQ(in.stl.stats.header, "second");
  EXPECT_TRUE(same_bits(in.stl.facet_start[2], second[0]));
  EXPECT_TRUE(same_bits(in.stl.facet_start[6], second[4]));
  expect_fresh_neighbors(in.stl);
}

TEST(StlMerge, EmptySecondFileChangesOnlyHeaderTypeAndResets) {
  std::vector<stl_facet> first = two_facets();
  ScratchDir dir;
  Opened in(dir.write("a.stl", ascii_stl(first)));
  // a transform after the open moves the bounds away from the recorded size
  in.stl.stats.max.x = 100;
  in.stl.stats.normals_fixed = 2;
  stl_open_merge(&in.stl, dir.write("empty.stl", "solid nothing\n").c_str());
  const stl_file &stl = in.stl;
  EXPECT_EQ(stl.stats.number_of_facets, 2);
  EXPECT_EQ(stl.stats.original_num_facets, 2);
  EXPECT_EQ(stl.stats.facets_malloced, 2);
  EXPECT_STREQ(stl.stats.header, "solid nothing");
  EXPECT_EQ(stl.stats.normals_fixed, 0);
  EXPECT_EQ(stl.stats.max.x, 100.0f);
  // The size is computed again from the current bounds even though no facet came in, so it follows
  // the moved maximum; the maximum itself is not rebuilt from the facets.
  EXPECT_EQ(stl.stats.size.x, 100.0f - stl.stats.min.x);
  for (int i = 0; i < 2; i++) EXPECT_TRUE(same_bits(stl.facet_start[i], first[i]));
}

// A conversion reads no neighbour records; merging and the reversal a negative volume calls for
// must still give the facets and counters that the record with neighbours gets.
TEST(StlOpenWithoutNeighbors, MergesAndReversesAsStlOpenDoes) {
  std::vector<stl_facet> inside_out = unit_cube();
  for (stl_facet &f : inside_out) {
    // Swapping two corners reverses the winding and the next line turns the normals to match, so
    // the cube is consistent but encloses a negative volume, which makes stl_calculate_volume
    // reverse facets.
    std::swap(f.vertex[1], f.vertex[2]);
    f.normal = {-f.normal.x, -f.normal.y, -f.normal.z};
  }
  inside_out[3].extra[1] = 9;
  ScratchDir dir;
  std::string a = dir.write("a.stl", binary_stl(inside_out, "inside out"));
  std::string b = dir.write("b.stl", ascii_stl(two_facets()));
  Opened with(a);
  stl_file without;
  tavrel::open_without_neighbors(&without, a.c_str(), stl_exit_on_error);
  EXPECT_EQ(without.neighbors_start, nullptr);
  // The merge has to come before the volume: it clears facets_reversed and the volume, so the
  // other order would wipe out the counters compared below.
  for (stl_file *stl : {&with.stl, &without}) {
    stl_open_merge(stl, b.c_str());
    stl_calculate_volume(stl);
  }
  EXPECT_EQ(without.neighbors_start, nullptr);
  // Without a reversal the two records would match for lack of work, and the comparison would show
  // nothing about reversing without neighbours.
  ASSERT_GT(with.stl.stats.facets_reversed, 0);
  EXPECT_EQ(std::memcmp(&with.stl.stats, &without.stats, sizeof without.stats), 0);
  for (int i = 0; i < with.stl.stats.number_of_facets; i++) {
    EXPECT_TRUE(same_bits(with.stl.facet_start[i], without.facet_start[i])) << i;
  }
  stl_close(&without);
}

TEST(StlClose, ReleasesAndClearsTheArrays) {
  TestMesh mesh(tetrahedron());
  // These two arrays are added by hand so that the close has all four to release and to set to
  // null.
  mesh.stl.v_indices = static_cast<v_indices_struct *>(std::calloc(4, sizeof(v_indices_struct)));
  mesh.stl.v_shared = static_cast<stl_vertex *>(std::calloc(4, sizeof(stl_vertex)));
  stl_close(&mesh.stl);
  EXPECT_EQ(mesh.stl.facet_start, nullptr);
  EXPECT_EQ(mesh.stl.neighbors_start, nullptr);
  EXPECT_EQ(mesh.stl.v_indices, nullptr);
  EXPECT_EQ(mesh.stl.v_shared, nullptr);
}

// blocks large enough to be given 2 MiB pages behave as any other through growth and shrinking
TEST(StlAllocation, LargeBlocksKeepTheirContents) {
  // With 4-byte ints these are blocks of 12, 20 and 4 MiB, each longer than one 2 MiB page.
  const size_t small = 3u << 20, large = 5u << 20, cut = 1u << 20;
  int *block = tavrel::calloc_or_fail<int>(small, "test");
  for (size_t i = 0; i < small; i++) ASSERT_EQ(block[i], 0) << i;
  for (size_t i = 0; i < small; i++) block[i] = static_cast<int>(i * 7);
  block = tavrel::realloc_or_fail(block, large, "test");
  // Growing keeps the first 3 Mi values but promises nothing about the rest, so the new part is
  // written before use, which also touches all of it.
  for (size_t i = small; i < large; i++) block[i] = -1;
  block = tavrel::realloc_or_fail(block, cut, "test");
  for (size_t i = 0; i < cut; i++) ASSERT_EQ(block[i], static_cast<int>(i * 7)) << i;
  std::free(block);
}

// ---------------------------------------------------------------- fatal ends

TEST(StlOpenDeathTest, FileErrorsEndWithStatusOne) {
  ScratchDir dir;
  std::vector<stl_facet> three = unit_cube();
  three.resize(3);
  three[0].normal.x = -1;
  std::vector<stl_facet> four = three;
  four.push_back(three[0]);
  std::string missing = dir.path_of("missing.stl");
  std::string directory = dir.subdir("folder.stl");
  std::string fifo = dir.path_of("fifo.stl");
  // A pipe cannot seek, hence the Illegal seek message. An ordinary open of a pipe with no writer
  // would wait, so reaching the message also shows that the reader does not block.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // three facets are read only where the count field sizes the file
  std::string three_bytes = binary_stl(three);
  // The low byte of the count now claims 7 records, which need 84 + 7 * 50 = 434 bytes, while the
  // file has 234.
  three_bytes[80] = 7;
  std::string small = dir.write("three.stl", three_bytes);
  // This file has one byte too many and the next one too few: 285 and 283 bytes, neither of them
  // 84 plus a multiple of 50.
  std::string odd = dir.write("odd.stl", binary_stl(four) + "x");
  std::string cut = binary_stl(four);
  std::string truncated = dir.write("cut.stl", cut.substr(0, cut.size() - 1));
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing,
       "stl_initialize: Couldn't open .*missing.stl for reading: No such file or directory\n"},
      {directory, "stl_initialize: Couldn't open .*folder.stl for reading: Is a directory\n"},
      {fifo, "stl_initialize: Couldn't open .*fifo.stl for reading: Illegal seek\n"},
      {small, "The file .*three.stl has the wrong size.\n"},
      {odd, "The file .*odd.stl has the wrong size.\n"},
      {truncated, "The file .*cut.stl has the wrong size.\n"},
  };
  for (const Case &c : cases) {
    // The open runs in a child process, since a failure exits. The anchored pattern allows this
    // message and no other output on stderr; the .* in the messages covers the scratch directory.
    EXPECT_EXIT(
        {
          stl_file stl;
          stl_open(&stl, c.path.c_str());
        },
        ::testing::ExitedWithCode(1), "^" + c.message + "$")
        << c.path;
  }
}

TEST(StlOpenDeathTest, FacetCountBeyondIntIsWrongSize) {
  ScratchDir dir;
  std::string path = dir.path_of("huge.stl");
  FILE *fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  // a sparse file of 2^31 records with a high byte in the detection window
  std::fseek(fp, 84, SEEK_SET);
  std::fputc(0xff, fp);
  std::fclose(fp);
  // 2^31 is one more than an int can hold. The size, 107374182484 bytes, is exactly right for that
  // count, so the refusal comes from the range and not from a stray byte. The 64-bit 1 keeps the
  // product from overflowing.
  ASSERT_EQ(truncate(path.c_str(), 84 + 50 * (int64_t{1} << 31)), 0);
  EXPECT_EXIT(
      {
        stl_file stl;
        stl_open(&stl, path.c_str());
      },
      ::testing::ExitedWithCode(1), "The file .*huge.stl has the wrong size.");
}

TEST(StlOpenDeathTest, MergedCountBeyondIntIsWrongSize) {
  std::vector<stl_facet> four = unit_cube();
  four.resize(4);
  four[0].normal.x = -1;
  ScratchDir dir;
  std::string path = dir.write("four.stl", binary_stl(four));
  // 2147483644 facets plus 4 is one past the largest int. Only four facets really exist, so the
  // sum has to be checked before any array is grown or copied. All of it happens in the child,
  // which exits before the mesh is cleaned up with the false count.
  EXPECT_EXIT(
      {
        TestMesh mesh(tetrahedron());
        mesh.stl.stats.number_of_facets = 2147483647 - 3;
        stl_open_merge(&mesh.stl, path.c_str());
      },
      ::testing::ExitedWithCode(1), "The file .*four.stl has the wrong size.");
}

// ---------------------------------------------------------------- robustness

// Runs the open in a child with an alarm: it must return or exit with status 1.
bool opens_or_fails_cleanly(int status) {
  // A crash or the alarm ends the child by a signal, which WIFEXITED turns down. Status 2, used by
  // the test below for a capacity that differs from the count, is turned down as well.
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

TEST(StlRobustnessDeathTest, DamagedFilesNeitherCrashNorHang) {
  std::mt19937 rng(12345);
  std::vector<stl_facet> four = unit_cube();
  four.resize(4);
  four[0].normal.x = -1;
  std::string bin = binary_stl(four);
  std::string text = ascii_stl(unit_cube());
  std::vector<std::string> inputs = {
      "", "\n", std::string(84, '\0'), bin.substr(0, 100), bin.substr(0, 283), text.substr(0, 90)};
  // The sizes sit around the limits of the format: 84 is a header and count without records, 85
  // one byte more, and 284 and 334 have room for exactly four and five records.
  for (size_t size : {1u, 50u, 84u, 85u, 212u, 284u, 334u, 4096u}) {
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(rng() & 0xff);
    inputs.push_back(bytes);
  }
  ScratchDir dir;
  for (size_t k = 0; k < inputs.size(); k++) {
    std::string path = dir.write("damaged" + std::to_string(k) + ".stl", inputs[k]);
    // The alarm turns a hang into death by signal after 20 seconds. Merging the same file again
    // sends damaged input through the append path too, and the exit status reports whether
    // capacity still equals the count.
    EXPECT_EXIT(
        {
          alarm(20);
          stl_file stl;
          stl_open(&stl, path.c_str());
          stl_open_merge(&stl, path.c_str());
          bool consistent = stl.stats.facets_malloced == stl.stats.number_of_facets;
          stl_close(&stl);
          std::exit(consistent ? 0 : 2);
        },
        opens_or_fails_cleanly, "")
        << "input " << k << " of " << inputs[k].size() << " bytes";
  }
}

// Every truncation of an ASCII file keeps a prefix of its facets, unchanged
// except perhaps the last one (whose last number may be cut short).
TEST(StlRobustness, EveryTruncationOfAsciiTextKeepsAPrefix) {
  const std::vector<stl_facet> facets = two_facets();
  const std::string text = ascii_stl(facets);
  ScratchDir dir;
  // where each facet's last number ends: the end of its third vertex line
  std::vector<size_t> facet_end;
  size_t at = 0;
  for (size_t i = 0; i < facets.size(); i++) {
    // The + 1 steps past the start of a match so that the next search finds the following vertex
    // line; three rounds end on the facet's third one.
    for (int v = 0; v < 3; v++) at = text.find("vertex", at) + 1;
    facet_end.push_back(text.find('\n', at));
  }
  for (size_t cut = 0; cut <= text.size(); cut++) {
    std::string part = text.substr(0, cut);
    int complete = 0;
    // A facet is complete at cut == end, since the newline at that position is not part of its
    // last number.
    for (size_t end : facet_end) complete += end <= cut ? 1 : 0;
    Opened in(dir.write("cut.stl", part));
    int n = in.stl.stats.number_of_facets;
    EXPECT_GE(n, complete) << "cut at " << cut;
    // A last number cut short is often still a number, so the facet under the cut may count, with
    // a different z. This is the reason for the + 1 and for comparing only complete facets below.
    EXPECT_LE(n, complete + 1) << "cut at " << cut;
    EXPECT_EQ(in.stl.stats.facets_malloced, n) << "cut at " << cut;
    for (int i = 0; i < n && i < complete; i++) {
      EXPECT_TRUE(same_bits(in.stl.facet_start[i], facets[i])) << "cut at " << cut;
    }
  }
}

TEST(StlRobustness, RandomWordsAndNumbersReadConsistently) {
  std::mt19937 rng(777);
  // inf and 1e40, which exceeds the float range, test extreme values, while a lone ., + or e5 is
  // no number at all.
  const char *words[] = {"facet", "normal", "vertex", "1",    "-2.5", "3e2", "x", "\n", " ",
                         "\t",    "0",      "inf",    "1e40", "-0",   ".",   "+", "e5"};
  ScratchDir dir;
  for (int round = 0; round < 40; round++) {
    std::string text = "solid random\n";
    int length = static_cast<int>(rng() % 400);
    for (int i = 0; i < length; i++) {
      text += words[rng() % (sizeof words / sizeof *words)];
      text += ' ';
    }
    Opened in(dir.write("random.stl", text));
    const stl_file &stl = in.stl;
    ASSERT_EQ(stl.stats.type, ascii);
    EXPECT_EQ(stl.stats.facets_malloced, stl.stats.number_of_facets);
    EXPECT_EQ(stl.stats.original_num_facets, stl.stats.number_of_facets);
    // the bounds cover every corner that is a number
    for (int i = 0; i < stl.stats.number_of_facets; i++) {
      // No word spells a NaN, which would fail both comparisons; infinities still compare in order
      // with the bounds.
      for (const stl_vertex &v : stl.facet_start[i].vertex) {
        EXPECT_LE(v.x, stl.stats.max.x);
        EXPECT_GE(v.z, stl.stats.min.z);
      }
    }
  }
}

}  // namespace
