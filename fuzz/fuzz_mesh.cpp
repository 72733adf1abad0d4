// Fuzz target: big generated meshes, described by a short input, through the program's whole pipeline under the pipeline harness's checks.
//
// Input: the 24 option bytes of the pipeline harness, then 9 bytes that describe a mesh, then
// literal facets. Of the options' misc byte, bit 1 writes the mesh file as binary STL, else as
// ASCII (binary all the same above kTextCheckFacets facets); bit 0 puts the literal facets in a
// second file merged into the first (binary by bit 2) instead of at the end of the mesh; bit 3
// is not used. The mesh bytes:
//   form     bits 0-1 torus, tube, sphere, sheet; bits 2-3 order: as built, shuffled, corners
//            rotated, shuffled in windows; bit 4 squeezes the coordinates onto consecutive floats
//   size     kFewestFacets to kMostFacets facets on a geometric scale
//   aspect   rows of quads against columns, a signed power of two in 32nds
//   damage   the kinds of damage_bit
//   density  the share of 4 x 4 blocks of quads holding a damage site, in 256ths
//   jitter   bits 0-1 which corners (reach), bits 2-4 how far (kJitterScales), bits 5-7 the
//            power of two coordinates are rounded to
//   seed     3 bytes
// Each literal facet is a tag byte, then with bit 0 set nine raw floats, else three grid
// points of two bytes each, every one followed by a signed byte: a third of it is the units in
// the last place the point moves by, on the axis its remainder by 3 names. Meshes whose facets
// the exact check mostly leaves apart, and squeezed ones, are held to kMostLooseFacets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "mesh_gen.h"
#include "pipeline_checks.h"

namespace {

using meshgen::facet;
using meshgen::point;
using meshgen::rng;

constexpr long kFewestFacets = 18;
constexpr long kMostFacets = 300000;
// quads along either direction of the grid: bounds the fans about the sphere's poles and the
// lengths of the tube's open ends, which the nearby check and hole filling walk once per match
constexpr int kMostAround = 1024;
constexpr size_t kMostLiteralFacets = 64;
// damage sites on one mesh: hole filling grows the facet array a few hundred facets at a time,
// and the sanitizer's realloc copies the whole array each time
constexpr size_t kMostDamageSites = 512;
// Meshes whose facets are mostly not joined by the exact check: those whose jitter reaches every
// ring or every corner, which leaves one to three open edges a facet, and every mesh of a job
// without the exact check. The fixed table's chains grow with the open edges, and the facet
// array that hole filling grows and the vertex array of the shared vertices grow a fixed step
// at a time, which the sanitizer's realloc copies whole each time. Squeezed meshes too: the
// division hash puts their edges on a few hundred chains.
constexpr long kMostLooseFacets = 20000;
// the text writers take no other path on bigger meshes than on these, only longer
constexpr int kTextCheckFacets = 20000;
constexpr int kWindowFacets = 4096;  // the span of a windowed shuffle
constexpr double kSphereRadius = 2.0;
constexpr float kSheetStep = 0.125f;  // exact in binary, so the sheet's coordinates are exact
// squeezed coordinates stay within [1, 2), where units in the last place are all 2^-23
constexpr double kSqueezeSteps = (1 << 22) - 1;

enum class form { torus, tube, sphere, sheet };
enum class order { built, shuffled, rotated, windows };
// which corners the jitter moves: none, one row of points as the ring of quads below it sees
// them, every row so, or every corner of every facet on its own
enum class reach { none, seam, rings, corners };

enum damage_bit : unsigned {
  kHoles = 1,        // a quad left out
  kWideHoles = 2,    // nine quads left out
  kReversed = 4,     // a facet with its corners in reverse order
  kDegenerate = 8,   // a facet with two equal corners beside a quad
  kFins = 16,        // one to three more facets on a quad's edge: non-manifold fans
  kDuplicated = 32,  // a quad's facets again, the same, at the end
  kMirrored = 64,    // a quad's facets again, reversed, at the end
  kCollapsed = 128,  // a grid point moved onto its neighbour: two facets lose an edge
};

// jitter distances: shares of the grid spacing, absolute distances, units in the last place
struct jitter_scale {
  double of_spacing, absolute, ulps;
};
const jitter_scale kJitterScales[8] = {{1e-3, 0, 0}, {1e-6, 0, 0}, {0.1, 0, 0}, {2, 0, 0},
                                       {0, 1e-7, 0}, {0, 1e-5, 0}, {0, 0, 1},   {0, 0, 16}};

struct mesh_request {
  form shape = form::torus;
  order facet_order = order::built;
  long facets = kFewestFacets;
  int aspect = 0;
  unsigned damage = 0;
  unsigned density = 0;
  reach jitter_reach = reach::none;
  jitter_scale jitter = kJitterScales[0];
  int quantum = 0;  // 0: coordinates as computed; else rounded to a power of two near the spacing
  bool squeezed = false;  // coordinates moved to within a few thousand units in the last place
  uint64_t seed = 0;
};

mesh_request decode_request(fuzz::input_reader &in, const tavrel::job &j) {
  mesh_request r;
  uint8_t shape = in.byte();
  r.shape = static_cast<form>(shape & 3);
  r.facet_order = static_cast<order>(shape >> 2 & 3);
  r.squeezed = (shape & 0x10) != 0;
  double share = in.byte() / 255.0;
  r.facets = std::lround(kFewestFacets * std::pow(double{kMostFacets} / kFewestFacets, share));
  r.aspect = static_cast<int8_t>(in.byte());
  r.damage = in.byte();
  r.density = in.byte();
  uint8_t jitter = in.byte();
  r.jitter_reach = static_cast<reach>(jitter & 3);
  r.jitter = kJitterScales[jitter >> 2 & 7];
  r.quantum = jitter >> 5;
  for (int k = 0; k < 3; k++) r.seed |= uint64_t{in.byte()} << (8 * k);
  if (r.jitter_reach == reach::rings || r.jitter_reach == reach::corners || r.squeezed ||
      !tavrel::connects_facets(j)) {
    r.facets = std::min(r.facets, kMostLooseFacets);
  }
  return r;
}

// The points of a grid of nu x nv quads on one of the forms, (i, j) for i in [0, nu] and j in
// [0, nv], and which of them are one point.
struct grid {
  form shape;
  int nu, nv;

