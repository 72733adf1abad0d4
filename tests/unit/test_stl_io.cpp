// Tests of the STL writers, the results report, the DXF writer and the diagnostic dumps.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl.h"

namespace {

// What the report writes to a stream.
std::string report_of(const stl_file &stl, const char *input_file) {
  // The stream fills in the buffer pointer and length only on a flush or close, so it is closed
  // before the string is built. The buffer belongs to the caller and is freed after the copy.
  char *data = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&data, &size);
  stl_stats_out(&stl, fp, input_file);
  std::fclose(fp);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Each byte goes through unsigned char before widening; where char is signed, 0xfe would otherwise
// widen to 0xfffffffe and set all the higher bytes. The caller must have checked that at + 3 lies
// inside the string.
uint32_t le32_at(const std::string &bytes, size_t at) {
  uint32_t u = 0;
  for (int b = 0; b < 4; b++)
    u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
  return u;
}

// One facet with a negative zero, negative values and values needing an exponent.
std::vector<stl_facet> signed_facet() {
  // The three corners come first and the normal last. -3e20 has no exact float, so the writers
  // show the nearest one, -3.00000006E+20 in the ASCII text.
  return {
      make_facet({-0.0f, 1.5f, -2.25f}, {1e-7f, 123456.0f, 0.1f}, {-3e20f, 0, 1}, {-0.0f, 0, -1})};
}

// ---------------------------------------------------------------- ascii STL

TEST(StlWriteAscii, LayoutAndNumberFormat) {
  TestMesh mesh(signed_facet());
  ScratchDir dir;
  std::string path = dir.path_of("out.stl");
  stl_write_ascii(&mesh.stl, path.c_str(), "Processed by me");
  // Eight decimals give nine significant digits, enough to tell any two floats apart, which is why
  // 0.1f appears as 1.00000001E-01. Numbers without a minus sign get a space in its place, so the
  // columns line up.
  EXPECT_EQ(read_file(path),
            "solid  Processed by me\n"
            "  facet normal -0.00000000E+00  0.00000000E+00 -1.00000000E+00\n"
            "    outer loop\n"
            "      vertex -0.00000000E+00  1.50000000E+00 -2.25000000E+00\n"
            "      vertex  1.00000001E-07  1.23456000E+05  1.00000001E-01\n"
            "      vertex -3.00000006E+20  0.00000000E+00  1.00000000E+00\n"
            "    endloop\n"
            "  endfacet\n"
            "endsolid  Processed by me\n");
}

TEST(StlWriteAscii, EmptyMeshAndEmptyLabel) {
  TestMesh mesh({});
  ScratchDir dir;
  std::string path = dir.path_of("empty.stl");
  stl_write_ascii(&mesh.stl, path.c_str(), "");
  EXPECT_EQ(read_file(path), "solid  \nendsolid  \n");
}

TEST(StlWriteAscii, ReadsBackToTheSameBits) {
  std::vector<stl_facet> facets = unit_cube();
  // These are values that decimal text could easily damage: 0.1 and -1/3 have no exact binary
  // form, and 16777217 is 2^24 + 1, which the float literal already rounds to 16777216.
  facets[3].vertex[1] = {0.1f, -1.0f / 3.0f, 16777217.0f};
  facets[5].normal = {-0.0f, 3.4028235e38f, 1.17549435e-38f};
  TestMesh mesh(facets);
  ScratchDir dir;
  std::string path = dir.path_of("back.stl");
  stl_write_ascii(&mesh.stl, path.c_str(), "round trip");
  stl_file in;
  stl_open(&in, path.c_str());
  ASSERT_EQ(in.stats.number_of_facets, static_cast<int>(facets.size()));
  EXPECT_STREQ(in.stats.header, "solid  round trip");
  for (size_t i = 0; i < facets.size(); i++) {
    // Comparing bytes tells -0.0 from 0.0, which == would not. The comparison stops at extra
    // because the ASCII form has no place for the attribute bytes.
    EXPECT_EQ(std::memcmp(&in.facet_start[i], &facets[i], offsetof(stl_facet, extra)), 0) << i;
  }
  stl_close(&in);
}

// ---------------------------------------------------------------- binary STL

TEST(StlWriteBinary, RecordsAreLittleEndianBitPatterns) {
  std::vector<stl_facet> facets = tetrahedron();
  facets[1].vertex[2].x = -0.0f;
  facets[2].normal.y = float_of(0x7fc00abcu);  // a NaN payload survives
  facets[3].extra[0] = static_cast<char>(0xfe);
  facets[3].extra[1] = 0x01;
  TestMesh mesh(facets);
  ScratchDir dir;
  std::string path = dir.path_of("out.stl");
  stl_write_binary(&mesh.stl, path.c_str(), "label");
  std::string bytes = read_file(path);
  // 80 header bytes and a 4-byte count make 84; a record is twelve 4-byte floats and two attribute
  // bytes, 50 in all. Four facets give 284 bytes, and the offsets read below depend on this size.
  ASSERT_EQ(bytes.size(), 84u + 50u * facets.size());
  EXPECT_EQ(le32_at(bytes, 80), facets.size());
  for (size_t i = 0; i < facets.size(); i++) {
    const stl_facet &f = facets[i];
    const float values[12] = {f.normal.x,    f.normal.y,    f.normal.z,    f.vertex[0].x,
                              f.vertex[0].y, f.vertex[0].z, f.vertex[1].x, f.vertex[1].y,
                              f.vertex[1].z, f.vertex[2].x, f.vertex[2].y, f.vertex[2].z};
    size_t record = 84 + 50 * i;
    for (int k = 0; k < 12; k++) {
      EXPECT_EQ(le32_at(bytes, record + 4 * k), bits_of(values[k]))
          << "facet " << i << " value " << k;
    }
    EXPECT_EQ(bytes[record + 48], f.extra[0]);
    EXPECT_EQ(bytes[record + 49], f.extra[1]);
  }
  // the sign bit of the negative zero is the top bit of its last byte
  EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 50 + 36 + 3]), 0x80);
}

