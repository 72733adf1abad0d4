// STL writers (ASCII and binary), the results report, the DXF writer and the diagnostic dumps.
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "stl.h"

namespace {

constexpr size_t kHeaderSize = 80;
constexpr size_t kRecordSize = 50;
constexpr size_t kChunkRecords = 1024;  // binary records assembled per write

// An output file being written: every writer opens, writes and closes through
// these helpers, so there is one place for each.
struct stl_output {
  FILE *fp;
  const char *operation;
  const char *file;
};

stl_output stl_output_open(const char *operation, const char *file) {
  FILE *fp = std::fopen(file, "wb");
  if (fp == nullptr) stl_fail_open(operation, file, "writing");
  return {fp, operation, file};
}

__attribute__((format(printf, 2, 3))) void stl_output_printf(stl_output &out,
                                                             const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out.fp, format, args);
  va_end(args);
}

void stl_output_write(stl_output &out, const void *data, size_t size) {
  std::fwrite(data, 1, size, out.fp);
}

void stl_output_close(stl_output &out) {
  std::fclose(out.fp);
  out.fp = nullptr;
}

// the four bytes of a 32-bit pattern, least significant first
void stl_put_little_bits(unsigned char *out, uint32_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int b = 0; b < 4; b++) out[b] = static_cast<unsigned char>(bits >> (8 * b));
  }
}

void stl_put_little_int(unsigned char *out, int value_in) {
  stl_put_little_bits(out, std::bit_cast<uint32_t>(value_in));
}

void stl_put_little_float(unsigned char *out, float value_in) {
  stl_put_little_bits(out, std::bit_cast<uint32_t>(value_in));
}

void stl_encode_binary_facet(const stl_facet &facet, unsigned char *record) {
  const stl_normal &n = facet.normal;
  stl_put_little_float(record + 0, n.x);
  stl_put_little_float(record + 4, n.y);
  stl_put_little_float(record + 8, n.z);
  for (int v = 0; v < 3; v++) {
    unsigned char *at = record + 12 + 12 * v;
    stl_put_little_float(at + 0, facet.vertex[v].x);
    stl_put_little_float(at + 4, facet.vertex[v].y);
    stl_put_little_float(at + 8, facet.vertex[v].z);
  }
  record[48] = static_cast<unsigned char>(facet.extra[0]);
  record[49] = static_cast<unsigned char>(facet.extra[1]);
}

void stl_write_dxf_corner(stl_output &out, int corner, const stl_vertex &v) {
  stl_output_printf(out, "1%d\n%f\n2%d\n%f\n3%d\n%f\n", corner, static_cast<double>(v.x), corner,
                    static_cast<double>(v.y), corner, static_cast<double>(v.z));
}

int stl_open_edges(const stl_neighbors &neighbors) {
  int open = 0;
  for (int k = 0; k < 3; k++) open += neighbors.neighbor[k] == -1 ? 1 : 0;
  return open;
}

}  // namespace

void stl_write_ascii(const stl_file *stl, const char *file, const char *label) {
  stl_output out = stl_output_open("stl_write_ascii", file);
  stl_output_printf(out, "solid  %s\n", label);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet &f = stl->facet_start[i];
    stl_output_printf(out, "  facet normal % .8E % .8E % .8E\n", static_cast<double>(f.normal.x),
                      static_cast<double>(f.normal.y), static_cast<double>(f.normal.z));
    stl_output_printf(out, "    outer loop\n");
    for (const stl_vertex &v : f.vertex) {
      stl_output_printf(out, "      vertex % .8E % .8E % .8E\n", static_cast<double>(v.x),
                        static_cast<double>(v.y), static_cast<double>(v.z));
    }
    stl_output_printf(out, "    endloop\n");
    stl_output_printf(out, "  endfacet\n");
  }
  stl_output_printf(out, "endsolid  %s\n", label);
  stl_output_close(out);
}

