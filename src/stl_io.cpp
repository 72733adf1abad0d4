// STL writers, the results report, the DXF writer and the diagnostic dumps.
#include <cstdio>
#include <cstring>

#include "binary_layout.h"
#include "error_mode.h"
#include "facet_geometry.h"
#include "format.h"
#include "piece_writer.h"
#include "input_format.h"
#include "sink.h"
#include "stl.h"

using namespace tavrel;

namespace {

// Room for four formatted numbers plus 64 bytes for the words and separators around them. The put_
// helpers take no buffer size and never check for the end, so the caller has to reserve enough
// from these two constants before the first character is written.
constexpr size_t kFourNumberLine = 4 * kNumberRoom + 64;  // one line of up to four numbers
// Eight such lines leave room for 32 numbers. An ASCII facet writes 12 coordinates. A DXF face
// writes 12 coordinates and 12 corner numbers, 24 in all, and a quad object facet has 12
// coordinates and 12 colour values. A format that puts more on each facet needs this raised.
constexpr size_t kFacetRoom = 8 * kFourNumberLine;        // the lines of one facet

// "% .8E % .8E % .8E\n"
char *put_exponent_line(char *out, float x, float y, float z) {
  // Each format call returns the position just past what it wrote, and the next write starts
  // there. No terminating zero is added here, so the text is known only by its begin and end
  // pointers.
  out = format_exponent(out, x);
  *out++ = ' ';
  out = format_exponent(out, y);
  *out++ = ' ';
  out = format_exponent(out, z);
  *out++ = '\n';
  return out;
}

// Writes the seven lines of one facet at out and returns their end, which is how the caller learns
// the length. The stored normal is printed as it stands and is not recomputed from the corners.
char *put_ascii_facet(char *out, const stl_facet &f) {
  out = put_text(out, "  facet normal ");
  out = put_exponent_line(out, f.normal.x, f.normal.y, f.normal.z);
  out = put_text(out, "    outer loop\n");
  for (const stl_vertex &v : f.vertex) {
    out = put_text(out, "      vertex ");
    out = put_exponent_line(out, v.x, v.y, v.z);
  }
  return put_text(out, "    endloop\n  endfacet\n");
}

// "1%d\n%f\n2%d\n%f\n3%d\n%f\n", each coordinate with as many digits as it needs to read back
char *put_dxf_corner(char *out, int corner, const stl_vertex &v) {
  const float values[3] = {v.x, v.y, v.z};
  // The code line is the axis digit followed by the corner number, with the value on the next
  // line. Corner 2 gives codes 12, 22 and 32 for x, y and z, and corner 0 gives 10, 20 and 30.
  for (int axis = 0; axis < 3; axis++) {
    *out++ = static_cast<char>('1' + axis);
    out = format_int(out, corner);
    *out++ = '\n';
    out = format_float_exact(out, values[axis]);
    *out++ = '\n';
  }
  return out;
}

// one 3DFACE entity: a triangle is a four-cornered face whose last corner repeats the third
char *put_dxf_face(char *out, const stl_facet &f) {
  out = put_text(out, "0\n3DFACE\n8\n0\n");
  out = put_dxf_corner(out, 0, f.vertex[0]);
  out = put_dxf_corner(out, 1, f.vertex[1]);
  out = put_dxf_corner(out, 2, f.vertex[2]);
  return put_dxf_corner(out, 3, f.vertex[2]);
}

// Writes the half-open range from begin to end, so the buffer needs no terminating zero and end
// must point into the same buffer as begin.
void put_line(FILE *stream, const char *begin, const char *end) {
  std::fwrite(begin, 1, static_cast<size_t>(end - begin), stream);
}

}  // namespace

void stl_write_ascii(const stl_file *stl, const char *file, const char *label) {
  guarded(stl, "stl_write_ascii", [&] {
    output_sink out("stl_write_ascii", file);
    out.write_text("solid  ");
    out.write_text(label);
    out.write_text("\n");
    // The callback gets a position with kFacetRoom bytes to fill and the facet index, and returns
    // the end of its text. The facets may thus differ in length as long as none exceeds that room.
    write_items(out, stl->stats.number_of_facets, kFacetRoom,
                [stl](char *at, int64_t i) { return put_ascii_facet(at, stl->facet_start[i]); });
    out.write_text("endsolid  ");
    out.write_text(label);
    out.write_text("\n");
    out.close();
  });
}