// The header is a fixed 80-byte field: a shorter label is padded with zero bytes, one of exactly
// 80 has no terminator, and a longer one is cut so that the count still starts at byte 80.
TEST(StlWriteBinary, LabelFillsTheHeader) {
  struct Case {
    const char *what;
    std::string label;
    std::string header;
  };
  const std::string eighty(80, 'L');
  const Case cases[] = {
      {"empty label", "", std::string(80, '\0')},
      {"short label", "abc", "abc" + std::string(77, '\0')},
      {"80 bytes", eighty, eighty},
      {"longer label", eighty + "overflow", eighty},
  };
  TestMesh mesh(tetrahedron());
  ScratchDir dir;
  for (const Case &c : cases) {
    std::string path = dir.path_of("label.stl");
    stl_write_binary(&mesh.stl, path.c_str(), c.label.c_str());
    std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 84u + 50u * 4u) << c.what;
    EXPECT_EQ(bytes.substr(0, 80), c.header) << c.what;
    EXPECT_EQ(le32_at(bytes, 80), 4u) << c.what;
  }
}

TEST(StlWriteBinary, EmptyMeshIsHeaderAndZeroCount) {
  TestMesh mesh({});
  ScratchDir dir;
  std::string path = dir.path_of("empty.stl");
  stl_write_binary(&mesh.stl, path.c_str(), "none");
  EXPECT_EQ(read_file(path), "none" + std::string(76, '\0') + std::string(4, '\0'));
}

// More records than one bulk write holds, read and written back byte for byte.
TEST(StlWriteBinary, RoundTripKeepsEveryByteAfterTheHeader) {
  const int n = 2500;
  std::string file(80, 'h');
  // The count goes in lowest byte first: 2500 is 0x9c4, so the bytes are c4 09 00 00.
  for (int b = 0; b < 4; b++) file.push_back(static_cast<char>((n >> (8 * b)) & 0xff));
  uint32_t state = 1;
  for (int i = 0; i < n * 50; i++) {
    // The unsigned arithmetic wraps and gives the same bytes on each run. The top byte is used
    // because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    file.push_back(static_cast<char>(state >> 24));
  }
  ScratchDir dir;
  std::string in_path = dir.write("in.stl", file);
  stl_file stl;
  stl_open(&stl, in_path.c_str());
  ASSERT_EQ(stl.stats.type, binary);
  ASSERT_EQ(stl.stats.number_of_facets, n);
  std::string out_path = dir.path_of("out.stl");
  // The writer builds the header from the label, so the label has to repeat the input's 80 bytes
  // for the whole files to match.
  stl_write_binary(&stl, out_path.c_str(), std::string(80, 'h').c_str());
  stl_close(&stl);
  std::string out = read_file(out_path);
  ASSERT_EQ(out.size(), file.size());
  EXPECT_TRUE(out == file);
}

// ---------------------------------------------------------------- report

