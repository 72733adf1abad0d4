// The running bounds of the facets being read.
#ifndef TAVREL_BOUNDS_H
#define TAVREL_BOUNDS_H

#include <cstdint>

#include "facet_geometry.h"
#include "stl.h"

namespace tavrel {

// The bounds of the facets read so far, kept in a local record while a file is read so that
// the compiler holds them in registers. A coordinate replaces a bound only when strictly
// beyond it; the first facet of a file read with `first` set starts the bounds and gives the
// shortest edge. finish() stores them back.
class running_bounds {
 public:
  running_bounds(stl_stats &stats, int &first) : stats_(stats), first_(first) {
    min_ = stats.min;
    max_ = stats.max;
  }

  void add(const stl_facet &facet) {
    if (first_) start(facet);
    for (const stl_vertex &v : facet.vertex) {
      max_.x = v.x > max_.x ? v.x : max_.x;
      min_.x = v.x < min_.x ? v.x : min_.x;
      max_.y = v.y > max_.y ? v.y : max_.y;
      min_.y = v.y < min_.y ? v.y : min_.y;
      max_.z = v.z > max_.z ? v.z : max_.z;
      min_.z = v.z < min_.z ? v.z : min_.z;
    }
  }

  void finish() {
    stats_.min = min_;
    stats_.max = max_;
  }

 private:
  void start(const stl_facet &facet) {
    const stl_vertex &a = facet.vertex[0];
    const stl_vertex &b = facet.vertex[1];
    max_ = min_ = a;
    stats_.shortest_edge = largest_difference(a, b);
    first_ = 0;
  }

  stl_stats &stats_;
  int &first_;
  stl_vertex min_;
  stl_vertex max_;
};

// min and max widened by every corner of count facets in turn, each bound replaced only by a
// value strictly beyond it, with the work shared among the threads: each piece of facets gets
// its own bounds, which then widen min and max in piece order, so that the same coordinate (of
// equal ones, the first) ends up in each bound.
void widen_bounds_in_pieces(const stl_facet *facets, int64_t count, stl_vertex &min,
                            stl_vertex &max);

// What running_bounds makes of count facets, by widen_bounds_in_pieces.
void add_bounds(stl_stats &stats, const stl_facet *facets, int64_t count, int &first);

}  // namespace tavrel

#endif  // TAVREL_BOUNDS_H