void stl_write_binary(const stl_file *stl, const char *file, const char *label) {
  stl_output out = stl_output_open("stl_write_binary", file);
  unsigned char head[kHeaderSize + 4] = {};
  std::memcpy(head, label, strnlen(label, kHeaderSize));
  stl_put_little_int(head + kHeaderSize, stl->stats.number_of_facets);
  stl_output_write(out, head, sizeof head);

  unsigned char buffer[kChunkRecords * kRecordSize];
  int i = 0;
  while (i < stl->stats.number_of_facets) {
    size_t records = 0;
    for (; records < kChunkRecords && i < stl->stats.number_of_facets; records++, i++) {
      stl_encode_binary_facet(stl->facet_start[i], buffer + records * kRecordSize);
    }
    stl_output_write(out, buffer, records * kRecordSize);
  }
  stl_output_close(out);
}

void stl_stats_out(const stl_file *stl, FILE *file, const char *input_file) {
  const stl_stats &s = stl->stats;
  std::fprintf(file,
               "\n================= Results produced by Tavrel version 0.95 ================\n");
  std::fprintf(file, "Input file         : %s\n", input_file);
  if (s.type == ascii) {
    std::fprintf(file, "File type          : ASCII STL file\n");
  } else {
    std::fprintf(file, "File type          : Binary STL file\n");
  }
  std::fprintf(file, "Header             : %s\n", s.header);
  std::fprintf(file, "============== Size ==============\n");
  std::fprintf(file, "Min X = % f, Max X = % f\n", static_cast<double>(s.min.x),
               static_cast<double>(s.max.x));
  std::fprintf(file, "Min Y = % f, Max Y = % f\n", static_cast<double>(s.min.y),
               static_cast<double>(s.max.y));
  std::fprintf(file, "Min Z = % f, Max Z = % f\n", static_cast<double>(s.min.z),
               static_cast<double>(s.max.z));
  std::fprintf(file, "========= Facet Status ========== Original ============ Final ====\n");
  std::fprintf(file, "Number of facets                 : %5d               %5d\n",
               s.original_num_facets, s.number_of_facets);
  std::fprintf(file, "Facets with 1 disconnected edge  : %5d               %5d\n",
               s.facets_w_1_bad_edge, s.connected_facets_2_edge - s.connected_facets_3_edge);
  std::fprintf(file, "Facets with 2 disconnected edges : %5d               %5d\n",
               s.facets_w_2_bad_edge, s.connected_facets_1_edge - s.connected_facets_2_edge);
  std::fprintf(file, "Facets with 3 disconnected edges : %5d               %5d\n",
               s.facets_w_3_bad_edge, s.number_of_facets - s.connected_facets_1_edge);
  std::fprintf(file, "Total disconnected facets        : %5d               %5d\n",
               s.facets_w_1_bad_edge + s.facets_w_2_bad_edge + s.facets_w_3_bad_edge,
               s.number_of_facets - s.connected_facets_3_edge);
  std::fprintf(file, "=== Processing Statistics ===     ===== Other Statistics =====\n");
  std::fprintf(file, "Number of parts       : %5d        Volume   : % f\n", s.number_of_parts,
               static_cast<double>(s.volume));
  std::fprintf(file, "Degenerate facets     : %5d\n", s.degenerate_facets);
  std::fprintf(file, "Edges fixed           : %5d\n", s.edges_fixed);
  std::fprintf(file, "Facets removed        : %5d\n", s.facets_removed);
  std::fprintf(file, "Facets added          : %5d\n", s.facets_added);
  std::fprintf(file, "Facets reversed       : %5d\n", s.facets_reversed);
  std::fprintf(file, "Backwards edges       : %5d\n", s.backwards_edges);
  std::fprintf(file, "Normals fixed         : %5d\n", s.normals_fixed);
}

void stl_write_dxf(const stl_file *stl, const char *file, const char *label) {
  stl_output out = stl_output_open("stl_write_dxf", file);
  stl_output_printf(out, "999\n%s\n", label);
  stl_output_printf(out, "0\nSECTION\n2\nHEADER\n0\nENDSEC\n");
  stl_output_printf(out,
                    "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\n0\n70\n0\n62\n"
                    "7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n");
  stl_output_printf(out, "0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n");
  stl_output_printf(out, "0\nSECTION\n2\nENTITIES\n");
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet &f = stl->facet_start[i];
    stl_output_printf(out, "0\n3DFACE\n8\n0\n");
    stl_write_dxf_corner(out, 0, f.vertex[0]);
    stl_write_dxf_corner(out, 1, f.vertex[1]);
    stl_write_dxf_corner(out, 2, f.vertex[2]);
    // a triangle is a four-cornered face whose last corner repeats the third
    stl_write_dxf_corner(out, 3, f.vertex[2]);
  }
  stl_output_printf(out, "0\nENDSEC\n0\nEOF\n");
  stl_output_close(out);
}