// A mesh with the counters a checked run leaves.
TestMesh &with_counters(TestMesh &mesh) {
  stl_stats &s = mesh.stl.stats;
  s.original_num_facets = 14;
  s.number_of_facets = 12;
  s.facets_w_1_bad_edge = 3;
  s.facets_w_2_bad_edge = 2;
  s.facets_w_3_bad_edge = 1;
  // The report's Final column is derived from these. Each counts facets with at least that many
  // connected edges, so of 12 facets 12 - 11 = 1 has three disconnected edges, 11 - 10 = 1 has
  // two, 10 - 8 = 2 have one, and 12 - 8 = 4 are disconnected in total.
  s.connected_facets_1_edge = 11;
  s.connected_facets_2_edge = 10;
  s.connected_facets_3_edge = 8;
  s.number_of_parts = 1;
  s.volume = 1;
  s.degenerate_facets = 2;
  s.edges_fixed = 4;
  s.facets_removed = 3;
  s.facets_added = 1;
  s.facets_reversed = 5;
  s.backwards_edges = 6;
  s.normals_fixed = 7;
  return mesh;
}

TEST(StlStatsOut, ExactText) {
  std::vector<stl_facet> facets = unit_cube();
  facets[0].vertex[0] = {-1.5f, 0, 0};
  TestMesh mesh(facets);
  std::strcpy(mesh.stl.stats.header, "solid cube");
  EXPECT_EQ(report_of(with_counters(mesh).stl, "cube.stl"),
            "\n"
            "================= Results produced by Tavrel version 0.95 ================\n"
            "Input file         : cube.stl\n"
            "File type          : ASCII STL file\n"
            "Header             : solid cube\n"
            "============== Size ==============\n"
            "Min X = -1.500000, Max X =  1.000000\n"
            "Min Y =  0.000000, Max Y =  1.000000\n"
            "Min Z =  0.000000, Max Z =  1.000000\n"
            "========= Facet Status ========== Original ============ Final ====\n"
            "Number of facets                 :    14                  12\n"
            "Facets with 1 disconnected edge  :     3                   2\n"
            "Facets with 2 disconnected edges :     2                   1\n"
            "Facets with 3 disconnected edges :     1                   1\n"
            "Total disconnected facets        :     6                   4\n"
            "=== Processing Statistics ===     ===== Other Statistics =====\n"
            "Number of parts       :     1        Volume   :  1.000000\n"
            "Degenerate facets     :     2\n"
            "Edges fixed           :     4\n"
            "Facets removed        :     3\n"
            "Facets added          :     1\n"
            "Facets reversed       :     5\n"
            "Backwards edges       :     6\n"
            "Normals fixed         :     7\n");
}

TEST(StlStatsOut, ColumnsLineUp) {
  TestMesh mesh(tetrahedron());
  std::vector<std::string> lines = lines_of(report_of(with_counters(mesh).stl, "t.stl"));
  ASSERT_EQ(lines.size(), 24u);
  for (int row = 10; row <= 14; row++) {
    const std::string &line = lines[row];
    EXPECT_EQ(line.find(':'), 33u) << line;
    // 34 characters up to and including the colon, one space, a 5-wide Original value, 15 blanks
    // and a 5-wide Final value make 60.
    EXPECT_EQ(line.size(), 34u + 1 + 5 + 15 + 5) << line;
  }
  for (int row = 16; row <= 23; row++) EXPECT_EQ(lines[row].find(':'), 22u) << lines[row];
  EXPECT_EQ(lines[16].find("Volume"), 22u + 2 + 5 + 8);
}

TEST(StlStatsOut, WideValuesHeadersAndType) {
  TestMesh mesh(tetrahedron());
  stl_stats &s = mesh.stl.stats;
  s.type = binary;
  // The copy includes the zero byte in the middle. The report prints the header as a C string, so
  // only ab appears.
  std::memcpy(s.header, "ab\0cd", 5);
  // Seven digits exceed the 5-wide field. The width is a minimum, so the number is printed whole
  // and pushes the Final column two places to the right.
  s.original_num_facets = 1234567;
  s.volume = -2.5f;
  std::vector<std::string> lines = lines_of(report_of(mesh.stl, "in put.stl"));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[2], "Input file         : in put.stl");
  EXPECT_EQ(lines[3], "File type          : Binary STL file");
  EXPECT_EQ(lines[4], "Header             : ab");
  EXPECT_EQ(lines[10], "Number of facets                 : 1234567                   4");
  EXPECT_EQ(lines[16], "Number of parts       :     0        Volume   : -2.500000");

  s.header[0] = '\0';
  lines = lines_of(report_of(mesh.stl, ""));
  EXPECT_EQ(lines[2], "Input file         : ");
  EXPECT_EQ(lines[4], "Header             : ");
}

