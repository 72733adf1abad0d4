// Facet normals, normal checks, facet reversal and consistent orientation of connected parts.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "internal.h"
#include "stl.h"

namespace {

// the float nearest 1e-12; shorter vectors have no direction
const float min_normal_length = 1e-12f;

// largest per-component difference that still counts as equal
const double normal_tolerance = 0.001;

void stl_reverse_vector(float v[3]) {
  v[0] = -v[0];
  v[1] = -v[1];
  v[2] = -v[2];
}

// components tried in order x, y, z; a NaN difference fails the test
bool normals_equal(const float a[3], const float b[3]) {
  for (int i = 0; i < 3; i++) {
    float difference = std::fabs(a[i] - b[i]);
    if (!(static_cast<double>(difference) < normal_tolerance)) return false;
  }
  return true;
}

void store_normal(stl_facet *facet, const float normal[3]) {
  facet->normal.x = normal[0];
  facet->normal.y = normal[1];
  facet->normal.z = normal[2];
}

// the facet's stored normal against its computed unit normal: 0 (correct), 1 (wrong length),
// 2 (reversed) or 4 (other direction); the computed one replaces it when correct or when fixing
int check_stored_normal(stl_file *stl, stl_facet *facet, const float normal[3],
                        int normal_fix_flag) {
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
    stl_reverse_vector(test_norm);
    if (normals_equal(test_norm, normal)) code = 2;
  }
  if (normal_fix_flag) {
    store_normal(facet, normal);
    stl->stats.normals_fixed += 1;
  }
  return code;
}

int stl_check_normal_vector(stl_file *stl, int facet_num, int normal_fix_flag) {
  stl_facet *facet = &stl->facet_start[facet_num];
  float normal[3];
  stl_unit_normal(normal, facet);
  return check_stored_normal(stl, facet, normal, normal_fix_flag);
}

// the entry of neighbour `neighbor` that describes the shared edge gets
// (old + shift) mod 6: the backwards flag toggles and the far corner moves
void rewrite_neighbor_entry(stl_file *stl, int neighbor, int vnot, int shift) {
  if (neighbor == -1) return;
  signed char &entry = stl->neighbors_start[neighbor].which_vertex_not[(vnot + 1) % 3];
  entry = static_cast<signed char>((entry + shift) % 6);
}