  // rows of quads: the tube leaves out the last, which leaves its two ends open
  int rows() const { return shape == form::tube ? nv - 1 : nv; }

  point at(int i, int j) const {
    switch (shape) {
      case form::sphere: return sphere_point(i, j);
      case form::sheet: return {kSheetStep * i, kSheetStep * j, 0.0f};
      default: return meshgen::torus{nu, nv, 0.0f, 0}.grid(i, j);
    }
  }

  // a number for each distinct point: columns wrap but on the sheet, rows only on the torus
  uint64_t key(int i, int j) const {
    if (shape != form::sheet) i %= nu;
    if (shape == form::torus) j %= nv;
    return static_cast<uint64_t>(i) * static_cast<uint64_t>(nv + 1) + static_cast<uint64_t>(j);
  }

  // rows run from the south pole to the north one, so the quads face outwards
  point sphere_point(int i, int j) const {
    if (j == 0 || j == nv) {
      return {0.0f, 0.0f, static_cast<float>(j == 0 ? -kSphereRadius : kSphereRadius)};
    }
    double theta = meshgen::kTwoPi / 2 * (nv - j) / nv;
    double phi = meshgen::kStartU + meshgen::kTwoPi * (i % nu) / nu;
    double ring = kSphereRadius * std::sin(theta);
    return {static_cast<float>(ring * std::cos(phi)), static_cast<float>(ring * std::sin(phi)),
            static_cast<float>(kSphereRadius * std::cos(theta))};
  }