// ---------------------------------------------------------------- dxf

const char *const kDxfHead =
    "999\nlabel\n"
    "0\nSECTION\n2\nHEADER\n0\nENDSEC\n"
    "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\n0\n70\n0\n62\n7\n6\nCONTINUOUS"
    "\n"
    "0\nENDTAB\n0\nENDSEC\n"
    "0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n"
    "0\nSECTION\n2\nENTITIES\n";

// A 3DFACE entity has four corners, with x, y and z under group codes 10, 20, 30 up to 13, 23, 33,
// so a triangle fills the fourth by repeating its third.
TEST(StlWriteDxf, OneFaceWithItsThirdCornerRepeated) {
  TestMesh mesh(signed_facet());
  ScratchDir dir;
  std::string path = dir.path_of("out.dxf");
  stl_write_dxf(&mesh.stl, path.c_str(), "label");
  // 1e-7 takes the seventh decimal it needs to read back; 0.1 reads back from six
  EXPECT_EQ(read_file(path), std::string(kDxfHead) +
                                 "0\n3DFACE\n8\n0\n"
                                 "10\n-0.000000\n20\n1.500000\n30\n-2.250000\n"
                                 "11\n0.0000001\n21\n123456.000000\n31\n0.100000\n"
                                 "12\n-300000006012263202816.000000\n22\n0.000000\n32\n1.000000\n"
                                 "13\n-300000006012263202816.000000\n23\n0.000000\n33\n1.000000\n"
                                 "0\nENDSEC\n0\nEOF\n");
}

TEST(StlWriteDxf, EmptyMeshAndLabel) {
  TestMesh mesh({});
  ScratchDir dir;
  std::string path = dir.path_of("empty.dxf");
  stl_write_dxf(&mesh.stl, path.c_str(), "");
  std::string head = kDxfHead;
  // Only the text is removed; its line stays, so the 999 code is still followed by a value line
  // and codes and values keep alternating.
  head.replace(head.find("label"), 5, "");
  EXPECT_EQ(read_file(path), head + "0\nENDSEC\n0\nEOF\n");
}

TEST(StlWriteDxf, TwentyEightLinesPerFacet) {
  TestMesh mesh(unit_cube());
  ScratchDir dir;
  std::string path = dir.path_of("cube.dxf");
  stl_write_dxf(&mesh.stl, path.c_str(), "label");
  std::vector<std::string> lines = lines_of(read_file(path));
  size_t head = lines_of(kDxfHead).size();
  // A face is 4 lines of entity type and layer plus 4 corners of 3 coordinates, each a code line
  // and a value line: 4 + 24 = 28. The last 4 lines close the section and the file.
  ASSERT_EQ(lines.size(), head + 28 * 12 + 4);
  for (int i = 0; i < 12; i++) {
    size_t at = head + 28 * i;
    EXPECT_EQ(lines[at + 1], "3DFACE");
    for (int k = 0; k < 3; k++) EXPECT_EQ(lines[at + 23 + 2 * k], lines[at + 17 + 2 * k]);
  }
}

// ---------------------------------------------------------------- dumps

TEST(StlDumps, FacetVertexEdgeAndNeighborLines) {
  std::vector<stl_facet> facets = tetrahedron();
  facets.push_back(make_facet({-1, 2, 3}, {4, 5e10f, -0.0f}, {0.5f, 0, 0}));
  facets.push_back(facets[0]);
  TestMesh mesh(facets);
  // The first group holds the neighbouring facet numbers, with -1 for an open edge, and the second
  // the which_vertex_not values; the dump prints them in this order.
  mesh.neighbors(5) = {{-1, 3, 0}, {0, 5, 2}};

  ::testing::internal::CaptureStdout();
  stl_write_facet(&mesh.stl, "first facet", 4);
  stl_hash_edge forward = {};
  forward.facet_number = 4;
  // Edge 2 runs from vertex 2 to vertex 0. Adding 3 names the same edge walked the other way, so
  // which_edge 5 below prints vertex 0 before vertex 2.
  forward.which_edge = 2;
  stl_write_edge(&mesh.stl, "forward", forward);
  stl_hash_edge backward = forward;
  backward.which_edge = 5;
  stl_write_edge(&mesh.stl, "backward", backward);
  stl_write_neighbor(&mesh.stl, 5);
  std::string out = ::testing::internal::GetCapturedStdout();

  const std::string v0 = "  vertex 0/4 -1.00000000E+00  2.00000000E+00  3.00000000E+00\n";
  const std::string v1 = "  vertex 1/4  4.00000000E+00  4.99999990E+10 -0.00000000E+00\n";
  const std::string v2 = "  vertex 2/4  5.00000000E-01  0.00000000E+00  0.00000000E+00\n";
  EXPECT_EQ(out, "facet (4)/ first facet\n" + v0 + v1 + v2 + "edge (4)/(2) forward\n" + v2 + v0 +
                     "edge (4)/(5) backward\n" + v0 + v2 + "Neighbors 5: -1, 3, 0 ;  0, 5, 2\n");
}

