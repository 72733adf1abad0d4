// Fuzz target: the input as one or two STL files (open, then merge), checked against its bytes and read back after writing.
// A file of another format is only checked to read as that format (fuzz_formats checks its facets).
//
// Input: a control byte (bit 0: merge a second file; bit 1: build the first
// file as binary; bit 2: build the second as binary), two bytes giving the
// cut between the two files, then the file bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binary_layout.h"
#include "harness.h"
#include "stl_reading.h"

namespace {

// One input file held twice: the bytes that every expectation is computed from, and the path where
// those bytes are written for the library to open. Pieces are kept in opening order, so the last
// one is the merged file when there is a merge.
struct piece {
  std::string content;
  std::string path;
};

// the facets the C library's formatted input finds in a text file
std::vector<stl_facet> reference_ascii_facets(const std::string &path, const std::string &text) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) fuzz::fail("cannot read %s", path.c_str());
  std::vector<stl_facet> facets = reference::ascii_facets(fp, text);
  std::fclose(fp);
  return facets;
}

// The record count is an integer division, so content must reach at least kBinaryStart bytes or
// the unsigned subtraction wraps. check_record gets here only after every piece has passed
// readable and the library has read them.
std::vector<stl_facet> binary_facets(const std::string &content) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
  std::vector<stl_facet> facets((content.size() - tavrel::kBinaryStart) / tavrel::kRecordSize);
  for (size_t i = 0; i < facets.size(); i++) {
    facets[i] = fuzz::reference_facet(bytes + tavrel::kBinaryStart + tavrel::kRecordSize * i);
  }
  return facets;
}

// The content decides the route, not the control bits: a piece taken raw from the input may still
// be detected as binary.
std::vector<stl_facet> expected_facets(const piece &p) {
  return reference::detected_binary(p.content) ? binary_facets(p.content)
                                               : reference_ascii_facets(p.path, p.content);
}

bool is_other_format(const piece &p) {
  stl_type type = reference::detected_type(p.content);
  return type != binary && type != ascii;
}

// Only a binary file can be refused, for its size; text is expected to read whatever it holds.
bool readable(const piece &p) {
  return !reference::detected_binary(p.content) || reference::binary_size_ok(p.content);
}

// Header and type in the record belong to the file opened last, so check_record passes the last
// piece here.
void check_header(const stl_file *stl, const piece &p) {
  const char *header = stl->stats.header;
  if (header[tavrel::kHeaderSize] != '\0') fuzz::fail("header not terminated");
  if (reference::detected_binary(p.content)) {
    if (stl->stats.type != binary) fuzz::fail("binary file not taken as binary");
    if (std::memcmp(header, p.content.data(), tavrel::kHeaderSize) != 0) {
      fuzz::fail("binary header differs");
    }
    return;
  }
  if (stl->stats.type != ascii) fuzz::fail("text file not taken as ascii");
  size_t length = p.content.find('\n');
  // Without a newline, find gives npos and the minimum falls back to the file size or the header
  // size. "solid a\n" gives 7; a longer first line is cut at kHeaderSize.
  length = std::min({length, p.content.size(), size_t{tavrel::kHeaderSize}});
  if (std::memcmp(header, p.content.data(), length) != 0 || header[length] != '\0') {
    fuzz::fail("ascii header differs");
  }
}

// A comparison with NaN is false, so a NaN coordinate leaves the bounds alone, but a NaN that
// seeded a bound stays in it.
void widen(stl_vertex &min, stl_vertex &max, const stl_vertex &v) {
  if (v.x > max.x) max.x = v.x;
  if (v.x < min.x) min.x = v.x;
  if (v.y > max.y) max.y = v.y;
  if (v.y < min.y) min.y = v.y;
  if (v.z > max.z) max.z = v.z;
  if (v.z < min.z) min.z = v.z;
}

