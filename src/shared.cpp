// Shared-vertex generation from the neighbour records, and the indexed OFF and VRML writers.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "stl.h"

namespace {

const char *const kGenerate = "stl_generate_shared_vertices";

// the vertex list grows by this fixed step, never by doubling
const int kSharedGrowth = 1024;

// the link from facet_num across edge, or -1 when the walk cannot follow it:
// an open edge, or a record naming a facet or corner outside the mesh
int fan_next_facet(const stl_file *stl, int facet_num, int edge) {
  const stl_neighbors &record = stl->neighbors_start[facet_num];
  int next = record.neighbor[edge];
  if (next < 0 || next >= stl->stats.number_of_facets) return -1;
  if (record.which_vertex_not[edge] < 0 || record.which_vertex_not[edge] > 5) return -1;
  return next;
}

// walk the fan around corner j of facet i and give every corner of it index k;
// the first pass turns one way from facet i, and a fan that is open there is
// walked again from facet i the other way
void assign_fan(stl_file *stl, int i, int j, int k) {
  int facet_num = i;
  int vnot = (j + 2) % 3;
  int direction = 0;
  bool reversed = false;
  bool restarted = false;
  for (;;) {
    stl_fan_step step = stl_fan_walk_step(vnot, direction);
    direction = step.direction;
    int &corner = stl->v_indices[facet_num].vertex[step.pivot_vertex];
    // only the restart revisits a corner; any other visit means the records
    // loop without passing facet i, and the walk stops so that it ends
    if (corner != -1 && !restarted) return;
    corner = k;
    restarted = false;
    int next_facet = fan_next_facet(stl, facet_num, step.next_edge);
    if (next_facet == -1) {
      if (reversed) return;
      facet_num = i;
      vnot = (j + 1) % 3;
      direction = 1;
      reversed = true;
      restarted = true;
      continue;
    }
    if (next_facet == i) return;
    vnot = stl->neighbors_start[facet_num].which_vertex_not[step.next_edge];
    facet_num = next_facet;
  }
}

void grow_shared_if_full(stl_file *stl) {
  if (stl->stats.shared_vertices < stl->stats.shared_malloced) return;
  stl->stats.shared_malloced += kSharedGrowth;
  stl->v_shared = stl_realloc_or_fail(stl->v_shared,
                                      static_cast<size_t>(stl->stats.shared_malloced), kGenerate);
}

// room for one line of up to three numbers
const size_t kLineRoom = 3 * stl_number_room + 16;

// "%d, %d, %d", or "%d %d %d" with a blank separator
char *put_index_triple(char *out, const v_indices_struct &t, const char *separator) {
  size_t length = std::strlen(separator);
  for (int j = 0; j < 3; j++) {
    if (j > 0) {
      std::memcpy(out, separator, length);
      out += length;
    }
    out = stl_format_int(out, t.vertex[j]);
  }
  return out;
}

void write_vrml_points(const stl_file *stl, stl_sink &out) {
  out.write_text("\t\t\tpoint [\n");
  int count = stl->stats.shared_vertices;
  if (count == 0) out.write_text("\t\t\t\t]\n");
  for (int k = 0; k < count; k++) {
    char *at = stl_put_text(out.room(kLineRoom), "\t\t\t\t");
    at = stl_format_vertex(at, stl->v_shared[k]);
    *at++ = k + 1 < count ? ',' : ']';
    *at++ = '\n';
    out.advance(at);
  }
}

void write_vrml_triangles(const stl_file *stl, stl_sink &out) {
  out.write_text("\t\t\tcoordIndex [\n");
  int count = stl->stats.number_of_facets;
  if (count == 0) out.write_text("\t\t\t\t]\n");
  for (int i = 0; i < count; i++) {
    char *at = stl_put_text(out.room(kLineRoom), "\t\t\t\t");
    at = put_index_triple(at, stl->v_indices[i], ", ");
    at = stl_put_text(at, ", -1");
    *at++ = i + 1 < count ? ',' : ']';
    *at++ = '\n';
    out.advance(at);
  }
}

}  // namespace

void stl_generate_shared_vertices(stl_file *stl) {
  int n = stl->stats.number_of_facets;
  // a second run replaces the arrays of the first instead of leaking them
  std::free(stl->v_indices);
  std::free(stl->v_shared);
  stl->v_indices = stl_calloc_or_fail<v_indices_struct>(static_cast<size_t>(n), kGenerate);
  stl->v_shared = stl_calloc_or_fail<stl_vertex>(static_cast<size_t>(n / 2), kGenerate);
  stl->stats.shared_malloced = n / 2;
  stl->stats.shared_vertices = 0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) stl->v_indices[i].vertex[j] = -1;
  }

  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) {
      if (stl->v_indices[i].vertex[j] != -1) continue;
      grow_shared_if_full(stl);
      int k = stl->stats.shared_vertices;
      stl->v_shared[k] = stl->facet_start[i].vertex[j];
      assign_fan(stl, i, j, k);
      stl->stats.shared_vertices = k + 1;
    }
  }
}

void stl_write_off(const stl_file *stl, const char *file) {
  stl_sink out("stl_write_off", file);
  char *at = stl_put_text(out.room(kLineRoom), "OFF\n");
  at = stl_format_int(at, stl->stats.shared_vertices);
  *at++ = ' ';
  at = stl_format_int(at, stl->stats.number_of_facets);
  out.advance(stl_put_text(at, " 0\n"));
  for (int k = 0; k < stl->stats.shared_vertices; k++) {
    char *line = out.room(kLineRoom);
    *line = '\t';
    at = stl_format_vertex(line + 1, stl->v_shared[k]);
    *at++ = '\n';
    out.advance(at);
  }
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    at = stl_put_text(out.room(kLineRoom), "\t3 ");
    at = put_index_triple(at, stl->v_indices[i], " ");
    *at++ = '\n';
    out.advance(at);
  }
  out.close();
}

void stl_write_vrml(const stl_file *stl, const char *file) {
  stl_sink out("stl_write_vrml", file);
  out.write_text("#VRML V1.0 ascii\n\n"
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
  out.write_text("\t\t}\n"
                 "\t\tDEF STLTriangles IndexedFaceSet {\n");
  write_vrml_triangles(stl, out);
  out.write_text("\t\t}\n"
                 "\t}\n"
                 "}\n");
  out.close();
}
