// Yardstick for ASCII STL: bare from_chars parsing into binary, bare to_chars formatting from binary.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh_gen.h"
#include "stl_bytes.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// every "normal" and "vertex" token is followed by three numbers; the rest is skipped
std::vector<meshgen::facet> parse_ascii(const yard::file_bytes &data) {
  std::vector<meshgen::facet> facets;
  // Numbers in file order, twelve to a facet: the normal, then three corners. That is the member
  // order of meshgen::facet, which lets the block be copied over whole at the end.
  std::vector<float> values;
  // The generator's ASCII layout takes 284 bytes per facet, so this leaves room for 17 numbers
  // where 12 come, and the vector does not regrow.
  values.reserve(data.size() / 16);
  const char *p = data.data(), *end = p + data.size();
  while (p < end) {
    while (p < end && is_space(*p)) p++;
    const char *token = p;
    while (p < end && !is_space(*p)) p++;
    size_t length = static_cast<size_t>(p - token);
    // The length is tested first, so the comparisons stay inside the token.
    if (length != 6 ||
        (std::memcmp(token, "normal", 6) != 0 && std::memcmp(token, "vertex", 6) != 0)) {
      continue;
    }
    for (int k = 0; k < 3; k++) {
      while (p < end && is_space(*p)) p++;
      // from_chars does not skip blanks, hence the loop above. If it finds no number the value
      // stays 0 and is still stored, which keeps the groups of three intact.
      float value = 0.0f;
      auto result = std::from_chars(p, end, value);
      p = result.ptr;
      values.push_back(value);
    }
  }
  // The division drops an incomplete last facet: 30 numbers give two facets.
  facets.resize(values.size() / 12);
  if (!facets.empty())
    std::memcpy(facets.data(), values.data(), facets.size() * sizeof(meshgen::facet));
  return facets;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || (std::strcmp(argv[1], "parse") != 0 && std::strcmp(argv[1], "format") != 0)) {
    std::fprintf(stderr,
                 "Usage: %s parse IN_ASCII OUT_BINARY   (from_chars every number, write binary)\n"
                 "       %s format IN_BINARY OUT_ASCII  (read binary, to_chars every number)\n",
                 argv[0], argv[0]);
    return 2;
  }
  bool parse = std::strcmp(argv[1], "parse") == 0;
  std::vector<meshgen::facet> facets;
  if (parse) {
    yard::file_bytes data = yard::read_file(argv[2]);
    if (data.empty()) return 1;
    facets = parse_ascii(data);
  } else {
    facets = yard::read_binary(argv[2]);
  }
  std::FILE *out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  bool ok = parse ? meshgen::write_binary(out, "yardstick", facets)
                  : meshgen::write_ascii(out, "yardstick", facets);
  // fclose comes first so that it runs even after a failed write, and its own flush error counts.
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[3]);
    return 1;
  }
  std::fprintf(stderr, "%zu facets\n", facets.size());
  return 0;
}
