// Facet normals, normal checks, facet reversal, and the choice of orientation walk.
#include <algorithm>
#include <cmath>
#include <vector>

#include "error_mode.h"
#include "normals.h"
#include "orientation.h"
#include "stl.h"
#include "worker_pool.h"

using namespace tavrel;

namespace {

// the float nearest 1e-12; shorter vectors have no direction
const float kMinNormalLength = 1e-12f;

// largest per-component difference that still counts as equal
const double kNormalTolerance = 0.001;

// facets whose normals a task checks, a whole number of blocks
constexpr int64_t kNormalGrain = 256 * kNormalBlock;

void reverse_vector(float v[3]) {
  v[0] = -v[0];
  v[1] = -v[1];
  v[2] = -v[2];
}

// components tried in order x, y, z; a NaN difference fails the test
bool normals_equal(const float a[3], const float b[3]) {
  for (int i = 0; i < 3; i++) {
    float difference = std::fabs(a[i] - b[i]);
    if (!(static_cast<double>(difference) < kNormalTolerance)) return false;
  }
  return true;
}

void store_normal(stl_facet *facet, const float normal[3]) {
  facet->normal.x = normal[0];
  facet->normal.y = normal[1];
  facet->normal.z = normal[2];
}

// the facet's stored normal against its computed unit normal: 0 (correct), 1 (wrong length),
// 2 (reversed) or 4 (other direction); the computed one replaces it when correct or when
// fixing, counted in fixed
int check_stored_normal(int &fixed, stl_facet *facet, const float normal[3], int normal_fix_flag) {
  float stored[3] = {facet->normal.x, facet->normal.y, facet->normal.z};
  if (normals_equal(stored, normal)) {
    store_normal(facet, normal);
    return 0;
  }

  int code = 4;
  float test_norm[3] = {stored[0], stored[1], stored[2]};
  stl_normalize_vector(test_norm);
  if (normals_equal(test_norm, normal)) {
    code = 1;
  } else {
    reverse_vector(test_norm);
    if (normals_equal(test_norm, normal)) code = 2;
  }
  if (normal_fix_flag) {
    store_normal(facet, normal);
    fixed += 1;
  }
  return code;
}

// the entry of neighbour `neighbor` that describes the shared edge gets
// (old + shift) mod 6: the backwards flag toggles and the far corner moves
void rewrite_neighbor_entry(stl_file *stl, int neighbor, int vnot, int shift) {
  if (neighbor == -1) return;
  signed char &entry = stl->neighbors_start[neighbor].which_vertex_not[(vnot + 1) % 3];
  entry = static_cast<signed char>((entry + shift) % 6);
}

#if defined(__SSE2__)
// four doubles: lanes 0 and 1, then lanes 2 and 3
struct double_lanes {
  __m128d low, high;
};

double_lanes widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }

// a * b in float, minus c * d in double, in double: a component of stl_calculate_normal
double_lanes mixed_difference(__m128 a, __m128 b, __m128 c, __m128 d) {
  const double_lanes product = widen(_mm_mul_ps(a, b));
  const double_lanes cw = widen(c), dw = widen(d);
  return {_mm_sub_pd(product.low, _mm_mul_pd(cw.low, dw.low)),
          _mm_sub_pd(product.high, _mm_mul_pd(cw.high, dw.high))};
}

// a float normal held in double lanes, as stl_calculate_normal rounds it
__m128d round_to_float(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// stl_normalize_vector's steps on two vectors; too_short marks the lanes below the limit
void normalize_half(__m128d x_wide, __m128d y_wide, __m128d z_wide, __m128 unit[3],
                    __m128d *too_short) {
  const __m128d x = round_to_float(x_wide), y = round_to_float(y_wide), z = round_to_float(z_wide);
  const __m128d length =
      _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z)));
  *too_short = _mm_cmplt_pd(length, _mm_set1_pd(static_cast<double>(kMinNormalLength)));
  const __m128d factor = _mm_div_pd(_mm_set1_pd(1.0), length);
  unit[0] = _mm_cvtpd_ps(_mm_mul_pd(x, factor));
  unit[1] = _mm_cvtpd_ps(_mm_mul_pd(y, factor));
  unit[2] = _mm_cvtpd_ps(_mm_mul_pd(z, factor));
}

