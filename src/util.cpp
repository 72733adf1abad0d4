// Rotations, mirrors, scaling, translation, bounds, volume and neighbour verification.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bounds.h"
#include "error_mode.h"
#include "fan_walk.h"
#include "normals.h"
#include "stl.h"
#include "worker_pool.h"

using namespace tavrel;

namespace {

// rotates (x, y) about the origin from the first coordinate towards the second;
// every point passes through polar form, so even 0 degrees may move last bits
void rotate_point(float *x, float *y, float angle) {
  // squares and their sum in float, the root in double
  float squares = *x * *x + *y * *y;
  double r = std::sqrt(static_cast<double>(squares));
  double theta = std::atan2(static_cast<double>(*y), static_cast<double>(*x));
  double radian_angle = (static_cast<double>(angle) / 180.0) * 3.141592653589793;
  double turned = theta + radian_angle;
  double s = std::sin(turned);
  double c = std::cos(turned);
  *x = static_cast<float>(r * c);
  *y = static_cast<float>(r * s);
}

constexpr int64_t kFacetGrain = 1 << 14;       // facets a task takes at a time
constexpr int64_t kVolumePiecesPerThread = 8;  // pieces of a batch of volume terms, per thread
constexpr int64_t kMostVolumePieces = 64;      // and at most

// body(facet) for every facet, the pieces of facets shared among the threads
template <typename Body>
void for_each_facet(stl_file *stl, Body body) {
  for_each_piece(stl->stats.number_of_facets, kFacetGrain, [&](piece p, int64_t, int) {
    for (int64_t i = p.begin; i < p.end; i++) body(stl->facet_start[i]);
  });
}

// recomputes min and max from all corners, each replaced only by a value strictly beyond it;
// an empty mesh keeps its bounds
void recompute_bounds(stl_file *stl) {
  if (stl->stats.number_of_facets <= 0) return;
  stl_vertex &min = stl->stats.min;
  stl_vertex &max = stl->stats.max;
  min = max = stl->facet_start[0].vertex[0];
  widen_bounds_in_pieces(stl->facet_start, stl->stats.number_of_facets, min, max);
}

// neighbours sit at random places in a facet array far larger than the caches;
// fetching the ones a few facets ahead overlaps their misses with the checks
const int kVerifyPrefetchDistance = 16;

// a packed facet may straddle two cache lines: fetches its first and last corner byte. The
// fetching helpers are always inlined: the compiler takes a call that only fetches for one
// without effects and drops it.
[[gnu::always_inline]] inline void prefetch_corners(const stl_facet &facet) {
  const char *corners = reinterpret_cast<const char *>(facet.vertex);
  __builtin_prefetch(corners);
  __builtin_prefetch(corners + sizeof facet.vertex - 1);
}

[[gnu::always_inline]] inline void prefetch_neighbor_facets(const stl_file *stl, int facet_num) {
  for (int neighbor : stl->neighbors_start[facet_num].neighbor) {
    if (neighbor != -1) prefetch_corners(stl->facet_start[neighbor]);
  }
}

// the corners and records that checking the facet's entries toward higher facets reads
[[gnu::always_inline]] inline void prefetch_higher_neighbors(const stl_file *stl, int facet_num) {
  for (int neighbor : stl->neighbors_start[facet_num].neighbor) {
    if (neighbor <= facet_num) continue;
    prefetch_corners(stl->facet_start[neighbor]);
    __builtin_prefetch(&stl->neighbors_start[neighbor]);
  }
}

// whether edge j of facet joins the same corners as the edge of other that the entry value
// vnot names: run the other way, or the same way by a backwards neighbour
inline bool edges_match(const stl_facet &facet, int j, const stl_facet &other, int vnot) {
  stl_vertex edge_a[2] = {facet.vertex[j], facet.vertex[(j + 1) % 3]};
  stl_vertex edge_b[2];
  if (vnot > 2) {
    edge_b[0] = other.vertex[(vnot + 1) % 3];
    edge_b[1] = other.vertex[(vnot + 2) % 3];
  } else {
    edge_b[0] = other.vertex[(vnot + 2) % 3];
    edge_b[1] = other.vertex[(vnot + 1) % 3];
  }
  return std::memcmp(edge_a, edge_b, sizeof edge_a) == 0;
}

// what the checks of one piece of facets found
struct pair_counts {
  int64_t toward_lower = 0;  // entries naming a lower facet
  int64_t answered = 0;      // entries toward a higher facet whose answer was checked
  int backwards = 0;
  bool sound = true;  // every entry in range and each checked pair matched
};

// the checks of verify_answered_pairs on the facets of one piece
pair_counts check_answered_pairs(const stl_file *stl, piece p) {
  const int facet_count = stl->stats.number_of_facets;
  pair_counts c;
  for (int64_t f = p.begin; f < p.end; f++) {
    const int i = static_cast<int>(f);
    if (i + kVerifyPrefetchDistance < facet_count)
      prefetch_higher_neighbors(stl, i + kVerifyPrefetchDistance);
    const stl_neighbors &record = stl->neighbors_start[i];
    for (int j = 0; j < 3; j++) {
      int n = record.neighbor[j];
      if (n == -1) continue;
      int v = record.which_vertex_not[j];
      c.sound = n != i && entry_in_range(facet_count, n, v);
      if (!c.sound) return c;
      c.backwards += v > 2;
      if (n < i) {
        c.toward_lower++;
        continue;
      }
      c.sound = answers_alike(stl->neighbors_start[n], i, j, v) &&
                edges_match(stl->facet_start[i], j, stl->facet_start[n], v);
      if (!c.sound) return c;
      c.answered++;
    }
  }
  return c;
}

// Verification with each pair of entries compared once. Where every entry names another
// facet of the mesh and is answered by the entry it names (which names the facet back with
// the same backwards flag and the facet's far corner of the edge), the two entries of a pair
// compare the same corners, so the entry toward the higher facet compares for both. That
// entry also checks its answer; no two entries have the same answer, so when as many answers
// are checked as there are entries toward lower facets, every entry is answered. False, with
// nothing printed and nothing counted, where that does not hold or a pair does not match. The
// pieces of facets are checked on the threads; whole numbers add up the same in any order.
bool verify_answered_pairs(stl_file *stl) {
  const int64_t facet_count = stl->stats.number_of_facets;
  std::vector<pair_counts> pieces(static_cast<size_t>(piece_count(facet_count, kFacetGrain)));
  for_each_piece(facet_count, kFacetGrain,
                 [&](piece p, int64_t k, int) { pieces[k] = check_answered_pairs(stl, p); });
  pair_counts all;
  for (const pair_counts &c : pieces) {
    if (!c.sound) return false;
    all.toward_lower += c.toward_lower;
    all.answered += c.answered;
    all.backwards += c.backwards;
  }
  if (all.answered != all.toward_lower) return false;
  stl->stats.backwards_edges = all.backwards;
  return true;
}

// an entry whose edge does not match the edge it names
struct mismatch {
  int facet, edge, vnot, neighbor;
};

// what checking every entry of one piece of facets from its own side found
struct entry_checks {
  int backwards = 0;
  std::vector<mismatch> mismatches;  // in facet and edge order
};

entry_checks check_every_entry(const stl_file *stl, piece p) {
  entry_checks found;
  for (int64_t f = p.begin; f < p.end; f++) {
    const int i = static_cast<int>(f);
    if (i + kVerifyPrefetchDistance < stl->stats.number_of_facets)
      prefetch_neighbor_facets(stl, i + kVerifyPrefetchDistance);
    const stl_facet &facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      int neighbor = stl->neighbors_start[i].neighbor[j];
      int vnot = stl->neighbors_start[i].which_vertex_not[j];
      if (neighbor == -1) continue;
      // a backwards neighbour runs the edge the same way
      if (vnot > 2) found.backwards += 1;
      if (!edges_match(facet, j, stl->facet_start[neighbor], vnot)) {
        found.mismatches.push_back({i, j, vnot, neighbor});
      }
    }
  }
  return found;
}

