// The PLY writer: the shared vertices and the facets' indexes, binary little-endian or text.
#include "binary_layout.h"
#include "error_mode.h"
#include "format.h"
#include "piece_writer.h"
#include "sink.h"
#include "stl.h"

using namespace tavrel;

namespace {

// Writes the shared vertices and then the facets as index triples, after a header that announces
// both counts, so stl_generate_shared_vertices has to fill v_shared and v_indices beforehand. Each
// header or binary record is built in room taken from the sink and then committed with advance,
// while the text lines go through write_items.
constexpr size_t kHeaderRoom = 512;
// The 16 bytes cover what surrounds the numbers: a facet line adds "3 ", two blanks and a line
// end, 5 bytes in all.
constexpr size_t kLineRoom = 3 * kNumberRoom + 16;  // one line of three numbers
constexpr size_t kBinaryVertex = 12;                // three floats
constexpr size_t kBinaryFace = 13;                  // the count 3, then three ints

// The property lines fix the layout of both bodies: x, y, z for a vertex, then a uchar count and
// int indexes for a face. A change here needs the same change there.
void write_header(const stl_file *stl, output_sink &out, bool ascii) {
  char *at = put_text(out.room(kHeaderRoom), "ply\nformat ");
  at = ascii ? put_text(at, "ascii 1.0\n") : put_text(at, "binary_little_endian 1.0\n");
  at = put_text(at, "comment Created by Tavrel version " TAVREL_VERSION "\nelement vertex ");
  at = format_int(at, stl->stats.shared_vertices);
  at = put_text(at, "\nproperty float x\nproperty float y\nproperty float z\nelement face ");
  at = format_int(at, stl->stats.number_of_facets);
  out.advance(put_text(at, "\nproperty list uchar int vertex_indices\nend_header\n"));
}

void write_binary_body(const stl_file *stl, output_sink &out) {
  for (int k = 0; k < stl->stats.shared_vertices; k++) {
    const stl_vertex &v = stl->v_shared[k];
    auto *at = reinterpret_cast<unsigned char *>(out.room(kBinaryVertex));
    put_little_float(at, v.x);
    put_little_float(at + 4, v.y);
    put_little_float(at + 8, v.z);
    out.advance(reinterpret_cast<char *>(at + kBinaryVertex));
  }
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const v_indices_struct &t = stl->v_indices[i];
    auto *at = reinterpret_cast<unsigned char *>(out.room(kBinaryFace));
    at[0] = 3;
    // The indexes start at bytes 1, 5 and 9, straight after the one-byte count, with no padding.
    for (int j = 0; j < 3; j++) put_little_int(at + 1 + 4 * j, t.vertex[j]);
    out.advance(reinterpret_cast<char *>(at + kBinaryFace));
  }
}

void write_text_body(const stl_file *stl, output_sink &out) {
  write_items(out, stl->stats.shared_vertices, kLineRoom, [stl](char *at, int64_t k) {
    at = format_vertex_shortest(at, stl->v_shared[k]);
    *at++ = '\n';
    return at;
  });
  write_items(out, stl->stats.number_of_facets, kLineRoom, [stl](char *at, int64_t i) {
    const v_indices_struct &t = stl->v_indices[i];
    at = put_text(at, "3 ");
    for (int j = 0; j < 3; j++) {
      at = format_int(at, t.vertex[j]);
      *at++ = j < 2 ? ' ' : '\n';
    }
    return at;
  });
}

}  // namespace

void stl_write_ply(const stl_file *stl, const char *file, int ascii) {
  guarded(stl, "stl_write_ply", [&] {
    output_sink out("stl_write_ply", file);
    write_header(stl, out, ascii != 0);
    if (ascii != 0) {
      write_text_body(stl, out);
    } else {
      write_binary_body(stl, out);
    }
    out.close();
  });
}