TEST(StlDumps, NeighborTableFile) {
  TestMesh mesh(tetrahedron());
  // The table pairs each neighbour with its which_vertex_not value, so these two groups come out
  // interleaved as 2,1, -1,0, 0,4 after the facet number.
  mesh.neighbors(1) = {{2, -1, 0}, {1, 0, 4}};
  ScratchDir dir;
  std::string path = dir.path_of("neighbors.txt");
  stl_print_neighbors(&mesh.stl, path.c_str());
  EXPECT_EQ(read_file(path),
            "0, -1,0, -1,0, -1,0\n"
            "1, 2,1, -1,0, 0,4\n"
            "2, -1,0, -1,0, -1,0\n"
            "3, -1,0, -1,0, -1,0\n");
}

TEST(StlDumps, QuadObjectColoursByOpenEdges) {
  // Four copies of one facet leave colour as the only difference. Facet 3 gets no neighbours below
  // and so keeps three open edges, which gives the red block.
  std::vector<stl_facet> facets(4, make_facet({1, -2, 3}, {0.5f, 0, 0}, {0, 0, 7}));
  TestMesh mesh(facets);
  mesh.neighbors(0) = {{1, 2, 3}, {0, 0, 0}};    // no open edge
  mesh.neighbors(1) = {{0, -1, 3}, {0, 0, 0}};   // one
  mesh.neighbors(2) = {{-1, -1, 3}, {0, 0, 0}};  // two
  ScratchDir dir;
  std::string path = dir.path_of("quad.txt");
  stl_write_quad_object(&mesh.stl, path.c_str());
  auto quad = [](const std::string &color) {
    const std::string last = "0.000000 0.000000 7.000000    " + color + " 1\n";
    return "1.000000 -2.000000 3.000000    " + color + " 1\n" + "0.500000 0.000000 0.000000    " +
           color + " 1\n" + last + last;
  };
  EXPECT_EQ(read_file(path), "CQUAD\n" + quad("0.0 0.0 1.0") + quad("0.0 1.0 0.0") +
                                 quad("1.0 1.0 1.0") + quad("1.0 0.0 0.0"));
}

TEST(StlDumps, EmptyMesh) {
  TestMesh mesh({});
  ScratchDir dir;
  std::string quad = dir.path_of("quad.txt");
  std::string neighbors = dir.path_of("neighbors.txt");
  stl_write_quad_object(&mesh.stl, quad.c_str());
  stl_print_neighbors(&mesh.stl, neighbors.c_str());
  EXPECT_EQ(read_file(quad), "CQUAD\n");
  EXPECT_EQ(read_file(neighbors), "");
}

TEST(StlDumps, EdgeTable) {
  TestMesh mesh(tetrahedron());
  char *data = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&data, &size);
  stl_print_edges(&mesh.stl, fp);  // no edge records: nothing
  // The flush updates size while the stream stays open, which lets the same stream take the second
  // dump.
  std::fflush(fp);
  EXPECT_EQ(size, 0u);

  // The dump prints three edges per facet, so the count drops to 1 to match the three records of
  // the local array; with the mesh's own 4 it would read twelve.
  mesh.stl.stats.number_of_facets = 1;
  stl_edge edges[3] = {{{0, 1, 2}, {3, 4, 5}, 0}, {{-1, 0, 0}, {0, 0, 0.5f}, 0}, {{}, {}, 7}};
  mesh.stl.edge_start = edges;
  stl_print_edges(&mesh.stl, fp);
  // The array belongs to this function, not to the mesh, so the pointer and the real facet count
  // are put back before the mesh goes out of scope.
  mesh.stl.edge_start = nullptr;
  mesh.stl.stats.number_of_facets = 4;
  std::fclose(fp);
  EXPECT_EQ(std::string(data, size),
            "0, 0.000000, 1.000000, 2.000000, 3.000000, 4.000000, 5.000000\n"
            "0, -1.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.500000\n"
            "7, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000\n");
  std::free(data);
}

}  // namespace