void calculate_normals(stl_file *stl) {
  for_each_facet(stl, [](stl_facet &facet) { store_unit_normal(&facet); });
}

// member pointers name the coordinate pair a rotation turns
using coordinate = float stl_vertex::*;

void rotate_all(stl_file *stl, float angle, coordinate first, coordinate second) {
  for_each_facet(stl, [=](stl_facet &facet) {
    for (stl_vertex &v : facet.vertex) rotate_point(&(v.*first), &(v.*second), angle);
  });
  recompute_bounds(stl);
  calculate_normals(stl);
}

// corners 1 and 2 of every facet swapped: a mirror image keeps its outer side only wound the
// other way round
void swap_winding(stl_file *stl) {
  for_each_facet(stl, [](stl_facet &facet) { std::swap(facet.vertex[1], facet.vertex[2]); });
}

void mirror_all(stl_file *stl, coordinate axis, float stl_normal::*normal_axis) {
  for_each_facet(stl, [=](stl_facet &facet) {
    for (stl_vertex &v : facet.vertex) v.*axis = -(v.*axis);
    facet.normal.*normal_axis = -(facet.normal.*normal_axis);
  });
  swap_winding(stl);
  float temp_size = stl->stats.min.*axis;
  stl->stats.min.*axis = -(stl->stats.max.*axis);
  stl->stats.max.*axis = -temp_size;
}

