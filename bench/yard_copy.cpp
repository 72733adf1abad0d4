// Yardstick for binary read + write: the whole file into memory with one fread, out with one fwrite.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  struct stat st;
  if (stat(argv[1], &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> data(static_cast<size_t>(st.st_size));
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fread(data.data(), 1, data.size(), in) != data.size()) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(in);
  std::FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(data.data(), 1, data.size(), out) != data.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
