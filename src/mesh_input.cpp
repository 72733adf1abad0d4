// The fatal end of a bad indexed file, polygons cut into fans, and the facets of the triangles.
#include "mesh_input.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "bounds.h"
#include "fail.h"
#include "memory.h"
#include "normals.h"

namespace tavrel {

void fail_input(const char *file, const std::string &place, const std::string &what) {
  // Buffered standard output goes out first, so that earlier messages come before the fatal one.
  std::fflush(stdout);
  end_with(stderr, std::string("stl_initialize: ") + file + ": " + place + ": " + what + "\n");
}

void add_polygon(indexed_mesh &mesh, const uint32_t *corners, size_t count) {
  // Corners 4 7 9 12 give triangles 4 7 9 and 4 9 12, keeping the polygon's winding. The corners
  // must not lie in mesh.corners, which may move as it grows.
  for (size_t k = 2; k < count; k++) {
    mesh.corners.push_back(corners[0]);
    mesh.corners.push_back(corners[k - 1]);
    mesh.corners.push_back(corners[k]);
  }
}

void reserve_triangles(indexed_mesh &mesh, uint64_t faces, uint64_t bytes_left,
                       uint64_t bytes_per_triangle) {
  // With 80 bytes left at 8 a triangle, a claim of a million faces reserves 11 triangles, or 33
  // indexes. The divisor must not be zero.
  mesh.corners.reserve(3 * std::min(faces, bytes_left / bytes_per_triangle + 1));
}

void append_facets(stl_file *stl, const char *file, const stl_vertex *vertices,
                   const uint32_t *corners, size_t facet_count, int &first) {
  stl_stats &stats = stl->stats;
  const size_t start = static_cast<size_t>(stats.number_of_facets);
  // Subtracting from the limit avoids an overflowing sum, and keeps the casts of total to int
  // below exact.
  if (facet_count > static_cast<size_t>(INT_MAX) - start) {
    std::fflush(stdout);
    end_with(stderr, std::string("stl_initialize: ") + file + ": more than " +
                         std::to_string(INT_MAX) + " facets\n");
  }
  const size_t total = start + facet_count;
  stl->facet_start = realloc_or_fail(stl->facet_start, total, "stl_initialize");
  stats.facets_malloced = static_cast<int>(total);
  // Taken only after the realloc, which may have moved the array.
  stl_facet *facets = stl->facet_start + start;
  running_bounds bounds(stats, first);
  float normals[kNormalBlock][3];
  // Facets go in blocks of kNormalBlock: 150 of them run as 64, 64 and 22.
  for (size_t from = 0; from < facet_count; from += kNormalBlock) {
    const int count = static_cast<int>(std::min<size_t>(kNormalBlock, facet_count - from));
    stl_facet *block = facets + from;
    for (int k = 0; k < count; k++) {
      const uint32_t *triangle = corners + 3 * (from + static_cast<size_t>(k));
      stl_facet &facet = block[k];
      for (int c = 0; c < 3; c++) facet.vertex[c] = vertices[triangle[c]];
      facet.extra[0] = facet.extra[1] = 0;
      bounds.add(facet);
    }
    // Normals come from the stored corners, so the loop above must have filled the whole block
    // first.
    unit_normals(block, count, normals);
    for (int k = 0; k < count; k++) block[k].normal = {normals[k][0], normals[k][1], normals[k][2]};
  }
  bounds.finish();
  stats.number_of_facets = static_cast<int>(total);
  stats.original_num_facets = stats.number_of_facets;
}

}  // namespace tavrel