// a.y*b.z - a.z*b.y and so on, all in float
stl_vertex cross_product(const stl_vertex &a, const stl_vertex &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// the facet's area from its corners' cross products, projected on its unit normal n
float get_area(const stl_facet *facet, const float n[3]) {
  stl_vertex cross[3];
  for (int i = 0; i < 3; i++)
    cross[i] = cross_product(facet->vertex[i], facet->vertex[(i + 1) % 3]);
  stl_vertex sum = {(cross[0].x + cross[1].x) + cross[2].x, (cross[0].y + cross[1].y) + cross[2].y,
                    (cross[0].z + cross[1].z) + cross[2].z};
  return 0.5f * ((n[0] * sum.x + n[1] * sum.y) + n[2] * sum.z);
}

// signed volume of the pyramid with apex p0 over a facet, times 3, sign from its stored normal;
// n is the facet's computed unit normal
float pyramid_term(const stl_facet *facet, const float n[3], const stl_vertex &p0) {
  stl_vertex p = {facet->vertex[0].x - p0.x, facet->vertex[0].y - p0.y, facet->vertex[0].z - p0.z};
  const stl_normal &stored = facet->normal;
  float height = (stored.x * p.x + stored.y * p.y) + stored.z * p.z;
  return get_area(facet, n) * height;
}

#if defined(__SSE2__)
vertex_lanes cross_product_lanes(const vertex_lanes &a, const vertex_lanes &b) {
  return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
          _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
          _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}

// (a.x * b.x + a.y * b.y) + a.z * b.z in float
__m128 dot_lanes(const vertex_lanes &a, const vertex_lanes &b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

// pyramid_term of facets[0] to facets[3], each lane as the single-facet code computes it
void pyramid_terms4(const stl_facet *facets, const stl_vertex &p0, float terms[4]) {
  const vertex_lanes v[3] = {corner_lanes(facets, 0), corner_lanes(facets, 1),
                             corner_lanes(facets, 2)};
  const vertex_lanes n = unit_normal_lanes(v);
  const vertex_lanes cross[3] = {cross_product_lanes(v[0], v[1]), cross_product_lanes(v[1], v[2]),
                                 cross_product_lanes(v[2], v[0])};
  const vertex_lanes sum = {_mm_add_ps(_mm_add_ps(cross[0].x, cross[1].x), cross[2].x),
                            _mm_add_ps(_mm_add_ps(cross[0].y, cross[1].y), cross[2].y),
                            _mm_add_ps(_mm_add_ps(cross[0].z, cross[1].z), cross[2].z)};
  const __m128 area = _mm_mul_ps(_mm_set1_ps(0.5f), dot_lanes(n, sum));
  const vertex_lanes p = {_mm_sub_ps(v[0].x, _mm_set1_ps(p0.x)),
                          _mm_sub_ps(v[0].y, _mm_set1_ps(p0.y)),
                          _mm_sub_ps(v[0].z, _mm_set1_ps(p0.z))};
  const stl_normal &a = facets[0].normal, &b = facets[1].normal;
  const stl_normal &c = facets[2].normal, &d = facets[3].normal;
  const vertex_lanes stored = {_mm_set_ps(d.x, c.x, b.x, a.x), _mm_set_ps(d.y, c.y, b.y, a.y),
                               _mm_set_ps(d.z, c.z, b.z, a.z)};
  _mm_storeu_ps(terms, _mm_mul_ps(area, dot_lanes(stored, p)));
}
#endif

// the pyramid terms of count (at most kNormalBlock) facets, each divided by 3 in double
void pyramid_thirds(stl_facet *facets, int count, const stl_vertex &p0, double *thirds) {
  float terms[kNormalBlock];
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= count; k += 4) pyramid_terms4(facets + k, p0, terms + k);
#endif
  for (; k < count; k++) {
    float normal[3];
    unit_normal(normal, facets + k);
    terms[k] = pyramid_term(facets + k, normal, p0);
  }
  k = 0;
#if defined(__SSE2__)
  for (; k + 2 <= count; k += 2) {
    const __m128d pair =
        _mm_set_pd(static_cast<double>(terms[k + 1]), static_cast<double>(terms[k]));
    _mm_storeu_pd(thirds + k, _mm_div_pd(pair, _mm_set1_pd(3.0)));
  }
#endif
  for (; k < count; k++) thirds[k] = static_cast<double>(terms[k]) / 3.0;
}

// The volume on several threads: the terms of a batch of pieces of facets are computed while
// the calling thread adds up those of the batch before, in facet order, whose float roundings
// decide the result.
float get_volume_in_pieces(stl_file *stl) {
  const int64_t facet_count = stl->stats.number_of_facets;
  const stl_vertex p0 = stl->facet_start[0].vertex[0];
  const int threads = thread_count();
  const int64_t pieces = piece_count(facet_count, kFacetGrain);
  // several pieces a thread, so that a batch outlasts waking the workers for it
  const int64_t batch = std::min<int64_t>(kVolumePiecesPerThread * threads, kMostVolumePieces);
  const int64_t batches = (pieces + batch - 1) / batch;
  // two sets of terms: one added up while the other is filled
  std::vector<std::vector<double>> thirds(static_cast<size_t>(2 * batch),
                                          std::vector<double>(static_cast<size_t>(kFacetGrain)));
  float volume = 0.0f;
  for (int64_t b = 0; b <= batches; b++) {
    std::vector<double> *filling = thirds.data() + (b % 2) * batch;
    const std::vector<double> *adding = thirds.data() + ((b + 1) % 2) * batch;
    const int64_t computed = b < batches ? std::min(batch, pieces - b * batch) : 0;
    const int64_t adder = b > 0 ? 1 : 0;
    run_tasks_first_here(adder + computed, threads, [&](int64_t task, int) {
      if (task < adder) {
        for (int64_t k = (b - 1) * batch; k < std::min(b * batch, pieces); k++) {
          const piece p = piece_of(facet_count, kFacetGrain, k);
          const double *terms = adding[k - (b - 1) * batch].data();
          for (int64_t i = 0; i < p.end - p.begin; i++) {
            volume = static_cast<float>(static_cast<double>(volume) + terms[i]);
          }
        }
        return;
      }
      const piece p = piece_of(facet_count, kFacetGrain, b * batch + task - adder);
      double *terms = filling[task - adder].data();
      for (int64_t start = p.begin; start < p.end; start += kNormalBlock) {
        const int count = static_cast<int>(std::min<int64_t>(kNormalBlock, p.end - start));
        pyramid_thirds(stl->facet_start + start, count, p0, terms + (start - p.begin));
      }
    });
  }
  return volume;
}

// signed pyramid volumes with apex at corner 0 of facet 0, signs from the stored normals
float get_volume(stl_file *stl) {
  float volume = 0.0f;
  const int facet_count = stl->stats.number_of_facets;
  if (facet_count <= 0) return volume;
  if (thread_count() > 1 && facet_count > kFacetGrain) return get_volume_in_pieces(stl);
  const stl_vertex p0 = stl->facet_start[0].vertex[0];
  // the terms of a block first, then their sum, one chain, in facet order
  double thirds[kNormalBlock];
  for (int start = 0; start < facet_count; start += kNormalBlock) {
    int count = std::min(kNormalBlock, facet_count - start);
    pyramid_thirds(stl->facet_start + start, count, p0, thirds);
    // float terms, double accumulation steps, rounded back every step
    for (int k = 0; k < count; k++)
      volume = static_cast<float>(static_cast<double>(volume) + thirds[k]);
  }
  return volume;
}

}  // namespace

