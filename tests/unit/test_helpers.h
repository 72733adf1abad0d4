// Small helpers the unit tests share: bit patterns, file contents, text lines, and comparisons
// of corners and facets bit for bit.
#ifndef TAVREL_TEST_HELPERS_H
#define TAVREL_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "stl.h"

// a point as the tests write one down
struct V {
  float x, y, z;
};

inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// the whole file; a file that cannot be opened fails the test
inline std::string read_file(const std::string &path) {
  std::string bytes;
  FILE *fp = std::fopen(path.c_str(), "rb");
  EXPECT_NE(fp, nullptr) << path;
  if (fp == nullptr) return bytes;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.append(buf, got);
  std::fclose(fp);
  return bytes;
}

// the lines of a text, each without its newline; text after the last newline is left out
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  return lines;
}

// corners are the same vertex exactly when their 12 bytes are equal
inline bool same_vertex(const stl_vertex &a, const stl_vertex &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_vertex(const stl_vertex &a, V b) {
  return same_vertex(a, stl_vertex{b.x, b.y, b.z});
}

// the three corners, in order, bit for bit
inline bool same_corners(const stl_facet &a, const stl_facet &b) {
  return std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

// the facet with its first two corners exchanged, which reverses its orientation
inline stl_facet reversed(stl_facet f) {
  std::swap(f.vertex[0], f.vertex[1]);
  return f;
}

// the facets with the ones listed reversed
inline std::vector<stl_facet> reversed(std::vector<stl_facet> facets,
                                       const std::vector<int> &which) {
  for (int i : which) facets[static_cast<size_t>(i)] = reversed(facets[static_cast<size_t>(i)]);
  return facets;
}

// the facets in use, copied out of the record
inline std::vector<stl_facet> facets_of(const stl_file &stl) {
  return {stl.facet_start, stl.facet_start + stl.stats.number_of_facets};
}

#endif  // TAVREL_TEST_HELPERS_H