// swaps corners 0 and 1 and keeps every record that mentions the facet true
void stl_reverse_facet(stl_file *stl, int facet_num) {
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

// the work list of the orientation walk: last in, first out
struct facet_stack {
  int *items;
  size_t count;
  size_t capacity;
};

void push_facet(facet_stack &stack, int facet_num) {
  if (stack.count == stack.capacity) {
    stack.capacity *= 2;
    stack.items =
        stl_realloc_or_fail<int>(stack.items, stack.capacity, "stl_fix_normal_directions");
  }
  stack.items[stack.count++] = facet_num;
}

// a seed keeps its vertex order unless its stored normal points against it
void seed_part(stl_file *stl, int facet_num) {
  if (stl_check_normal_vector(stl, facet_num, 0) == 2) stl_reverse_facet(stl, facet_num);
}

// the walk jumps to random records of an array far larger than the caches; fetching
// records before they are needed overlaps their misses with the work in between. The fetching
// helpers are always inlined: the compiler takes a call that only fetches for one without
// effects and drops it.
[[gnu::always_inline]] inline void prefetch_record(const stl_file *stl, int facet_num) {
  __builtin_prefetch(&stl->neighbors_start[facet_num]);
}

// how far below the top of the work list records are fetched ahead of their turn
const size_t walk_prefetch_depth = 16;

// reverses the backwards neighbours of one facet and pushes the unmarked ones
void process_facet(stl_file *stl, int facet_num, const unsigned char *norm_sw, facet_stack &stack) {
  // the next facet processed is one of these neighbours
  for (int neighbor : stl->neighbors_start[facet_num].neighbor) {
    if (neighbor != -1) prefetch_record(stl, neighbor);
  }
  for (int j = 0; j < 3; j++) {
    // reread the record: a reversal for an earlier edge can change later entries
    const stl_neighbors &record = stl->neighbors_start[facet_num];
    int neighbor = record.neighbor[j];
    if (record.which_vertex_not[j] > 2 && neighbor != -1) stl_reverse_facet(stl, neighbor);
    if (neighbor != -1 && norm_sw[neighbor] != 1) push_facet(stack, neighbor);
  }
}

// the depth-first walk from each part's lowest unmarked facet, reversing every backwards
// neighbour of the facet being processed
void orient_depth_first(stl_file *stl) {
  int facet_count = stl->stats.number_of_facets;
  unsigned char *norm_sw = stl_calloc_or_fail<unsigned char>(static_cast<size_t>(facet_count),
                                                             "stl_fix_normal_directions");
  facet_stack stack = {nullptr, 0, 256};
  stack.items = stl_calloc_or_fail<int>(stack.capacity, "stl_fix_normal_directions");

  seed_part(stl, 0);
  norm_sw[0] = 1;
  int checked = 1;
  int facet_num = 0;
  // marks are never cleared, so the next seed is never below the last one
  int next_seed = 1;

  for (;;) {
    process_facet(stl, facet_num, norm_sw, stack);
    if (stack.count > 0) {
      facet_num = stack.items[--stack.count];
      if (stack.count >= walk_prefetch_depth)
        prefetch_record(stl, stack.items[stack.count - walk_prefetch_depth]);
      // a facet may stand in the list twice; it is processed each time, counted once
      if (norm_sw[facet_num] != 1) {
        norm_sw[facet_num] = 1;
        checked++;
      }
      continue;
    }

    stl->stats.number_of_parts += 1;
    if (checked == facet_count) break;
    while (norm_sw[next_seed] != 0) next_seed++;
    facet_num = next_seed;
    seed_part(stl, facet_num);
    norm_sw[facet_num] = 1;
    checked++;
  }

  std::free(stack.items);
  std::free(norm_sw);
}

// ---- orientation by a breadth-first search
//
// When every record entry is answered by the entry it points at (same edge, same backwards
// flag), a reversal keeps the records so, and the state after any set of reversals depends
// only on which facets were reversed an odd number of times. If moreover no loop of connected
// edges holds an odd number of backwards flags, the walk reverses each facet at most once:
// those whose orientation differs from their seed's after the seed's own check, the seed
// being the lowest facet of its connected part. A breadth-first search finds the same parts
// and relative orientations from a queue that names its facets well before their turn, so
// their records are fetched ahead instead of one dependent read after another. Where either
// condition fails anywhere, the search changes nothing and the walk does the whole mesh.

// what the search knows of a facet: one byte each
const unsigned char facet_reached = 1;  // in the queue: part and parity known
const unsigned char facet_odd = 2;      // orientation opposite to its seed's
const unsigned char facet_seed = 4;     // the lowest facet of its part
const unsigned char facet_turn = 8;     // to be reversed

// how many facets ahead the search and the passes after it fetch what they will need
const int search_prefetch_distance = 16;

// fetches the records and bytes of a facet's neighbours, which checking it will read
[[gnu::always_inline]] inline void prefetch_neighbors_of(const stl_file *stl,
                                                         const unsigned char *state,
                                                         int facet_num) {
  const unsigned facet_count = static_cast<unsigned>(stl->stats.number_of_facets);
  for (int g : stl->neighbors_start[facet_num].neighbor) {
    if (static_cast<unsigned>(g) >= facet_count) continue;
    __builtin_prefetch(&stl->neighbors_start[g]);
    __builtin_prefetch(&state[g]);
  }
}

// Searches every part breadth first from its lowest facet, the parts in the order of their
// seeds, giving each facet its parity relative to the seed. order receives every facet once,
// part after part; odd_facets counts the facets of odd parity. False at the first entry that
// is not answered, or at an odd loop.
bool search_parts(const stl_file *stl, int *order, unsigned char *state, int &odd_facets) {
  const int facet_count = stl->stats.number_of_facets;
  int queued = 0;
  int next_seed = 0;
  for (int k = 0; k < facet_count; k++) {
    if (k == queued) {
      // the part is complete; the lowest facet not reached seeds the next one
      while (state[next_seed] != 0) next_seed++;
      state[next_seed] = facet_reached | facet_seed;
      order[queued++] = next_seed;
    }
    // records two steps ahead, then their neighbours' records one step ahead
    if (queued - k > 2 * search_prefetch_distance)
      __builtin_prefetch(&stl->neighbors_start[order[k + 2 * search_prefetch_distance]]);
    if (queued - k > search_prefetch_distance)
      prefetch_neighbors_of(stl, state, order[k + search_prefetch_distance]);

    int f = order[k];
    const stl_neighbors &record = stl->neighbors_start[f];
    for (int j = 0; j < 3; j++) {
      int g = record.neighbor[j];
      if (g == -1) continue;
      // the search compares the two backwards flags through the parities it gives both facets
      if (!stl_entry_answered(stl, f, j)) return false;
      // a backwards neighbour has the other orientation
      unsigned char flag = record.which_vertex_not[j] > 2 ? facet_odd : 0;
      unsigned char parity = static_cast<unsigned char>((state[f] & facet_odd) ^ flag);
      if (state[g] == 0) {
        state[g] = static_cast<unsigned char>(facet_reached | parity);
        order[queued++] = g;
        if (parity != 0) odd_facets++;
      } else if ((state[g] & facet_odd) != parity) {
        return false;
      }
    }
  }
  return true;
}

// Checks the seeds, lowest first, counting the parts; marks those reversed by their check.
// Returns the number marked.
int check_seeds(stl_file *stl, unsigned char *state) {
  int turned = 0;
  for (int f = 0; f < stl->stats.number_of_facets; f++) {
    if ((state[f] & facet_seed) == 0) continue;
    stl->stats.number_of_parts += 1;
    if (stl_check_normal_vector(stl, f, 0) == 2) {
      state[f] |= facet_turn;
      turned++;
    }
  }
  return turned;
}

// marks the other facets whose orientation differs from their seed's after its check: the
// odd ones where the seed keeps its orientation, the others where it turns
void mark_reversals(const stl_file *stl, const int *order, unsigned char *state) {
  const int facet_count = stl->stats.number_of_facets;
  bool seed_turned = false;
  for (int k = 0; k < facet_count; k++) {
    if (facet_count - k > search_prefetch_distance)
      __builtin_prefetch(&state[order[k + search_prefetch_distance]]);
    unsigned char &s = state[order[k]];
    if (s & facet_seed) {
      seed_turned = (s & facet_turn) != 0;
    } else if (((s & facet_odd) != 0) != seed_turned) {
      s |= facet_turn;
    }
  }
}

// reverses the facets whose state has the mark, in any order: the outcome is the same
void reverse_marked_facets(stl_file *stl, const unsigned char *state, unsigned char mark) {
  const int facet_count = stl->stats.number_of_facets;
  for (int f = 0; f < facet_count; f++) {
    if (facet_count - f > search_prefetch_distance &&
        (state[f + search_prefetch_distance] & mark)) {
      for (int g : stl->neighbors_start[f + search_prefetch_distance].neighbor) {
        if (g != -1) __builtin_prefetch(&stl->neighbors_start[g], 1);
      }
    }
    if (state[f] & mark) stl_reverse_facet(stl, f);
  }
}

// the walk's outcome without the walk; false, with the mesh untouched, where it does not apply
bool orient_breadth_first(stl_file *stl) {
  size_t facet_count = static_cast<size_t>(stl->stats.number_of_facets);
  int *order = stl_calloc_or_fail<int>(facet_count, "stl_fix_normal_directions");
  unsigned char *state =
      stl_calloc_or_fail<unsigned char>(facet_count, "stl_fix_normal_directions");
  int odd_facets = 0;
  bool searched = search_parts(stl, order, state, odd_facets);
  if (searched) {
    if (check_seeds(stl, state) > 0) {
      mark_reversals(stl, order, state);
      reverse_marked_facets(stl, state, facet_turn);
    } else if (odd_facets > 0) {
      // no seed turns: the facets to reverse are those running against their seed
      reverse_marked_facets(stl, state, facet_odd);
    }
  }
  std::free(state);
  std::free(order);
  return searched;
}

stl_orientation_walk orientation_walk = stl_orientation_walk::standard;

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
  *too_short = _mm_cmplt_pd(length, _mm_set1_pd(static_cast<double>(min_normal_length)));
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

void stl_set_orientation_walk(stl_orientation_walk mode) { orientation_walk = mode; }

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
  if (length < static_cast<double>(min_normal_length)) {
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
stl_lanes stl_corner_lanes(const stl_facet *facets, int c) {
  const stl_vertex &a = facets[0].vertex[c], &b = facets[1].vertex[c];
  const stl_vertex &d = facets[2].vertex[c], &e = facets[3].vertex[c];
  return {_mm_set_ps(e.x, d.x, b.x, a.x), _mm_set_ps(e.y, d.y, b.y, a.y),
          _mm_set_ps(e.z, d.z, b.z, a.z)};
}

stl_lanes stl_unit_normal_lanes(const stl_lanes corner[3]) {
  const stl_lanes &v0 = corner[0], &v1 = corner[1], &v2 = corner[2];
  const stl_lanes e1 = {_mm_sub_ps(v1.x, v0.x), _mm_sub_ps(v1.y, v0.y), _mm_sub_ps(v1.z, v0.z)};
  const stl_lanes e2 = {_mm_sub_ps(v2.x, v0.x), _mm_sub_ps(v2.y, v0.y), _mm_sub_ps(v2.z, v0.z)};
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

void stl_unit_normal(float normal[3], stl_facet *facet) {
  stl_calculate_normal(normal, facet);
  stl_normalize_vector(normal);
}

void stl_unit_normals(stl_facet *facets, int count, float normals[][3]) {
  for (int k = 0; k < count; k++) stl_calculate_normal(normals[k], &facets[k]);
  for (int k = 0; k < count; k++) stl_normalize_vector(normals[k]);
}

void stl_fix_normal_values(stl_file *stl) {
  const int facet_count = stl->stats.number_of_facets;
  float normals[stl_normal_block][3];
  for (int start = 0; start < facet_count; start += stl_normal_block) {
    stl_facet *facets = stl->facet_start + start;
    int count = std::min(stl_normal_block, facet_count - start);
    stl_unit_normals(facets, count, normals);
    for (int k = 0; k < count; k++) check_stored_normal(stl, &facets[k], normals[k], 1);
  }
}

void stl_reverse_all_facets(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    stl_reverse_facet(stl, i);
    float normal[3];
    stl_unit_normal(normal, &stl->facet_start[i]);
    store_normal(&stl->facet_start[i], normal);
  }
}

void stl_fix_normal_directions(stl_file *stl) {
  if (stl->stats.number_of_facets <= 0) return;
  switch (orientation_walk) {
    case stl_orientation_walk::standard:
      if (!orient_breadth_first(stl)) orient_depth_first(stl);
      break;
    case stl_orientation_walk::depth_first: orient_depth_first(stl); break;
    case stl_orientation_walk::breadth_first: orient_breadth_first(stl); break;
  }
}