void stl_rotate_x(stl_file *stl, float angle) {
  guarded(stl, "stl_rotate_x", [&] { rotate_all(stl, angle, &stl_vertex::y, &stl_vertex::z); });
}

void stl_rotate_y(stl_file *stl, float angle) {
  guarded(stl, "stl_rotate_y", [&] { rotate_all(stl, angle, &stl_vertex::z, &stl_vertex::x); });
}

void stl_rotate_z(stl_file *stl, float angle) {
  guarded(stl, "stl_rotate_z", [&] { rotate_all(stl, angle, &stl_vertex::x, &stl_vertex::y); });
}

void stl_mirror_xy(stl_file *stl) {
  guarded(stl, "stl_mirror_xy", [&] { mirror_all(stl, &stl_vertex::z, &stl_normal::z); });
}

void stl_mirror_yz(stl_file *stl) {
  guarded(stl, "stl_mirror_yz", [&] { mirror_all(stl, &stl_vertex::x, &stl_normal::x); });
}

void stl_mirror_xz(stl_file *stl) {
  guarded(stl, "stl_mirror_xz", [&] { mirror_all(stl, &stl_vertex::y, &stl_normal::y); });
}

void stl_scale(stl_file *stl, float factor) {
  guarded(stl, "stl_scale", [&] {
    stl->stats.min.x *= factor;
    stl->stats.min.y *= factor;
    stl->stats.min.z *= factor;
    stl->stats.max.x *= factor;
    stl->stats.max.y *= factor;
    stl->stats.max.z *= factor;
    for_each_facet(stl, [factor](stl_facet &facet) {
      for (stl_vertex &v : facet.vertex) {
        v.x *= factor;
        v.y *= factor;
        v.z *= factor;
      }
    });
    // a negative factor is a mirror in all three planes: the outer side stays outside with the
    // winding and the normals turned, and the bounds swap
    if (factor < 0) {
      swap_winding(stl);
      for_each_facet(stl, [](stl_facet &facet) {
        stl_normal &n = facet.normal;
        n = {-n.x, -n.y, -n.z};
      });
      std::swap(stl->stats.min, stl->stats.max);
    }
  });
}

