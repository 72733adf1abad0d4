// The Wavefront OBJ writer: the shared vertices, then the facets with indexes counted from 1.
#include "error_mode.h"
#include "format.h"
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
    for (int k = 0; k < stl->stats.shared_vertices; k++) {
      char *at = format_vertex_shortest(put_text(out.room(kLineRoom), "v "), stl->v_shared[k]);
      *at++ = '\n';
      out.advance(at);
    }
    for (int i = 0; i < stl->stats.number_of_facets; i++) {
      const v_indices_struct &t = stl->v_indices[i];
      char *at = put_text(out.room(kLineRoom), "f ");
      for (int j = 0; j < 3; j++) {
        at = format_int(at, t.vertex[j] + 1);
        *at++ = j < 2 ? ' ' : '\n';
      }
      out.advance(at);
    }
    out.close();
  });
}
