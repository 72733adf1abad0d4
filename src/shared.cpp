// Shared-vertex generation from the neighbour records, and the indexed OFF and VRML writers.
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "stl.h"

namespace {

const char *const kGenerate = "stl_generate_shared_vertices";

// the vertex list grows by this fixed step, never by doubling
const int kSharedGrowth = 1024;

// writers format into one large buffer and hand it to the system in big blocks
const size_t kOutputBuffer = 1 << 16;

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

// one place opens and one closes each output file, with a caller-owned buffer
FILE *open_output(const char *operation, const char *file, char *buffer) {
  FILE *fp = std::fopen(file, "w");
  if (fp == nullptr) stl_fail_open(operation, file, "writing");
  std::setvbuf(fp, buffer, _IOFBF, kOutputBuffer);
  return fp;
}

void close_output(FILE *fp) { std::fclose(fp); }

void write_vrml_points(const stl_file *stl, FILE *fp) {
  std::fputs("\t\t\tpoint [\n", fp);
  int count = stl->stats.shared_vertices;
  if (count == 0) std::fputs("\t\t\t\t]\n", fp);
  for (int k = 0; k < count; k++) {
    const stl_vertex &v = stl->v_shared[k];
    std::fprintf(fp, "\t\t\t\t%f %f %f%s\n", static_cast<double>(v.x), static_cast<double>(v.y),
                 static_cast<double>(v.z), k + 1 < count ? "," : "]");
  }
}

void write_vrml_triangles(const stl_file *stl, FILE *fp) {
  std::fputs("\t\t\tcoordIndex [\n", fp);
  int count = stl->stats.number_of_facets;
  if (count == 0) std::fputs("\t\t\t\t]\n", fp);
  for (int i = 0; i < count; i++) {
    const v_indices_struct &t = stl->v_indices[i];
    std::fprintf(fp, "\t\t\t\t%d, %d, %d, -1%s\n", t.vertex[0], t.vertex[1], t.vertex[2],
                 i + 1 < count ? "," : "]");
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
  char buffer[kOutputBuffer];
  FILE *fp = open_output("stl_write_off", file, buffer);
  std::fputs("OFF\n", fp);
  std::fprintf(fp, "%d %d 0\n", stl->stats.shared_vertices, stl->stats.number_of_facets);
  for (int k = 0; k < stl->stats.shared_vertices; k++) {
    const stl_vertex &v = stl->v_shared[k];
    std::fprintf(fp, "\t%f %f %f\n", static_cast<double>(v.x), static_cast<double>(v.y),
                 static_cast<double>(v.z));
  }
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const v_indices_struct &t = stl->v_indices[i];
    std::fprintf(fp, "\t3 %d %d %d\n", t.vertex[0], t.vertex[1], t.vertex[2]);
  }
  close_output(fp);
}

void stl_write_vrml(const stl_file *stl, const char *file) {
  char buffer[kOutputBuffer];
  FILE *fp = open_output("stl_write_vrml", file, buffer);
  std::fputs("#VRML V1.0 ascii\n\n"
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
             "\t\tDEF STLVertices Coordinate3 {\n",
             fp);
  write_vrml_points(stl, fp);
  std::fputs("\t\t}\n"
             "\t\tDEF STLTriangles IndexedFaceSet {\n",
             fp);
  write_vrml_triangles(stl, fp);
  std::fputs("\t\t}\n"
             "\t}\n"
             "}\n",
             fp);
  close_output(fp);
}
