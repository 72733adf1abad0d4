// Runs every file of the given corpus directories (or the given files) once through a fuzz harness, as a plain test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

// a file, or every file of a directory in name order
std::vector<fs::path> inputs_in(const fs::path &dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return {dir};
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char **argv) {
  size_t count = 0;
  for (int a = 1; a < argc; a++) {
    for (const fs::path &file : inputs_in(argv[a])) {
      std::ifstream in(file, std::ios::binary);
      std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      // the harness aborts with a report when an invariant breaks
      std::fprintf(stderr, "%s\n", file.string().c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(content.data()), content.size());
      count++;
    }
  }
  std::fprintf(stderr, "%zu inputs passed\n", count);
  return count > 0 ? 0 : 1;
}
