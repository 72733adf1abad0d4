// Reading Wavefront OBJ text: the v and f records, every other record passed over.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format_readers.h"
#include "mesh_input.h"
#include "text_input.h"

namespace tavrel {
namespace {

void read_vertex(text_input &in, std::vector<stl_vertex> &vertices) {
  float xyz[3];
  for (float &value : xyz) {
    std::string_view word;
    if (!in.word(word)) in.fail("vertex with fewer than three coordinates");
    value = in.to_float(word, "coordinate");
  }
  if (vertices.size() == UINT32_MAX) in.fail("more than 4294967295 vertices");
  vertices.push_back({xyz[0], xyz[1], xyz[2]});
}

// The vertex of a corner (v, v/vt, v/vt/vn or v//vn), from 0: a positive index counts from
// the first vertex, a negative one back from the last read so far. An index past the vertices
// read so far may name a later one; the largest is checked once they are all known.
uint32_t corner_vertex(text_input &in, std::string_view word, size_t vertex_count,
                       largest_index &forward) {
  std::string_view written = word.substr(0, word.find('/'));
  int64_t index = in.to_integer(written, "vertex index");
  if (index == 0 || (index < 0 && static_cast<uint64_t>(-(index + 1)) >= vertex_count) ||
      index > static_cast<int64_t>(UINT32_MAX)) {
    in.fail("vertex index " + std::string(written) + " out of range");
  }
  if (index < 0) return static_cast<uint32_t>(static_cast<int64_t>(vertex_count) + index);
  const uint64_t zero_based = static_cast<uint64_t>(index - 1);
  if (zero_based >= vertex_count) forward.note(zero_based, index, static_cast<uint64_t>(in.line()));
  return static_cast<uint32_t>(zero_based);
}

void read_face(text_input &in, indexed_mesh &mesh, std::vector<uint32_t> &polygon,
               largest_index &forward) {
  polygon.clear();
  std::string_view word;
  while (in.word(word)) polygon.push_back(corner_vertex(in, word, mesh.vertices.size(), forward));
  add_polygon(mesh, polygon.data(), polygon.size());
}

}  // namespace

void read_obj_facets(stl_file *stl, const char *file, int &first) {
  text_input in(stl->fp, file);
  indexed_mesh mesh;
  std::vector<uint32_t> polygon;
  largest_index forward;
  while (in.next_line()) {
    std::string_view keyword;
    if (!in.word(keyword)) continue;
    if (keyword == "v") {
      read_vertex(in, mesh.vertices);
    } else if (keyword == "f") {
      read_face(in, mesh, polygon, forward);
    }
  }
  if (forward.beyond(mesh.vertices.size())) {
    fail_input(file, "line " + std::to_string(forward.place),
               "vertex index " + std::to_string(forward.written) + " out of range");
  }
  append_facets(stl, file, mesh.vertices.data(), mesh.corners.data(), mesh.corners.size() / 3,
                first);
}

}  // namespace tavrel
