// What the readers of the indexed formats share: the fatal end of a bad file, the vertices and
// triangles they gather, and the record's facets made from them.
#ifndef TAVREL_MESH_INPUT_H
#define TAVREL_MESH_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stl.h"

namespace tavrel {

// "stl_initialize: <file>: <place>: <what>" on standard error, the fatal end of a bad file;
// place names a line ("line 12"), a byte offset ("byte 340") or a part of a package
[[noreturn]] void fail_input(const char *file, const std::string &place, const std::string &what);

// A mesh as the indexed formats hold one: vertices, and three vertex indexes a triangle.
struct indexed_mesh {
  std::vector<stl_vertex> vertices;
  std::vector<uint32_t> corners;
};

// the fan of a polygon of count corners: count - 2 triangles from the first corner, none for
// fewer than three corners
void add_polygon(indexed_mesh &mesh, const uint32_t *corners, size_t count);

// room for the triangles of faces faces, as many as the bytes left can hold at bytes_per_triangle
// each, so that a face count a file cannot hold allocates nothing
void reserve_triangles(indexed_mesh &mesh, uint64_t faces, uint64_t bytes_left,
                       uint64_t bytes_per_triangle);

// The largest vertex index a file names before it has given all its vertices, and where, so
// that the check against the final vertex count can name the place.
struct largest_index {
  bool any = false;
  uint64_t index = 0;   // from 0
  int64_t written = 0;  // as the file writes it
  uint64_t place = 0;   // line or byte offset

  void note(uint64_t zero_based, int64_t as_written, uint64_t where) {
    if (any && zero_based <= index) return;
    any = true;
    index = zero_based;
    written = as_written;
    place = where;
  }
  bool beyond(size_t vertex_count) const { return any && index >= vertex_count; }
};

// The facets of facet_count triangles (three indexes into vertices each, all in range),
// appended after the record's number_of_facets: corners from the vertices, unit normals as
// stl_fix_normal_values computes them, attribute bytes 0. number_of_facets and
// original_num_facets follow, and the bounds widen as reading a binary STL of the same facets
// widens them (with first set, the first facet starts them and the shortest edge). A record that
// would pass INT_MAX facets ends the run.
void append_facets(stl_file *stl, const char *file, const stl_vertex *vertices,
                   const uint32_t *corners, size_t facet_count, int &first);

}  // namespace tavrel

#endif  // TAVREL_MESH_INPUT_H
