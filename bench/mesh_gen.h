// Deterministic torus meshes for the benchmarks and the unit tests: the generator, the grid, the
// quads with their damage and the shuffle, and the benchmarks' binary and ASCII STL writers.
#ifndef TAVREL_BENCH_MESH_GEN_H
#define TAVREL_BENCH_MESH_GEN_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace meshgen {

struct point {
  float x, y, z;
};

struct facet {
  point normal;
  point corner[3];
};

struct options {
  long target_facets = 100000;  // about this many facets (2 * nu * nv)
  bool shuffle = false;         // facets in random order, corners rotated
  bool damage = false;          // holes, reversed facets, jittered seam, degenerate facets
  uint64_t seed = 1;
};

struct damage_counts {
  int holes = 0;       // quads removed, each leaving a four-edge hole
  int reversed = 0;    // facets with their corner order reversed
  int degenerate = 0;  // facets with two equal corners added
  int seam_edges = 0;  // edge pairs across the jittered seam
};

struct mesh {
  int nu = 0;  // quads around the major circle
  int nv = 0;  // quads around the minor circle
  std::vector<facet> facets;
  damage_counts damage;
};

// splitmix64: small, fast, and the same sequence on every platform
struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // uniform in [0, n) by rejection, so no platform's distribution code is involved
  uint64_t below(uint64_t n) {
    uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t r;
    do r = next();
    while (r >= limit);
    return r % n;
  }
  // uniform in [-1, 1)
  double symmetric() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }
};

constexpr double kMajorRadius = 4.0;
constexpr double kMinorRadius = 1.0;
// start angles off the axes, so no coordinate of the first facets is an exact zero
constexpr double kStartU = 0.5;
constexpr double kStartV = 0.25;
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr int kBlock = 4;  // damage sites sit in separate 4 x 4 blocks of quads

struct torus {
  int nu, nv;
  float jitter;  // seam offset amplitude; 0 for a closed mesh
  uint64_t seed;

  point grid(int i, int j) const {
    double u = kStartU + kTwoPi * (i % nu) / nu;
    double v = kStartV + kTwoPi * (j % nv) / nv;
    double ring = kMajorRadius + kMinorRadius * std::cos(v);
    return {static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
            static_cast<float>(kMinorRadius * std::sin(v))};
  }

  // the last column sees the first column's points moved by up to a thousandth
  // of the grid spacing: the seam is open for the exact check, closed by the nearby one
  point at(int i, int j) const {
    point p = grid(i, j);
    if (i != nu || jitter == 0.0f) return p;
    rng r{seed ^ (0xA5A5A5A5ull + static_cast<uint64_t>(j % nv) * 0x100000001B3ull)};
    p.x += static_cast<float>(jitter * r.symmetric());
    p.y += static_cast<float>(jitter * r.symmetric());
    p.z += static_cast<float>(jitter * r.symmetric());
    return p;
  }
};

inline point unit_normal(const point &a, const point &b, const point &c) {
  double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y,
         uz = static_cast<double>(b.z) - a.z;
  double vx = static_cast<double>(c.x) - a.x, vy = static_cast<double>(c.y) - a.y,
         vz = static_cast<double>(c.z) - a.z;
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (length == 0.0) return {1.0f, 0.0f, 0.0f};
  return {static_cast<float>(nx / length), static_cast<float>(ny / length),
          static_cast<float>(nz / length)};
}

inline facet make_facet(const point &a, const point &b, const point &c) {
  return {unit_normal(a, b, c), {a, b, c}};
}

// grid size for about n facets: the major circle gets four times the quads of the minor one
inline void grid_size(long n, int &nu, int &nv) {
  double quads = std::max(9.0, static_cast<double>(n) / 2.0);
  nv = std::max(3, static_cast<int>(std::lround(std::sqrt(quads / 4.0))));
  nu = std::max(3, static_cast<int>(std::lround(quads / nv)));
}

// what stands at one quad of the grid
enum site_kind : unsigned char {
  plain = 0,
  hole,        // no facet
  reversed,    // the first facet with its corners in reverse order
  degenerate,  // a facet with two equal corners beside the first one
  fin,         // one to three more facets on the first facet's edge p00-p10
};