void stl_print_edges(const stl_file *stl, FILE *file) {
  if (stl->edge_start == nullptr) return;
  int edges_allocated = 3 * stl->stats.number_of_facets;
  for (int i = 0; i < edges_allocated; i++) {
    const stl_edge &e = stl->edge_start[i];
    std::fprintf(file, "%d, %f, %f, %f, %f, %f, %f\n", e.facet_number, static_cast<double>(e.p1.x),
                 static_cast<double>(e.p1.y), static_cast<double>(e.p1.z),
                 static_cast<double>(e.p2.x), static_cast<double>(e.p2.y),
                 static_cast<double>(e.p2.z));
  }
}

void stl_print_neighbors(const stl_file *stl, const char *file) {
  stl_output out = stl_output_open("stl_print_neighbors", file);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_neighbors &n = stl->neighbors_start[i];
    stl_output_printf(out, "%d, %d,%d, %d,%d, %d,%d\n", i, n.neighbor[0], n.which_vertex_not[0],
                      n.neighbor[1], n.which_vertex_not[1], n.neighbor[2], n.which_vertex_not[2]);
  }
  stl_output_close(out);
}

void stl_write_quad_object(const stl_file *stl, const char *file) {
  // colour by the number of open edges: 0, 1, 2, 3
  static const float colors[4][3] = {
      {0.0f, 0.0f, 1.0f},  // connect_color
      {0.0f, 1.0f, 0.0f},  // uncon_1_color
      {1.0f, 1.0f, 1.0f},  // uncon_2_color
      {1.0f, 0.0f, 0.0f},  // uncon_3_color
  };
  stl_output out = stl_output_open("stl_write_quad_object", file);
  stl_output_printf(out, "CQUAD\n");
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const float *color = colors[stl_open_edges(stl->neighbors_start[i])];
    const stl_facet &f = stl->facet_start[i];
    for (int corner : {0, 1, 2, 2}) {
      const stl_vertex &v = f.vertex[corner];
      stl_output_printf(out, "%f %f %f    %1.1f %1.1f %1.1f 1\n", static_cast<double>(v.x),
                        static_cast<double>(v.y), static_cast<double>(v.z),
                        static_cast<double>(color[0]), static_cast<double>(color[1]),
                        static_cast<double>(color[2]));
    }
  }
  stl_output_close(out);
}

void stl_write_vertex(const stl_file *stl, int facet, int vertex) {
  const stl_vertex &v = stl->facet_start[facet].vertex[vertex];
  std::printf("  vertex %d/%d % .8E % .8E % .8E\n", vertex, facet, static_cast<double>(v.x),
              static_cast<double>(v.y), static_cast<double>(v.z));
}

void stl_write_facet(const stl_file *stl, const char *label, int facet) {
  std::printf("facet (%d)/ %s\n", facet, label);
  stl_write_vertex(stl, facet, 0);
  stl_write_vertex(stl, facet, 1);
  stl_write_vertex(stl, facet, 2);
}

void stl_write_edge(const stl_file *stl, const char *label, stl_hash_edge edge) {
  std::printf("edge (%d)/(%d) %s\n", edge.facet_number, edge.which_edge, label);
  // the corners in the order the edge's key holds them
  if (edge.which_edge < 3) {
    stl_write_vertex(stl, edge.facet_number, edge.which_edge);
    stl_write_vertex(stl, edge.facet_number, (edge.which_edge + 1) % 3);
  } else {
    stl_write_vertex(stl, edge.facet_number, (edge.which_edge + 1) % 3);
    stl_write_vertex(stl, edge.facet_number, edge.which_edge % 3);
  }
}

void stl_write_neighbor(const stl_file *stl, int facet) {
  const stl_neighbors &n = stl->neighbors_start[facet];
  std::printf("Neighbors %d: %d, %d, %d ;  %d, %d, %d\n", facet, n.neighbor[0], n.neighbor[1],
              n.neighbor[2], n.which_vertex_not[0], n.which_vertex_not[1], n.which_vertex_not[2]);
}
