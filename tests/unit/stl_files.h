// STL files as the reading tests build them: binary records with any count field, ASCII text in
// the usual layout, and a record opened for the length of a scope.
#ifndef TAVREL_TEST_STL_FILES_H
#define TAVREL_TEST_STL_FILES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stl.h"
#include "test_helpers.h"

// a record opened from path, closed with the scope
struct Opened {
  explicit Opened(const std::string &path) { stl_open(&stl, path.c_str()); }
  ~Opened() { stl_close(&stl); }
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  stl_file stl;
};

inline void put_le32(std::string &out, uint32_t u) {
  for (int b = 0; b < 4; b++) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}

// A binary STL file: header padded with NULs to 80 bytes, the count field, the records.
inline std::string binary_stl(const std::vector<stl_facet> &facets,
                              const std::string &header = "bin", int count_field = -1) {
  std::string out = header.substr(0, 80);
  out.resize(80, '\0');
  put_le32(out,
           static_cast<uint32_t>(count_field < 0 ? static_cast<int>(facets.size()) : count_field));
  for (const stl_facet &f : facets) {
    const float values[12] = {f.normal.x,    f.normal.y,    f.normal.z,    f.vertex[0].x,
                              f.vertex[0].y, f.vertex[0].z, f.vertex[1].x, f.vertex[1].y,
                              f.vertex[1].z, f.vertex[2].x, f.vertex[2].y, f.vertex[2].z};
    for (float v : values) put_le32(out, bits_of(v));
    out.push_back(f.extra[0]);
    out.push_back(f.extra[1]);
  }
  return out;
}

inline std::string number(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

// An ASCII STL file in the usual layout: solid line, seven lines per facet, endsolid line.
inline std::string ascii_stl(const std::vector<stl_facet> &facets, const std::string &eol = "\n") {
  std::string out = "solid test" + eol;
  auto triple = [](const auto &p) { return number(p.x) + " " + number(p.y) + " " + number(p.z); };
  for (const stl_facet &f : facets) {
    out += "  facet normal " + triple(f.normal) + eol;
    out += "    outer loop" + eol;
    for (const stl_vertex &v : f.vertex) out += "      vertex " + triple(v) + eol;
    out += "    endloop" + eol;
    out += "  endfacet" + eol;
  }
  out += "endsolid test" + eol;
  return out;
}

// The statistics stl_read derives from the facets, recomputed independently.
inline void expect_bounds_of(const stl_file &stl, const std::vector<stl_facet> &facets) {
  ASSERT_FALSE(facets.empty());
  stl_vertex lo = facets[0].vertex[0], hi = lo;
  for (const stl_facet &f : facets) {
    for (const stl_vertex &v : f.vertex) {
      lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
      hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
  }
  EXPECT_EQ(stl.stats.min.x, lo.x);
  EXPECT_EQ(stl.stats.min.y, lo.y);
  EXPECT_EQ(stl.stats.min.z, lo.z);
  EXPECT_EQ(stl.stats.max.x, hi.x);
  EXPECT_EQ(stl.stats.max.y, hi.y);
  EXPECT_EQ(stl.stats.max.z, hi.z);
  stl_vertex size = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  EXPECT_EQ(stl.stats.size.x, size.x);
  EXPECT_EQ(stl.stats.size.y, size.y);
  EXPECT_EQ(stl.stats.size.z, size.z);
  EXPECT_EQ(stl.stats.bounding_diameter,
            std::sqrt(size.x * size.x + size.y * size.y + size.z * size.z));
}

#endif  // TAVREL_TEST_STL_FILES_H