// The facets of the nu x nv quads in grid order, two to a quad, counter-clockwise seen from
// outside, as add(a, b, c) takes them: corner(i, j, ring) is grid point (i, j) as quad ring j
// sees it, kind(i, j) what stands at quad (i, j).
template <typename Corner, typename Kind, typename Add>
void build_quads(int nu, int nv, Corner corner, Kind kind, Add add) {
  for (int i = 0; i < nu; i++) {
    for (int j = 0; j < nv; j++) {
      point p00 = corner(i, j, j), p10 = corner(i + 1, j, j), p11 = corner(i + 1, j + 1, j);
      point p01 = corner(i, j + 1, j);
      switch (kind(i, j)) {
        case hole: continue;
        case reversed: add(p00, p11, p10); break;
        case degenerate:
          add(p00, p10, p11);
          add(p00, p10, p10);
          break;
        case fin: {
          add(p00, p10, p11);
          // some in each direction
          int extra = 1 + (i + j) % 3;
          for (int k = 0; k < extra; k++) {
            point apex{p00.x * 1.2f, p00.y * 1.2f, p00.z + 0.5f * static_cast<float>(k + 1)};
            if (k % 2 == 0) {
              add(p00, p10, apex);
            } else {
              add(p10, p00, apex);
            }
          }
          break;
        }
        default: add(p00, p10, p11); break;
      }
      add(p00, p11, p01);
    }
  }
}

// a random order, then each facet's corners rotated, which keeps its orientation; corners(f)
// gives the facet's three corners
template <typename Facet, typename Corners>
void shuffle_facets(std::vector<Facet> &facets, rng &r, Corners corners) {
  for (size_t k = facets.size(); k > 1; k--) std::swap(facets[k - 1], facets[r.below(k)]);
  for (Facet &f : facets) {
    auto *c = corners(f);
    std::rotate(c, c + r.below(3), c + 3);
  }
}

inline mesh generate(const options &opt) {
  mesh m;
  grid_size(opt.target_facets, m.nu, m.nv);
  const int nu = m.nu, nv = m.nv;
  rng r{opt.seed};

  // damage sites: the middle quad of separate blocks, away from the seam column
  std::vector<unsigned char> site(static_cast<size_t>(nu) * nv, plain);
  if (opt.damage) {
    struct quad {
      int i, j;
    };
    std::vector<quad> blocks;
    for (int bi = 1; (bi + 2) * kBlock <= nu; bi++) {
      for (int bj = 0; (bj + 1) * kBlock <= nv; bj++)
        blocks.push_back({bi * kBlock + 1, bj * kBlock + 1});
    }
    for (size_t k = blocks.size(); k > 1; k--) std::swap(blocks[k - 1], blocks[r.below(k)]);
    long n = 2L * nu * nv;
    long wanted[3] = {std::max(1L, n / 20000), std::max(1L, n / 20000), std::max(3L, n / 100000)};
    size_t next = 0;
    for (int kind = 0; kind < 3; kind++) {
      for (long k = 0; k < wanted[kind] && next < blocks.size(); k++, next++) {
        site[static_cast<size_t>(blocks[next].i) * nv + blocks[next].j] =
            static_cast<unsigned char>(hole + kind);
      }
    }
  }

  double spacing =
      std::min(kTwoPi * (kMajorRadius - kMinorRadius) / nu, kTwoPi * kMinorRadius / nv);
  torus t{nu, nv, opt.damage ? static_cast<float>(spacing * 1e-3) : 0.0f, opt.seed};
  m.facets.reserve(static_cast<size_t>(2) * nu * nv + 64);
  build_quads(
      nu, nv, [&t](int i, int j, int) { return t.at(i, j); },
      [&site, nv](int i, int j) { return site[static_cast<size_t>(i) * nv + j]; },
      [&m](const point &a, const point &b, const point &c) {
        m.facets.push_back(make_facet(a, b, c));
      });
  for (unsigned char kind : site) {
    m.damage.holes += kind == hole;
    m.damage.reversed += kind == reversed;
    m.damage.degenerate += kind == degenerate;
  }
  if (opt.damage) m.damage.seam_edges = nv;

  if (opt.shuffle) shuffle_facets(m.facets, r, [](facet &f) { return f.corner; });
  return m;
}

