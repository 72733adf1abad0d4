// The Wavefront OBJ writer: the shared vertices, then the facets with indexes counted from 1.
#include "error_mode.h"
#include "format.h"
#include "piece_writer.h"
#include "sink.h"
#include "stl.h"

using namespace tavrel;

namespace {

constexpr size_t kLineRoom = 3 * kNumberRoom + 16;  // one line of three numbers

}  // namespace

void stl_write_obj(const stl_file *stl, const char *file) {
  guarded(stl, "stl_write_obj", [&] {
    output_sink out("stl_write_obj", file);
    out.write_text("# Created by Tavrel version " TAVREL_VERSION "\n");
    write_items(out, stl->stats.shared_vertices, kLineRoom, [stl](char *at, int64_t k) {
      at = format_vertex_shortest(put_text(at, "v "), stl->v_shared[k]);
      *at++ = '\n';
      return at;
    });
    write_items(out, stl->stats.number_of_facets, kLineRoom, [stl](char *at, int64_t i) {
      const v_indices_struct &t = stl->v_indices[i];
      at = put_text(at, "f ");
      for (int j = 0; j < 3; j++) {
        at = format_int(at, t.vertex[j] + 1);
        *at++ = j < 2 ? ' ' : '\n';
      }
      return at;
    });
    out.close();
  });
}
