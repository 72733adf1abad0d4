// Bare reading of binary STL bytes into facets, shared by the yardsticks.
#ifndef TAVREL_BENCH_STL_BYTES_H
#define TAVREL_BENCH_STL_BYTES_H

#include <sys/stat.h>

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

// facets of a binary STL image (little-endian host)
inline std::vector<meshgen::facet> decode_binary(const std::vector<char> &data) {
  std::vector<meshgen::facet> facets;
  if (data.size() < 84) return facets;
  uint32_t count;
  std::memcpy(&count, data.data() + 80, 4);
  if (data.size() < 84 + 50 * static_cast<size_t>(count)) return facets;
  facets.resize(count);
  const char *record = data.data() + 84;
  for (uint32_t i = 0; i < count; i++, record += 50) std::memcpy(&facets[i], record, 48);
  return facets;
}

} // namespace yard

#endif
