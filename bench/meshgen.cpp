// Command-line mesh generator for the benchmarks: same arguments, same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh_gen.h"

namespace {

// Exits with status 2 and does not return, so callers carry on below it as if the argument had
// been good.
void usage(const char *program) {
  std::fprintf(stderr,
               "Usage: %s [--facets=N] [--shuffle] [--damage] [--seed=S] [--ascii] OUT\n"
               "  a closed torus of about N facets (default 1e5; 1e6 style accepted),\n"
               "  written as binary STL (or ASCII STL with --ascii) to OUT, or to stdout for -\n"
               "  --shuffle  facets in a seeded random order, corners rotated\n"
               "  --damage   holes, reversed facets, a jittered seam and degenerate facets\n",
               program);
  std::exit(2);
}

// Parsed as a double so that 1e6 works; a fraction is cut off, 1234.7 giving 1234. The lower bound
// of 18 is the smallest torus grid_size makes: 3 x 3 quads with two facets each.
long parse_count(const char *text, const char *program) {
  char *end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || value < 18 || value > 4e8) usage(program);
  return static_cast<long>(value);
}

bool starts_with(const char *arg, const char *prefix) {
  return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  meshgen::options opt;
  bool ascii = false;
  const char *out = nullptr;
  for (int k = 1; k < argc; k++) {
    const char *arg = argv[k];
    if (starts_with(arg, "--facets=")) {
      opt.target_facets = parse_count(arg + 9, argv[0]);
    } else if (starts_with(arg, "--seed=")) {
      opt.seed = std::strtoull(arg + 7, nullptr, 10);
    } else if (std::strcmp(arg, "--shuffle") == 0) {
      opt.shuffle = true;
    } else if (std::strcmp(arg, "--damage") == 0) {
      opt.damage = true;
    } else if (std::strcmp(arg, "--ascii") == 0) {
      ascii = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      // A lone "-" does not end up here: it has no second character, so the next branch takes it
      // as the output name.
      usage(argv[0]);
    } else if (out == nullptr) {
      out = arg;
    } else {
      usage(argv[0]);
    }
  }
  if (out == nullptr) usage(argv[0]);

  meshgen::mesh m = meshgen::generate(opt);
  // The label needs the finished mesh, since it names the grid that was really built.
  std::string label = meshgen::describe(opt, m);
  std::FILE *fp = std::strcmp(out, "-") == 0 ? stdout : std::fopen(out, "wb");
  if (fp == nullptr) {
    std::perror(out);
    return 1;
  }
  bool ok = ascii ? meshgen::write_ascii(fp, label, m.facets)
                  : meshgen::write_binary(fp, label, m.facets);
  // Closing flushes the last buffered bytes, so a full disk may show only here, for stdout too.
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    std::perror(out);
    return 1;
  }
  // The summary goes to stderr because stdout may be carrying the mesh.
  std::fprintf(stderr, "%s: %zu facets (%s); holes %d, reversed %d, degenerate %d, seam edges %d\n",
               out, m.facets.size(), label.c_str(), m.damage.holes, m.damage.reversed,
               m.damage.degenerate, m.damage.seam_edges);
  return 0;
}