  // the shortest of a few edges near the start, where the sphere's are shortest
  double spacing() const {
    auto length = [](const point &a, const point &b) {
      double dx = double{a.x} - b.x, dy = double{a.y} - b.y, dz = double{a.z} - b.z;
      return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    return std::min(length(at(0, 1), at(1, 1)), length(at(0, 1), at(0, 2)));
  }
};

// columns and rows of quads for about the requested facets, both in [3, kMostAround]
grid make_grid(const mesh_request &r) {
  double quads = std::max(9.0, static_cast<double>(r.facets) / 2.0);
  // aspect 0 gives the benchmarks' torus: four columns to a row
  double rows_per_column = std::exp2(r.aspect / 32.0 - 2.0);
  int nv =
      std::clamp(static_cast<int>(std::lround(std::sqrt(quads * rows_per_column))), 3, kMostAround);
  int nu = std::clamp(static_cast<int>(std::lround(quads / nv)), 3, kMostAround);
  return {r.shape, nu, nv};
}

struct quad {
  int i, j;
};

// Where the damage stands: a kind for each quad as the benchmarks' builder takes it, the quads
// built again at the end, and the grid points moved onto their neighbours.
struct damage_sites {
  std::vector<unsigned char> kind;  // meshgen::site_kind of quad (i, j) at i * rows + j
  std::vector<quad> duplicated, mirrored;
  std::vector<bool> collapsed;  // point (i, j) at i * (nv + 1) + j takes the place of (i - 1, j)
};

// The site of one damage kind, drawn from those asked, at quad (i, j).
void mark_site(const grid &g, unsigned kind, int i, int j, damage_sites &d) {
  const int rows = g.rows();
  auto mark = [&](int qi, int qj, meshgen::site_kind k) {
    d.kind[static_cast<size_t>(qi) * rows + qj] = k;
  };
  switch (kind) {
    case kHoles: mark(i, j, meshgen::hole); break;
    case kWideHoles:
      for (int di = -1; di <= 1; di++) {
        for (int dj = -1; dj <= 1; dj++) mark(i + di, j + dj, meshgen::hole);
      }
      break;
    case kReversed: mark(i, j, meshgen::reversed); break;
    case kDegenerate: mark(i, j, meshgen::degenerate); break;
    case kFins: mark(i, j, meshgen::fin); break;
    case kDuplicated: d.duplicated.push_back({i, j}); break;
    case kMirrored: d.mirrored.push_back({i, j}); break;
    default: d.collapsed[static_cast<size_t>(i + 1) * (g.nv + 1) + j] = true; break;
  }
}

// Sites in the middle quad of the density's share of the 4 x 4 blocks of quads, at most
// kMostDamageSites of them, in blocks drawn at random.
damage_sites place_damage(const mesh_request &r, const grid &g, rng &random) {
  const int rows = g.rows();
  damage_sites d;
  d.kind.assign(static_cast<size_t>(g.nu) * rows, meshgen::plain);
  d.collapsed.assign(static_cast<size_t>(g.nu + 1) * (g.nv + 1), false);
  unsigned kinds[8];
  int count = 0;
  for (unsigned bit = 1; bit <= kCollapsed; bit <<= 1) {
    if (r.damage & bit) kinds[count++] = bit;
  }
  if (count == 0) return d;
  // blocks keep off the last row of quads, next to the sphere's pole and the torus's wrap
  std::vector<quad> blocks;
  for (int bi = 0; (bi + 1) * meshgen::kBlock <= g.nu; bi++) {
    for (int bj = 0; (bj + 1) * meshgen::kBlock < rows; bj++) {
      blocks.push_back({bi * meshgen::kBlock + 1, bj * meshgen::kBlock + 1});
    }
  }
  size_t sites = std::min(kMostDamageSites, (blocks.size() * (r.density + 1) + 255) / 256);
  for (size_t k = 0; k < sites; k++) {
    std::swap(blocks[k], blocks[k + random.below(blocks.size() - k)]);
    unsigned kind = kinds[random.below(static_cast<uint64_t>(count))];
    mark_site(g, kind, blocks[k].i, blocks[k].j, d);
  }
  return d;
}

// x moved by steps units in its last place
float nudged(float x, long steps) {
  if (!std::isfinite(x)) return x;
  for (long k = 0; k < std::labs(steps); k++) {
    x = std::nextafter(x, steps > 0 ? HUGE_VALF : -HUGE_VALF);
  }
  return x;
}

// the power of two near the grid spacing that a request rounds coordinates to, or 0
double quantum_of(const mesh_request &r, const grid &g) {
  if (r.quantum == 0) return 0.0;
  return std::exp2(std::floor(std::log2(g.spacing())) + r.quantum - 6);
}

// The mesh of a request: the grid's quads with their damage, jittered and rounded as asked.
class mesh_builder {
 public:
  mesh_builder(const mesh_request &r, const grid &g)
      : request_(r),
        grid_(g),
        random_{r.seed ^ 0xD1B54A32D192ED03ull},
        sites_(place_damage(r, g, random_)),
        distance_(r.jitter.of_spacing * g.spacing() + r.jitter.absolute),
        quantum_(quantum_of(r, g)),
        spacing_(g.spacing()) {}