inline std::string describe(const options &opt, const mesh &m) {
  std::string text = "torus " + std::to_string(m.nu) + "x" + std::to_string(m.nv) +
                     (opt.shuffle ? " shuffled" : " ordered") + (opt.damage ? " damaged" : "") +
                     " seed " + std::to_string(opt.seed);
  return text;
}

inline void put_float(unsigned char *out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int k = 0; k < 4; k++) out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

// binary STL: 80-byte header, little-endian count, 50-byte records
inline bool write_binary(std::FILE *fp, const std::string &label,
                         const std::vector<facet> &facets) {
  unsigned char head[84] = {};
  std::memcpy(head, label.data(), std::min<size_t>(label.size(), 80));
  uint32_t count = static_cast<uint32_t>(facets.size());
  for (int k = 0; k < 4; k++) head[80 + k] = static_cast<unsigned char>(count >> (8 * k));
  if (std::fwrite(head, 1, sizeof head, fp) != sizeof head) return false;
  constexpr size_t kChunk = 8192;
  std::vector<unsigned char> buffer(kChunk * 50);
  for (size_t start = 0; start < facets.size(); start += kChunk) {
    size_t records = std::min(kChunk, facets.size() - start);
    for (size_t k = 0; k < records; k++) {
      const facet &f = facets[start + k];
      unsigned char *out = buffer.data() + k * 50;
      const float values[12] = {f.normal.x,    f.normal.y,    f.normal.z,    f.corner[0].x,
                                f.corner[0].y, f.corner[0].z, f.corner[1].x, f.corner[1].y,
                                f.corner[1].z, f.corner[2].x, f.corner[2].y, f.corner[2].z};
      for (int v = 0; v < 12; v++) put_float(out + 4 * v, values[v]);
      out[48] = out[49] = 0;
    }
    if (std::fwrite(buffer.data(), 50, records, fp) != records) return false;
  }
  return true;
}

// one number as "% .8E" prints it: sign or blank, d.dddddddd, E, sign, two or more digits
inline char *put_scientific(char *out, float f) {
  if (!std::signbit(f)) *out++ = ' ';
  auto result =
      std::to_chars(out, out + 32, static_cast<double>(f), std::chars_format::scientific, 8);
  for (char *c = out; c != result.ptr; c++) {
    if (*c == 'e') *c = 'E';
  }
  return result.ptr;
}

inline char *put_text(char *out, const char *text) {
  size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

inline char *put_triple(char *out, const char *prefix, const point &p) {
  out = put_text(out, prefix);
  for (float f : {p.x, p.y, p.z}) {
    *out++ = ' ';
    out = put_scientific(out, f);
  }
  *out++ = '\n';
  return out;
}

// ASCII STL in the layout the library's writer uses
inline bool write_ascii(std::FILE *fp, const std::string &label, const std::vector<facet> &facets) {
  std::string head = "solid  " + label + "\n";
  if (std::fputs(head.c_str(), fp) == EOF) return false;
  constexpr size_t kChunk = 4096;
  constexpr size_t kFacetText = 512;  // generous bound for one facet
  std::vector<char> buffer(kChunk * kFacetText);
  for (size_t start = 0; start < facets.size(); start += kChunk) {
    size_t records = std::min(kChunk, facets.size() - start);
    char *out = buffer.data();
    for (size_t k = 0; k < records; k++) {
      const facet &f = facets[start + k];
      out = put_triple(out, "  facet normal", f.normal);
      out = put_text(out, "    outer loop\n");
      for (const point &p : f.corner) out = put_triple(out, "      vertex", p);
      out = put_text(out, "    endloop\n  endfacet\n");
    }
    size_t length = static_cast<size_t>(out - buffer.data());
    if (std::fwrite(buffer.data(), 1, length, fp) != length) return false;
  }
  std::string tail = "endsolid  " + label + "\n";
  return std::fputs(tail.c_str(), fp) != EOF;
}

}  // namespace meshgen

#endif