// the four normals n normalized into float lanes; too_short marks the lanes below the limit
void normalize_lanes(const double_lanes n[3], __m128 unit[3], __m128 *too_short) {
  __m128 low[3], high[3];
  __m128d short_low, short_high;
  normalize_half(n[0].low, n[1].low, n[2].low, low, &short_low);
  normalize_half(n[0].high, n[1].high, n[2].high, high, &short_high);
  for (int c = 0; c < 3; c++) unit[c] = _mm_movelh_ps(low[c], high[c]);
  *too_short =
      _mm_shuffle_ps(_mm_castpd_ps(short_low), _mm_castpd_ps(short_high), _MM_SHUFFLE(2, 0, 2, 0));
}
#endif

}  // namespace

int tavrel::check_normal_vector(stl_file *stl, int facet_num, int normal_fix_flag) {
  stl_facet *facet = &stl->facet_start[facet_num];
  float normal[3];
  unit_normal(normal, facet);
  return check_stored_normal(stl->stats.normals_fixed, facet, normal, normal_fix_flag);
}

// swaps corners 0 and 1 and keeps every record that mentions the facet true
void tavrel::reverse_facet(stl_file *stl, int facet_num) {
  stl->stats.facets_reversed += 1;

  stl_facet &facet = stl->facet_start[facet_num];
  stl_vertex temp = facet.vertex[0];
  facet.vertex[0] = facet.vertex[1];
  facet.vertex[1] = temp;
  if (stl->neighbors_start == nullptr) return;

  stl_neighbors &record = stl->neighbors_start[facet_num];
  int neighbor[3] = {record.neighbor[0], record.neighbor[1], record.neighbor[2]};
  int vnot[3] = {record.which_vertex_not[0], record.which_vertex_not[1],
                 record.which_vertex_not[2]};

  // far corner of edge 0 stays at 2, of edge 1 moves 0 -> 1, of edge 2 moves 1 -> 0
  rewrite_neighbor_entry(stl, neighbor[0], vnot[0], 3);
  rewrite_neighbor_entry(stl, neighbor[1], vnot[1], 4);
  rewrite_neighbor_entry(stl, neighbor[2], vnot[2], 2);

  // old edges 1 and 2 become new edges 2 and 1, all run the other way
  record.neighbor[0] = neighbor[0];
  record.neighbor[1] = neighbor[2];
  record.neighbor[2] = neighbor[1];
  record.which_vertex_not[0] = static_cast<signed char>((vnot[0] + 3) % 6);
  record.which_vertex_not[1] = static_cast<signed char>((vnot[2] + 3) % 6);
  record.which_vertex_not[2] = static_cast<signed char>((vnot[1] + 3) % 6);
}

void stl_calculate_normal(float normal[3], stl_facet *facet) {
  const stl_vertex &v0 = facet->vertex[0];
  const stl_vertex &v1 = facet->vertex[1];
  const stl_vertex &v2 = facet->vertex[2];
  float e1[3] = {v1.x - v0.x, v1.y - v0.y, v1.z - v0.z};
  float e2[3] = {v2.x - v0.x, v2.y - v0.y, v2.z - v0.z};

  // first product in float, second in double from widened factors, difference in double
  normal[0] = static_cast<float>(static_cast<double>(e1[1] * e2[2]) -
                                 static_cast<double>(e1[2]) * static_cast<double>(e2[1]));
  normal[1] = static_cast<float>(static_cast<double>(e1[2] * e2[0]) -
                                 static_cast<double>(e1[0]) * static_cast<double>(e2[2]));
  normal[2] = static_cast<float>(static_cast<double>(e1[0] * e2[1]) -
                                 static_cast<double>(e1[1]) * static_cast<double>(e2[0]));
}

void stl_normalize_vector(float v[3]) {
  double x = static_cast<double>(v[0]);
  double y = static_cast<double>(v[1]);
  double z = static_cast<double>(v[2]);
  double length = std::sqrt(x * x + y * y + z * z);
  if (length < static_cast<double>(kMinNormalLength)) {
    v[0] = 1.0f;
    v[1] = 0.0f;
    v[2] = 0.0f;
    return;
  }
  double factor = 1.0 / length;
  v[0] = static_cast<float>(x * factor);
  v[1] = static_cast<float>(y * factor);
  v[2] = static_cast<float>(z * factor);
}