void stl_write_binary(const stl_file *stl, const char *file, const char *label) {
  guarded(stl, "stl_write_binary", [&] {
    output_sink out("stl_write_binary", file);
    // Starting from all zeros pads a label shorter than kHeaderSize; the last four bytes are for
    // the facet count.
    unsigned char head[kHeaderSize + 4] = {};
    // strnlen stops at kHeaderSize, so a longer label is cut and cannot run into the count. A
    // label that fills the header has no terminating zero after it.
    std::memcpy(head, label, strnlen(label, kHeaderSize));
    put_little_int(head + kHeaderSize, stl->stats.number_of_facets);
    out.write(head, sizeof head);
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      // Reserve, fill, then advance: the record counts as written only once advance is given its
      // end. Binary records all have the same size, so the end is computed rather than returned by
      // the encoder.
      char *record = out.room(kRecordSize);
      encode_binary_facet(stl->facet_start[i], reinterpret_cast<unsigned char *>(record));
      out.advance(record + kRecordSize);
    }
    out.close();
  });
}

// Prints to a stream the caller opened and still owns, so nothing is closed here.
void stl_stats_out(const stl_file *stl, FILE *file, const char *input_file) {
  guarded(stl, "stl_stats_out", [&] {
    const stl_stats &s = stl->stats;
    std::fprintf(file, "\n================= Results produced by Tavrel version " TAVREL_VERSION
                       " ================\n");
    std::fprintf(file, "Input file         : %s\n", input_file);
    std::fprintf(file, "File type          : %s file\n", format_name(s.type));
    std::fprintf(file, "Header             : %s\n", s.header);
    std::fprintf(file, "============== Size ==============\n");
    // The space flag in "% f" keeps a column for the sign, so positive and negative values line
    // up.
    std::fprintf(file, "Min X = % f, Max X = % f\n", static_cast<double>(s.min.x),
                 static_cast<double>(s.max.x));
    std::fprintf(file, "Min Y = % f, Max Y = % f\n", static_cast<double>(s.min.y),
                 static_cast<double>(s.max.y));
    std::fprintf(file, "Min Z = % f, Max Z = % f\n", static_cast<double>(s.min.z),
                 static_cast<double>(s.max.z));
    std::fprintf(file, "========= Facet Status ========== Original ============ Final ====\n");
    std::fprintf(file, "Number of facets                 : %5d               %5d\n",
                 s.original_num_facets, s.number_of_facets);
    // The original counts are stored per exact number of open edges, but the final ones are
    // cumulative: connected_facets_2_edge also includes the facets with three connected edges.
    // Subtracting neighbours gives the exact figure. With 10 facets and cumulative counts of 9, 7
    // and 4, the rows show 7-4=3, 9-7=2 and 10-9=1, and the total 10-4=6 agrees with their sum.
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
  });
}

void stl_write_dxf(const stl_file *stl, const char *file, const char *label) {
  guarded(stl, "stl_write_dxf", [&] {
    output_sink out("stl_write_dxf", file);
    // Group code 999 marks a DXF comment. The label is its value line and must not contain a
    // newline, or the code and value pairs after it would fall out of step.
    out.write_text("999\n");
    out.write_text(label);
    // The table section defines the single layer "0" that every face written by put_dxf_face
    // refers to. The ENTITIES section is left open here and is closed after the faces.
    out.write_text(
        "\n"
        "0\nSECTION\n2\nHEADER\n0\nENDSEC\n"
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\n0\n70\n0\n62\n"
        "7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
        "0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n");
    write_items(out, stl->stats.number_of_facets, kFacetRoom,
                [stl](char *at, int64_t i) { return put_dxf_face(at, stl->facet_start[i]); });
    out.write_text("0\nENDSEC\n0\nEOF\n");
    out.close();
  });
}

void stl_print_edges(const stl_file *stl, FILE *file) {
  guarded(stl, "stl_print_edges", [&] {
    // Without an edge table there is nothing to dump, and the stream is left untouched.
    if (stl->edge_start == nullptr) return;
    // The table is read as three entries per facet, so 12 facets give 36 lines.
    int edges_allocated = 3 * stl->stats.number_of_facets;
    for (int i = 0; i < edges_allocated; i++) {
      const stl_edge &e = stl->edge_start[i];
      // A line holds seven numbers, the facet and two points of three coordinates, which is more
      // than one kFourNumberLine is meant for.
      char line[kFourNumberLine * 2];
      char *at = format_int(line, e.facet_number);
      for (float value : {e.p1.x, e.p1.y, e.p1.z, e.p2.x, e.p2.y, e.p2.z}) {
        at = put_text(at, ", ");
        at = format_fixed(at, value, 6, false);
      }
      *at++ = '\n';
      put_line(file, line, at);
    }
  });
}

void stl_print_neighbors(const stl_file *stl, const char *file) {
  guarded(stl, "stl_print_neighbors", [&] {
    output_sink out("stl_print_neighbors", file);
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      const stl_neighbors &n = stl->neighbors_start[i];
      char *at = format_int(out.room(kFourNumberLine), i);
      // Each neighbour is followed directly by its which_vertex_not value, so a line reads like
      // "5, 7,2, 9,0, 3,1": facet 5, then three pairs in edge order.
      for (int k = 0; k < 3; k++) {
        at = put_text(at, ", ");
        at = format_int(at, n.neighbor[k]);
        *at++ = ',';
        at = format_int(at, n.which_vertex_not[k]);
      }
      *at++ = '\n';
      out.advance(at);
    }
    out.close();
  });
}

