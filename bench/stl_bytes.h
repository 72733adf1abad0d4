// Bare reading of binary STL bytes into facets, shared by the yardsticks.
#ifndef TAVREL_BENCH_STL_BYTES_H
#define TAVREL_BENCH_STL_BYTES_H

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh_gen.h"

namespace yard {

// bytes of a file held in memory
struct file_bytes {
  struct free_deleter {
    void operator()(char *p) const { std::free(p); }
  };
  std::unique_ptr<char[], free_deleter> bytes;
  size_t length = 0;
  const char *data() const { return bytes.get(); }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
};

// the whole file in memory, or nothing and a message: as a careful program would read it,
// into a block that is not zero-filled first and is given 2 MiB pages where the system can
inline file_bytes read_file(const char *file) {
  file_bytes data;
  struct stat st;
  std::FILE *fp = stat(file, &st) == 0 ? std::fopen(file, "rb") : nullptr;
  if (fp == nullptr) {
    std::perror(file);
    return data;
  }
  size_t size = static_cast<size_t>(st.st_size);
  data.bytes.reset(static_cast<char *>(std::malloc(size == 0 ? 1 : size)));
  if (data.bytes == nullptr) {
    std::perror(file);
    std::fclose(fp);
    return data;
  }
  madvise(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(data.data()) & ~uintptr_t{4095}),
          size + 4096, MADV_HUGEPAGE);
  if (std::fread(data.bytes.get(), 1, size, fp) == size) {
    data.length = size;
  } else {
    std::perror(file);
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
    for (size_t k = 0; k < records; k++)
      std::memcpy(&facets[start + k], buffer.data() + k * 50, 48);
  }
  std::fclose(fp);
  return facets;
}

}  // namespace yard

#endif