#if defined(__SSE2__)
tavrel::vertex_lanes tavrel::corner_lanes(const stl_facet *facets, int c) {
  const stl_vertex &a = facets[0].vertex[c], &b = facets[1].vertex[c];
  const stl_vertex &d = facets[2].vertex[c], &e = facets[3].vertex[c];
  return {_mm_set_ps(e.x, d.x, b.x, a.x), _mm_set_ps(e.y, d.y, b.y, a.y),
          _mm_set_ps(e.z, d.z, b.z, a.z)};
}

tavrel::vertex_lanes tavrel::unit_normal_lanes(const vertex_lanes corner[3]) {
  const vertex_lanes &v0 = corner[0], &v1 = corner[1], &v2 = corner[2];
  const vertex_lanes e1 = {_mm_sub_ps(v1.x, v0.x), _mm_sub_ps(v1.y, v0.y), _mm_sub_ps(v1.z, v0.z)};
  const vertex_lanes e2 = {_mm_sub_ps(v2.x, v0.x), _mm_sub_ps(v2.y, v0.y), _mm_sub_ps(v2.z, v0.z)};
  const double_lanes n[3] = {mixed_difference(e1.y, e2.z, e1.z, e2.y),
                             mixed_difference(e1.z, e2.x, e1.x, e2.z),
                             mixed_difference(e1.x, e2.y, e1.y, e2.x)};
  __m128 unit[3], too_short;
  normalize_lanes(n, unit, &too_short);
  // vectors too short for a direction become the x axis
  return {_mm_or_ps(_mm_and_ps(too_short, _mm_set1_ps(1.0f)), _mm_andnot_ps(too_short, unit[0])),
          _mm_andnot_ps(too_short, unit[1]), _mm_andnot_ps(too_short, unit[2])};
}
#endif

void tavrel::unit_normal(float normal[3], stl_facet *facet) {
  stl_calculate_normal(normal, facet);
  stl_normalize_vector(normal);
}

void tavrel::store_unit_normal(stl_facet *facet) {
  float normal[3];
  unit_normal(normal, facet);
  store_normal(facet, normal);
}

void tavrel::unit_normals(stl_facet *facets, int count, float normals[][3]) {
  for (int k = 0; k < count; k++) stl_calculate_normal(normals[k], &facets[k]);
  for (int k = 0; k < count; k++) stl_normalize_vector(normals[k]);
}

void stl_fix_normal_values(stl_file *stl) {
  guarded(stl, "stl_fix_normal_values", [&] {
    // pieces of facets on the threads, each counting the normals it fixes
    const int64_t facet_count = stl->stats.number_of_facets;
    std::vector<int> fixed(static_cast<size_t>(piece_count(facet_count, kNormalGrain)), 0);
    for_each_piece(facet_count, kNormalGrain, [&](piece p, int64_t k, int) {
      float normals[kNormalBlock][3];
      for (int64_t start = p.begin; start < p.end; start += kNormalBlock) {
        stl_facet *facets = stl->facet_start + start;
        int count = static_cast<int>(std::min<int64_t>(kNormalBlock, p.end - start));
        unit_normals(facets, count, normals);
        for (int f = 0; f < count; f++) check_stored_normal(fixed[k], &facets[f], normals[f], 1);
      }
    });
    for (int piece_fixed : fixed) stl->stats.normals_fixed += piece_fixed;
  });
}

void stl_reverse_all_facets(stl_file *stl) {
  guarded(stl, "stl_reverse_all_facets", [&] {
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      reverse_facet(stl, i);
      store_unit_normal(&stl->facet_start[i]);
    }
  });
}

void stl_fix_normal_directions(stl_file *stl) {
  guarded(stl, "stl_fix_normal_directions", [&] {
    if (stl->stats.number_of_facets <= 0) return;
    if (!orient_breadth_first(stl)) orient_depth_first(stl);
  });
}
