// Shared-vertex generation from the neighbour records, and the indexed OFF and VRML writers.
#include <cstring>

#include "error_mode.h"
#include "format.h"
#include "shared_walks.h"
#include "sink.h"
#include "stl.h"

using namespace tavrel;

namespace {

// room for one line of up to three numbers
const size_t kThreeNumberLine = 3 * kNumberRoom + 16;

// "%d, %d, %d", or "%d %d %d" with a blank separator
char *put_index_triple(char *out, const v_indices_struct &t, const char *separator) {
  size_t length = std::strlen(separator);
  for (int j = 0; j < 3; j++) {
    if (j > 0) {
      std::memcpy(out, separator, length);
      out += length;
    }
    out = format_int(out, t.vertex[j]);
  }
  return out;
}

void write_vrml_points(const stl_file *stl, output_sink &out) {
  out.write_text("\t\t\tpoint [\n");
  int count = stl->stats.shared_vertices;
  if (count == 0) out.write_text("\t\t\t\t]\n");
  for (int k = 0; k < count; k++) {
    char *at = put_text(out.room(kThreeNumberLine), "\t\t\t\t");
    at = format_vertex_exact(at, stl->v_shared[k]);
    *at++ = k + 1 < count ? ',' : ']';
    *at++ = '\n';
    out.advance(at);
  }
}

void write_vrml_triangles(const stl_file *stl, output_sink &out) {
  out.write_text("\t\t\tcoordIndex [\n");
  int count = stl->stats.number_of_facets;
  if (count == 0) out.write_text("\t\t\t\t]\n");
  for (int i = 0; i < count; i++) {
    char *at = put_text(out.room(kThreeNumberLine), "\t\t\t\t");
    at = put_index_triple(at, stl->v_indices[i], ", ");
    at = put_text(at, ", -1");
    *at++ = i + 1 < count ? ',' : ']';
    *at++ = '\n';
    out.advance(at);
  }
}

}  // namespace

void stl_generate_shared_vertices(stl_file *stl) {
  guarded(stl, "stl_generate_shared_vertices", [&] {
    if (records_far_apart(stl) && generate_by_corner_classes(stl)) return;
    generate_by_fan_walks(stl);
  });
}

void stl_write_off(const stl_file *stl, const char *file) {
  guarded(stl, "stl_write_off", [&] {
    output_sink out("stl_write_off", file);
    char *at = put_text(out.room(kThreeNumberLine), "OFF\n");
    at = format_int(at, stl->stats.shared_vertices);
    *at++ = ' ';
    at = format_int(at, stl->stats.number_of_facets);
    out.advance(put_text(at, " 0\n"));
    for (int k = 0; k < stl->stats.shared_vertices; k++) {
      char *line = out.room(kThreeNumberLine);
      *line = '\t';
      at = format_vertex_exact(line + 1, stl->v_shared[k]);
      *at++ = '\n';
      out.advance(at);
    }
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      at = put_text(out.room(kThreeNumberLine), "\t3 ");
      at = put_index_triple(at, stl->v_indices[i], " ");
      *at++ = '\n';
      out.advance(at);
    }
    out.close();
  });
}

void stl_write_vrml(const stl_file *stl, const char *file) {
  guarded(stl, "stl_write_vrml", [&] {
    output_sink out("stl_write_vrml", file);
    out.write_text(
        "#VRML V1.0 ascii\n\n"
        "Separator {\n"
        "\tDEF STLShape ShapeHints {\n"
        "\t\tvertexOrdering COUNTERCLOCKWISE\n"
        "\t\tfaceType CONVEX\n"
        "\t\tshapeType SOLID\n"
        "\t\tcreaseAngle 0.0\n"
        "\t}\n"
        "\tDEF STLModel Separator {\n"
        "\t\tDEF STLColor Material {\n"
        "\t\t\temissiveColor 0.700000 0.700000 0.000000\n"
        "\t\t}\n"
        "\t\tDEF STLVertices Coordinate3 {\n");
    write_vrml_points(stl, out);
    out.write_text(
        "\t\t}\n"
        "\t\tDEF STLTriangles IndexedFaceSet {\n");
    write_vrml_triangles(stl, out);
    out.write_text(
        "\t\t}\n"
        "\t}\n"
        "}\n");
    out.close();
  });
}