  std::vector<facet> build() {
    const int rows = grid_.rows();
    meshgen::build_quads(
        grid_.nu, rows, [this](int i, int j, int ring) { return corner(i, j, ring); },
        [this, rows](int i, int j) { return sites_.kind[static_cast<size_t>(i) * rows + j]; },
        [this](const point &a, const point &b, const point &c) { add(a, b, c); });
    for (const quad &q : sites_.duplicated) add_quad(q, false);
    for (const quad &q : sites_.mirrored) add_quad(q, true);
    order_facets();
    return std::move(facets_);
  }

 private:
  // grid point (i, j) as quad ring `ring` sees it
  point corner(int i, int j, int ring) const {
    int from = sites_.collapsed[static_cast<size_t>(i) * (grid_.nv + 1) + j] ? i - 1 : i;
    point p = grid_.at(from, j);
    bool moved = ring == j - 1 && (request_.jitter_reach == reach::rings ||
                                   (request_.jitter_reach == reach::seam && j == grid_.nv / 2));
    return moved ? jittered(p, grid_.key(from, j)) : p;
  }

  point jittered(point p, uint64_t key) const {
    rng r{request_.seed ^ (0xA5A5A5A5ull + key * 0x100000001B3ull)};
    float *xyz[3] = {&p.x, &p.y, &p.z};
    for (float *c : xyz) {
      double offset = r.symmetric();
      if (request_.jitter.ulps > 0) {
        *c = nudged(*c, std::lround(offset * request_.jitter.ulps));
      } else {
        *c = static_cast<float>(*c + distance_ * offset);
      }
    }
    return p;
  }

  float rounded(float c) const {
    if (quantum_ != 0.0) c = static_cast<float>(std::nearbyint(c / quantum_) * quantum_);
    return request_.squeezed ? squeezed(c) : c;
  }

  // 1.5 and as many units in the last place as quarters of the spacing in c: the mesh scaled
  // down onto consecutive floats, whose keys the division hash puts on few chains
  float squeezed(float c) const {
    double steps = std::clamp(std::nearbyint(4.0 * c / spacing_), -kSqueezeSteps, kSqueezeSteps);
    uint32_t bits;
    const float middle = 1.5f;
    std::memcpy(&bits, &middle, sizeof bits);
    bits += static_cast<uint32_t>(static_cast<int32_t>(steps));
    float moved;
    std::memcpy(&moved, &bits, sizeof moved);
    return std::isfinite(c) ? moved : c;
  }

  bool at_pole(const point &p) const {
    return grid_.shape == form::sphere && p.x == 0.0f && p.y == 0.0f &&
           std::fabs(p.z) == static_cast<float>(kSphereRadius);
  }

  void add(point a, point b, point c) {
    // the sphere's quads at the poles have two corners there: only their other facet is kept
    if ((std::memcmp(&a, &b, sizeof a) == 0 && at_pole(a)) ||
        (std::memcmp(&b, &c, sizeof b) == 0 && at_pole(b)) ||
        (std::memcmp(&c, &a, sizeof c) == 0 && at_pole(c))) {
      return;
    }
    point *corners[3] = {&a, &b, &c};
    for (point *p : corners) {
      if (request_.jitter_reach == reach::corners) *p = jittered(*p, ~corner_count_++);
      *p = {rounded(p->x), rounded(p->y), rounded(p->z)};
    }
    facets_.push_back(meshgen::make_facet(a, b, c));
  }