void stl_translate(stl_file *stl, float x, float y, float z) {
  guarded(stl, "stl_translate", [&] {
    stl_stats &stats = stl->stats;
    stl_vertex d = {stats.min.x - x, stats.min.y - y, stats.min.z - z};
    for_each_facet(stl, [d](stl_facet &facet) {
      for (stl_vertex &v : facet.vertex) {
        v.x -= d.x;
        v.y -= d.y;
        v.z -= d.z;
      }
    });
    stats.max.x -= d.x;
    stats.max.y -= d.y;
    stats.max.z -= d.z;
    stats.min = {x, y, z};
  });
}

void stl_calculate_volume(stl_file *stl) {
  guarded(stl, "stl_calculate_volume", [&] {
    stl->stats.volume = get_volume(stl);
    if (stl->stats.volume < 0.0f) {
      stl_reverse_all_facets(stl);
      stl->stats.volume = -stl->stats.volume;
    }
  });
}

void stl_verify_neighbors(stl_file *stl) {
  guarded(stl, "stl_verify_neighbors", [&] {
    if (verify_answered_pairs(stl)) return;
    // the entries are checked on the threads; the mismatches are printed in facet order
    const int64_t facet_count = stl->stats.number_of_facets;
    std::vector<entry_checks> pieces(static_cast<size_t>(piece_count(facet_count, kFacetGrain)));
    for_each_piece(facet_count, kFacetGrain,
                   [&](piece p, int64_t k, int) { pieces[k] = check_every_entry(stl, p); });
    stl->stats.backwards_edges = 0;
    for (const entry_checks &found : pieces) {
      stl->stats.backwards_edges += found.backwards;
      for (const mismatch &m : found.mismatches) {
        std::printf("edge %d of facet %d doesn't match edge %d of facet %d\n", m.edge, m.facet,
                    m.vnot + 1, m.neighbor);
        stl_write_facet(stl, "first facet", m.facet);
        stl_write_facet(stl, "second facet", m.neighbor);
      }
    }
  });
}
