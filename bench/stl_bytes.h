// Bare reading of binary STL bytes into facets, shared by the yardsticks.
#ifndef TAVREL_BENCH_STL_BYTES_H
#define TAVREL_BENCH_STL_BYTES_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mesh_gen.h"

namespace yard {

// the whole file in memory, or an empty vector and a message
inline std::vector<char> read_file(const char *file) {
  std::vector<char> data;
  struct stat st;
  std::FILE *fp = stat(file, &st) == 0 ? std::fopen(file, "rb") : nullptr;
  if (fp == nullptr) {
    std::perror(file);
    return data;
  }
  data.resize(static_cast<size_t>(st.st_size));
  if (std::fread(data.data(), 1, data.size(), fp) != data.size()) {
    std::perror(file);
    data.clear();
  }
  std::fclose(fp);
  return data;
}

// the facets of a binary STL file (little-endian host), read in chunks straight into place
inline std::vector<meshgen::facet> read_binary(const char *file) {
  std::vector<meshgen::facet> facets;
  std::FILE *fp = std::fopen(file, "rb");
  unsigned char head[84];
  if (fp == nullptr || std::fread(head, 1, sizeof head, fp) != sizeof head) {
    std::perror(file);
    if (fp != nullptr) std::fclose(fp);
    return facets;
  }
  uint32_t count;
  std::memcpy(&count, head + 80, 4);
  facets.resize(count);
  constexpr size_t kChunk = 16384;
  std::vector<unsigned char> buffer(kChunk * 50);
  for (size_t start = 0; start < count; start += kChunk) {
    size_t records = std::min<size_t>(kChunk, count - start);
    if (std::fread(buffer.data(), 50, records, fp) != records) {
      std::fprintf(stderr, "%s: short file\n", file);
      facets.clear();
      break;
    }
    for (size_t k = 0; k < records; k++) std::memcpy(&facets[start + k], buffer.data() + k * 50, 48);
  }
  std::fclose(fp);
  return facets;
}

} // namespace yard

#endif
