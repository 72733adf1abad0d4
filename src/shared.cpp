// Shared-vertex generation from the neighbour records, and the indexed OFF and VRML writers.
#include <cstring>

#include "error_mode.h"
#include "format.h"
#include "piece_writer.h"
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
    // The separator goes between indexes and not after the last, so the caller decides how the
    // line ends.
    if (j > 0) {
      std::memcpy(out, separator, length);
      out += length;
    }
    out = format_int(out, t.vertex[j]);
  }
  return out;
}

// The last point writes the closing bracket in place of its comma, so nothing has to follow the
// items.
void write_vrml_points(const stl_file *stl, output_sink &out) {
  out.write_text("\t\t\tpoint [\n");
  const int count = stl->stats.shared_vertices;
  // With no points no item runs, so the bracket is written here.
  if (count == 0) out.write_text("\t\t\t\t]\n");
  write_items(out, count, kThreeNumberLine, [stl, count](char *at, int64_t k) {
    at = format_vertex_exact(put_text(at, "\t\t\t\t"), stl->v_shared[k]);
    *at++ = k + 1 < count ? ',' : ']';
    *at++ = '\n';
    return at;
  });
}

void write_vrml_triangles(const stl_file *stl, output_sink &out) {
  out.write_text("\t\t\tcoordIndex [\n");
  const int count = stl->stats.number_of_facets;
  if (count == 0) out.write_text("\t\t\t\t]\n");
  write_items(out, count, kThreeNumberLine, [stl, count](char *at, int64_t i) {
    at = put_index_triple(put_text(at, "\t\t\t\t"), stl->v_indices[i], ", ");
    // In coordIndex -1 ends a face, so facet 0, 1, 2 gives "0, 1, 2, -1,". Four tabs, two
    // separators, this text, the closing mark and the line end take 14 of the 16 bytes allowed
    // beside the numbers.
    at = put_text(at, ", -1");
    *at++ = i + 1 < count ? ',' : ']';
    *at++ = '\n';
    return at;
  });
}

}  // namespace

void stl_generate_shared_vertices(stl_file *stl) {
  guarded(stl, "stl_generate_shared_vertices", [&] {
    // The corner classes are tried only where the sampled records lie far apart. When they return
    // false the arrays may be partly filled; the fan walks set them up afresh, so nothing of the
    // failed attempt remains.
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
    // The third number of an OFF header is the edge count, written as 0: a cube of 8 vertices and
    // 12 facets gives "8 12 0".
    out.advance(put_text(at, " 0\n"));
    write_items(out, stl->stats.shared_vertices, kThreeNumberLine, [stl](char *line, int64_t k) {
      *line = '\t';
      char *end = format_vertex_exact(line + 1, stl->v_shared[k]);
      *end++ = '\n';
      return end;
    });
    write_items(out, stl->stats.number_of_facets, kThreeNumberLine, [stl](char *line, int64_t i) {
      char *end = put_index_triple(put_text(line, "\t3 "), stl->v_indices[i], " ");
      *end++ = '\n';
      return end;
    });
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
    // The points must come before the triangles, because an IndexedFaceSet takes its indexes into
    // the Coordinate3 node that precedes it.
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
