// Reading OFF text: the keyword and counts, one vertex a line, one polygon a line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format_readers.h"
#include "input_format.h"
#include "mesh_input.h"
#include "text_input.h"

namespace tavrel {
namespace {

// the shortest text of a vertex ("0 0 0\n"), of a face ("0\n") and of a triangle ("3 0 1 2\n")
constexpr uint64_t kVertexBytes = 6;
constexpr uint64_t kFaceBytes = 2;
constexpr uint64_t kTriangleBytes = 8;

std::string_view need_word(text_input &in, const char *missing) {
  std::string_view word;
  if (!in.next_word(word)) in.fail(std::string("file ends ") + missing);
  return word;
}

// the next word of the done-th of count items, or the end that says how many were read
std::string_view need_word(text_input &in, uint64_t done, uint64_t count, const char *items) {
  std::string_view word;
  if (!in.next_word(word)) {
    in.fail("file ends after " + std::to_string(done) + " of " + std::to_string(count) + " " +
            items);
  }
  return word;
}

// the keyword, the dimension of nOFF and the vertex and face counts, on one line or several
struct off_counts {
  uint64_t vertices;
  uint64_t faces;
};

off_counts read_counts(text_input &in) {
  off_keyword keyword = parse_off_keyword(need_word(in, "before the OFF keyword"));
  if (keyword.four) in.fail("OFF vertices of four coordinates are not read");
  std::string_view word = need_word(in, "before the vertex and face counts");
  if (keyword.any_dimension) {
    uint64_t dimension = in.to_count(word, UINT64_MAX, "dimension");
    if (dimension != 3)
      in.fail("OFF vertices of dimension " + std::to_string(dimension) + " are not read");
    word = need_word(in, "before the vertex and face counts");
  }
  if (word == "BINARY") in.fail("binary OFF is not read");
  off_counts counts;
  counts.vertices = in.to_count(word, UINT32_MAX, "vertex count");
  counts.faces = in.to_count(need_word(in, "before the face count"), UINT32_MAX, "face count");
  // the edge count, when there is one, and anything after it
  in.skip_line();
  if (counts.vertices * kVertexBytes + counts.faces * kFaceBytes > in.bytes_left() + 1) {
    in.fail(std::to_string(counts.vertices) + " vertices and " + std::to_string(counts.faces) +
            " faces do not fit the " + std::to_string(in.bytes_left()) + " bytes that follow");
  }
  return counts;
}

void read_vertices(text_input &in, uint64_t count, std::vector<stl_vertex> &vertices) {
  vertices.reserve(count);
  for (uint64_t i = 0; i < count; i++) {
    float x = in.to_float(need_word(in, i, count, "vertices"), "coordinate");
    float y = in.to_float(need_word(in, i, count, "vertices"), "coordinate");
    float z = in.to_float(need_word(in, i, count, "vertices"), "coordinate");
    vertices.push_back({x, y, z});
    // colours, normals and texture coordinates
    in.skip_line();
  }
}

void read_faces(text_input &in, uint64_t count, indexed_mesh &mesh) {
  const uint64_t vertex_count = mesh.vertices.size();
  reserve_triangles(mesh, count, in.bytes_left(), kTriangleBytes);
  std::vector<uint32_t> polygon;
  for (uint64_t j = 0; j < count; j++) {
    uint64_t corners = in.to_count(need_word(in, j, count, "faces"), UINT32_MAX, "corner count");
    polygon.clear();
    for (uint64_t c = 0; c < corners; c++) {
      std::string_view word = need_word(in, j, count, "faces");
      uint64_t index = in.to_count(word, UINT64_MAX, "vertex index");
      if (index >= vertex_count) in.fail("vertex index " + std::string(word) + " out of range");
      polygon.push_back(static_cast<uint32_t>(index));
    }
    // a colour
    in.skip_line();
    add_polygon(mesh, polygon.data(), polygon.size());
  }
}

}  // namespace

void read_off_facets(stl_file *stl, const char *file, int &first) {
  text_input in(stl->fp, file);
  off_counts counts = read_counts(in);
  indexed_mesh mesh;
  read_vertices(in, counts.vertices, mesh.vertices);
  read_faces(in, counts.faces, mesh);
  append_facets(stl, file, mesh.vertices.data(), mesh.corners.data(), mesh.corners.size() / 3,
                first);
}

}  // namespace tavrel
