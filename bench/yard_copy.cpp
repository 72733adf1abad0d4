// Yardstick for binary read + write: the whole file into memory with one fread, out with one fwrite.
#include <cstdio>

#include "stl_bytes.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  yard::file_bytes data = yard::read_file(argv[1]);
  if (data.empty()) return 1;
  std::FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(data.data(), 1, data.size(), out) != data.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