void stl_write_quad_object(const stl_file *stl, const char *file) {
  guarded(stl, "stl_write_quad_object", [&] {
    // colour by the number of open edges: 0, 1, 2, 3
    static const float kColors[4][3] = {
        {0.0f, 0.0f, 1.0f},  // connect_color
        {0.0f, 1.0f, 0.0f},  // uncon_1_color
        {1.0f, 1.0f, 1.0f},  // uncon_2_color
        {1.0f, 0.0f, 0.0f},  // uncon_3_color
    };
    output_sink out("stl_write_quad_object", file);
    out.write_text("CQUAD\n");
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      // The count is used directly as an index, so it has to stay within 0 to 3, one row per
      // possible number of open edges.
      const float *color = kColors[count_open_edges(stl->neighbors_start[i])];
      const stl_facet &f = stl->facet_start[i];
      char *at = out.room(kFacetRoom);
      // Every face here needs four corners, so the third is written twice. The facet's colour is
      // repeated on each corner, which gives the whole face one colour.
      for (int corner : {0, 1, 2, 2}) {
        at = format_vertex(at, f.vertex[corner]);
        at = put_text(at, "   ");
        for (int c = 0; c < 3; c++) {
          *at++ = ' ';
          at = format_fixed(at, color[c], 1, false);
        }
        at = put_text(at, " 1\n");
      }
      out.advance(at);
    }
    out.close();
  });
}

// Prints one corner to stdout as corner/facet, so "vertex 2/17" is corner 2 of facet 17. Both
// numbers index the arrays directly: vertex must be 0 to 2 and facet below number_of_facets.
void stl_write_vertex(const stl_file *stl, int facet, int vertex) {
  guarded(stl, "stl_write_vertex", [&] {
    const stl_vertex &v = stl->facet_start[facet].vertex[vertex];
    char line[kFourNumberLine];
    char *at = put_text(line, "  vertex ");
    at = format_int(at, vertex);
    *at++ = '/';
    at = format_int(at, facet);
    *at++ = ' ';
    put_line(stdout, line, put_exponent_line(at, v.x, v.y, v.z));
  });
}

void stl_write_facet(const stl_file *stl, const char *label, int facet) {
  guarded(stl, "stl_write_facet", [&] {
    char line[kFourNumberLine];
    char *at = put_text(line, "facet (");
    at = format_int(at, facet);
    put_line(stdout, line, put_text(at, ")/ "));
    // The label can be of any length, so it goes straight to the stream and not through the fixed
    // line buffer. Both routes use stdout's own buffering, which keeps the pieces in order.
    std::fputs(label, stdout);
    std::fputc('\n', stdout);
    stl_write_vertex(stl, facet, 0);
    stl_write_vertex(stl, facet, 1);
    stl_write_vertex(stl, facet, 2);
  });
}

void stl_write_edge(const stl_file *stl, const char *label, stl_hash_edge edge) {
  guarded(stl, "stl_write_edge", [&] {
    char line[kFourNumberLine];
    char *at = put_text(line, "edge (");
    at = format_int(at, edge.facet_number);
    at = put_text(at, ")/(");
    at = format_int(at, edge.which_edge);
    put_line(stdout, line, put_text(at, ") "));
    std::fputs(label, stdout);
    std::fputc('\n', stdout);
    // the corners in the order the edge's key holds them
    int first, second;
    // which_edge is translated into two corner numbers of edge.facet_number, and both are then
    // printed from that same facet.
    key_corners(edge.which_edge, &first, &second);
    stl_write_vertex(stl, edge.facet_number, first);
    stl_write_vertex(stl, edge.facet_number, second);
  });
}

void stl_write_neighbor(const stl_file *stl, int facet) {
  guarded(stl, "stl_write_neighbor", [&] {
    const stl_neighbors &n = stl->neighbors_start[facet];
    char line[kFourNumberLine];
    char *at = put_text(line, "Neighbors ");
    at = format_int(at, facet);
    at = put_text(at, ": ");
    // The three neighbours come first and the three which_vertex_not values follow after the
    // semicolon, so entries belong together by position: the second number on the left goes with
    // the second on the right.
    for (int k = 0; k < 3; k++) {
      if (k > 0) at = put_text(at, ", ");
      at = format_int(at, n.neighbor[k]);
    }
    at = put_text(at, " ;  ");
    for (int k = 0; k < 3; k++) {
      if (k > 0) at = put_text(at, ", ");
      at = format_int(at, n.which_vertex_not[k]);
    }
    *at++ = '\n';
    put_line(stdout, line, at);
  });
}
