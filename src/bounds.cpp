// The bounds of many facets, in pieces on the worker threads.
#include "bounds.h"

#include <vector>

#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int64_t kBoundsGrain = 1 << 14;  // facets a task bounds

struct box {
  stl_vertex min, max;
};

// each bound replaced only by a value strictly beyond it, as running_bounds does
void widen(box &b, const stl_vertex &low, const stl_vertex &high) {
  b.max.x = high.x > b.max.x ? high.x : b.max.x;
  b.min.x = low.x < b.min.x ? low.x : b.min.x;
  b.max.y = high.y > b.max.y ? high.y : b.max.y;
  b.min.y = low.y < b.min.y ? low.y : b.min.y;
  b.max.z = high.z > b.max.z ? high.z : b.max.z;
  b.min.z = low.z < b.min.z ? low.z : b.min.z;
}

}  // namespace

void widen_bounds_in_pieces(const stl_facet *facets, int64_t count, stl_vertex &min,
                            stl_vertex &max) {
  // nothing is beyond these, so a piece's bounds are its first coordinate strictly beyond all
  // before it
  const float inf = __builtin_inff();
  std::vector<box> pieces(static_cast<size_t>(piece_count(count, kBoundsGrain)),
                          box{{inf, inf, inf}, {-inf, -inf, -inf}});
  for_each_piece(count, kBoundsGrain, [&](piece p, int64_t k, int) {
    for (int64_t i = p.begin; i < p.end; i++) {
      for (const stl_vertex &v : facets[i].vertex) widen(pieces[k], v, v);
    }
  });
  box whole = {min, max};
  for (const box &b : pieces) widen(whole, b.min, b.max);
  min = whole.min;
  max = whole.max;
}

void add_bounds(stl_stats &stats, const stl_facet *facets, int64_t count, int &first) {
  if (count <= 0) return;
  // the first facet of a file read with first set starts the bounds
  running_bounds start(stats, first);
  start.add(facets[0]);
  start.finish();
  widen_bounds_in_pieces(facets, count, stats.min, stats.max);
}

}  // namespace tavrel