  void add_quad(const quad &q, bool reversed) {
    point p00 = corner(q.i, q.j, q.j), p10 = corner(q.i + 1, q.j, q.j);
    point p11 = corner(q.i + 1, q.j + 1, q.j), p01 = corner(q.i, q.j + 1, q.j);
    if (reversed) {
      add(p00, p11, p10);
      add(p00, p01, p11);
    } else {
      add(p00, p10, p11);
      add(p00, p11, p01);
    }
  }

  void order_facets() {
    auto corners = [](facet &f) { return f.corner; };
    switch (request_.facet_order) {
      case order::built: break;
      case order::shuffled: meshgen::shuffle_facets(facets_, random_, corners); break;
      case order::rotated:
        for (facet &f : facets_) std::rotate(f.corner, f.corner + random_.below(3), f.corner + 3);
        break;
      case order::windows:
        for (size_t start = 0; start < facets_.size(); start += kWindowFacets) {
          size_t end = std::min(facets_.size(), start + kWindowFacets);
          std::vector<facet> window(facets_.begin() + start, facets_.begin() + end);
          meshgen::shuffle_facets(window, random_, corners);
          std::copy(window.begin(), window.end(), facets_.begin() + start);
        }
        break;
    }
  }

  const mesh_request &request_;
  const grid &grid_;
  rng random_;
  const damage_sites sites_;
  const double distance_;  // of the jitter, when not in units in the last place
  const double quantum_;
  const double spacing_;
  uint64_t corner_count_ = 0;
  std::vector<facet> facets_;
};

// the literal facets at the end of the input, each a tag byte and its corners
std::vector<facet> literal_facets(fuzz::input_reader &in, const grid &g) {
  std::vector<facet> facets;
  while (in.rest().size > 0 && facets.size() < kMostLiteralFacets) {
    uint8_t tag = in.byte();
    point p[3];
    for (point &c : p) {
      if (tag & 1) {
        c = {in.f32(), in.f32(), in.f32()};
        continue;
      }
      unsigned index = in.u16();
      unsigned columns = static_cast<unsigned>(g.nu + 1), rows = static_cast<unsigned>(g.nv + 1);
      c = g.at(static_cast<int>(index % columns), static_cast<int>(index / columns % rows));
      uint8_t nudge = in.byte();
      float *axis[3] = {&c.x, &c.y, &c.z};
      *axis[nudge % 3] = nudged(*axis[nudge % 3], static_cast<int8_t>(nudge) / 3);
    }
    facets.push_back(meshgen::make_facet(p[0], p[1], p[2]));
  }
  return facets;
}

void write_mesh(const std::string &path, const std::vector<facet> &facets, bool binary) {
  std::FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) fuzz::fail("cannot write %s", path.c_str());
  const char *label = "tavrel fuzz mesh";
  bool written =
      binary ? meshgen::write_binary(fp, label, facets) : meshgen::write_ascii(fp, label, facets);
  if (std::fclose(fp) != 0 || !written) fuzz::fail("cannot write %s", path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::silence_stdout();
  fuzz::input_reader in(data, size);
  tavrel::job j;
  fuzz::choices c = fuzz::decode_options(in, j);
  mesh_request request = decode_request(in, j);
  grid g = make_grid(request);
  mesh_builder builder(request, g);
  std::vector<facet> facets = builder.build();
  std::vector<facet> literal = literal_facets(in, g);

  std::string first = fuzz::scratch_path("first.stl");
  std::string second = fuzz::scratch_path("second.stl");
  if (j.merge_flag) {
    write_mesh(second, literal, c.second_binary);
  } else {
    facets.insert(facets.end(), literal.begin(), literal.end());
  }
  // the reader takes no other path on bigger text files, only longer
  write_mesh(first, facets, c.first_binary || facets.size() > size_t{kTextCheckFacets});
  j.input_file = first.c_str();
  j.merge_name = second.c_str();

  // one thread: several threads sharing the coverage counters would slow the big meshes many
  // times over; the exact check's other route runs on more (pipeline_checks.cpp)
  stl_set_threads(1);
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  auto run = [&] { fuzz::run_pipeline(&stl, j, c.pairing, kTextCheckFacets); };
  if (fuzz::guarded(&stl, run)) stl_close(&stl);
  return 0;
}