// Comparing bits keeps 0 and -0 apart, while NaNs match whatever their bits.
bool same_float(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool same_vertex(const stl_vertex &a, const stl_vertex &b) {
  return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
}

// bounds seeded by the open's first facet (0 when it has none), the first
// edge's extent as the shortest edge, size and diameter from the bounds
void check_statistics(const stl_file *stl, int first_file_facets) {
  const stl_stats &s = stl->stats;
  stl_vertex min = {0, 0, 0}, max = {0, 0, 0};
  float shortest = 0;
  // With an empty first file the bounds start at the origin: merged facets with coordinates from 5
  // to 9 then give a minimum of 0 and a maximum of 9.
  if (first_file_facets > 0) {
    const stl_facet &f = stl->facet_start[0];
    min = max = f.vertex[0];
    float dx = std::fabs(f.vertex[0].x - f.vertex[1].x);
    float dy = std::fabs(f.vertex[0].y - f.vertex[1].y);
    float dz = std::fabs(f.vertex[0].z - f.vertex[1].z);
    // The extent is the largest distance along one axis, not the edge's length: from (0,0,0) to
    // (3,4,0) it is 4, not 5.
    float extent = dx > dy ? dx : dy;
    shortest = extent > dz ? extent : dz;
  }
  // Merged facets widen the bounds too, but the shortest edge keeps its value from the first
  // facet.
  for (int i = 0; i < s.number_of_facets; i++) {
    for (const stl_vertex &v : stl->facet_start[i].vertex) widen(min, max, v);
  }
  if (!same_vertex(min, s.min) || !same_vertex(max, s.max)) fuzz::fail("bounds differ");
  if (!same_float(shortest, s.shortest_edge)) fuzz::fail("shortest edge differs");
  stl_vertex size = {max.x - min.x, max.y - min.y, max.z - min.z};
  if (!same_vertex(size, s.size)) fuzz::fail("size differs");
  // The result is compared bit for bit and float addition rounds by order, so x and y must be
  // summed before z.
  float sum = size.x * size.x + size.y * size.y;
  sum = sum + size.z * size.z;
  if (!same_float(std::sqrt(sum), s.bounding_diameter)) fuzz::fail("diameter differs");
  if (s.volume != -1.0f) fuzz::fail("volume set by reading");
}

void check_record(const stl_file *stl, const std::vector<piece> &pieces) {
  const stl_stats &s = stl->stats;
  std::vector<stl_facet> expected;
  int first_file_facets = 0;
  for (size_t k = 0; k < pieces.size(); k++) {
    std::vector<stl_facet> more = expected_facets(pieces[k]);
    if (k == 0) first_file_facets = static_cast<int>(more.size());
    expected.insert(expected.end(), more.begin(), more.end());
  }
  // This must come before the facet loop, which indexes the expected facets by the record's count.
  if (s.number_of_facets != static_cast<int>(expected.size())) {
    fuzz::fail("read %d facets, expected %zu", s.number_of_facets, expected.size());
  }
  if (s.original_num_facets != s.number_of_facets) fuzz::fail("original count differs");
  if (s.facets_malloced < s.number_of_facets) fuzz::fail("capacity below the count");
  for (int i = 0; i < s.number_of_facets; i++) {
    fuzz::check_same_facets(expected[i], stl->facet_start[i], true, "reading", i);
    for (int n : stl->neighbors_start[i].neighbor) {
      if (n != -1) fuzz::fail("facet %d has a neighbour after reading", i);
    }
  }
  check_header(stl, pieces.back());
  // The seed facet is taken from the record, which is sound only because the loop above has
  // matched it with the expected one.
  check_statistics(stl, first_file_facets);
  // With every neighbour already found to be -1, this comes down to the connection counters being
  // 0.
  fuzz::check_neighbors(stl, "reading");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::silence_stdout();
  fuzz::input_reader in(data, size);
  uint8_t control = in.byte();
  uint16_t cut = in.u16();
  fuzz::bytes rest = in.rest();
  bool merge = (control & 1) != 0;
  // The modulus is one more than the size, so either file may be empty and an empty rest does not
  // divide by zero. With 10 bytes and a cut of 25, 25 % 11 = 3 gives files of 3 and 7 bytes.
  size_t split = merge ? cut % (rest.size + 1) : rest.size;

  std::vector<piece> pieces;
  fuzz::bytes first = {rest.data, split};
  fuzz::bytes second = {rest.data + split, rest.size - split};
  pieces.push_back({(control & 2)
                        ? fuzz::make_binary_file(first)
                        : std::string(reinterpret_cast<const char *>(first.data), first.size),
                    fuzz::scratch_path("first.stl")});
  if (merge) {
    pieces.push_back({(control & 4)
                          ? fuzz::make_binary_file(second)
                          : std::string(reinterpret_cast<const char *>(second.data), second.size),
                      fuzz::scratch_path("second.stl")});
  }
  bool expect_ok = true;
  for (const piece &p : pieces) {
    fuzz::write_file(p.path,
                     {reinterpret_cast<const uint8_t *>(p.content.data()), p.content.size()});
    // One unreadable piece is enough to make the whole read fail.
    expect_ok = expect_ok && readable(p);
  }

  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  bool ok = fuzz::guarded(&stl, [&] {
    stl_open(&stl, pieces[0].path.c_str());
    if (merge) stl_open_merge(&stl, pieces[1].path.c_str());
  });
  // a file another reader takes is fuzz_formats's to check; the record only names its format
  if (std::any_of(pieces.begin(), pieces.end(), is_other_format)) {
    if (ok && stl.stats.type != reference::detected_type(pieces.back().content)) {
      fuzz::fail("read as format %d, expected %d", static_cast<int>(stl.stats.type),
                 static_cast<int>(reference::detected_type(pieces.back().content)));
    }
    // After a failed read, guarded has already closed the record, so it is closed here only on
    // success.
    if (ok) stl_close(&stl);
    return 0;
  }
  if (ok != expect_ok)
    fuzz::fail("reading %s, expected it to %s", ok ? "succeeded" : "failed",
               expect_ok ? "succeed" : "fail");
  if (!ok) return 0;
  check_record(&stl, pieces);
  // The round trip compares files with the record itself, so a misread facet would pass it;
  // check_record has to come first.
  fuzz::check_stl_round_trip(&stl);
  stl_close(&stl);
  return 0;
}
