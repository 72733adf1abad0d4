// Fuzz target: the program's whole pipeline, with options taken from the input, then every writer, checking the records after each stage.
//
// Input: 26 option bytes (stages, transforms, merge, how the files are built,
// tolerance, increment, iterations, angles, scale, translation, the cut between
// two files), then the bytes of the mesh file and of the file merged into it.
// Bits 6-7 of the tolerance's selector byte choose the way of pairing edges (0
// fixed, 1 tables, 2 grouped, 3 regathered) that the exact check, each nearby
// pass and hole filling are run again with on a copy, to give the same result. The whole run is
// made with one thread and again with three, which must leave the same record or fatal end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "pipeline_checks.h"

namespace {

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// A text mesh whose facets share corners often: a count, that many corners of
// four bytes (x, y, z in steps of 0.5, and a nudge of a millionth on one axis,
// so that some corners lie nearly on others), then three corner numbers per facet.
std::string indexed_mesh(fuzz::bytes piece) {
  fuzz::input_reader in(piece.data, piece.size);
  int count = in.byte() % 32 + 1;
  std::vector<stl_vertex> corners(count);
  for (stl_vertex &c : corners) {
    float xyz[3];
    for (float &v : xyz) v = static_cast<float>(static_cast<int8_t>(in.byte())) * 0.5f;
    int nudge = static_cast<int8_t>(in.byte());
    xyz[(nudge & 0xff) % 3] += static_cast<float>(nudge / 3) * 1e-6f;
    c = {xyz[0], xyz[1], xyz[2]};
  }
  std::string text = "solid indexed\n";
  while (in.rest().size >= 3) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (int k = 0; k < 3; k++) {
      const stl_vertex &c = corners[in.byte() % count];
      text += "vertex " + number(c.x) + " " + number(c.y) + " " + number(c.z) + "\n";
    }
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid indexed\n";
}

bool same_bytes(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

// the neighbour records' fields (the byte that pads a record holds nothing)
bool same_records(const stl_neighbors *a, const stl_neighbors *b, int count) {
  for (int i = 0; i < count; i++) {
    if (!same_bytes(a[i].neighbor, b[i].neighbor, sizeof a[i].neighbor) ||
        !same_bytes(a[i].which_vertex_not, b[i].which_vertex_not, sizeof a[i].which_vertex_not)) {
      return false;
    }
  }
  return true;
}

// the counters and bounds of a record, in one row
struct outcome_numbers {
  int counts[15];
  float values[8];
};

outcome_numbers numbers_of(const stl_stats &s) {
  return {{s.number_of_facets, s.connected_edges, s.connected_facets_1_edge,
           s.connected_facets_2_edge, s.connected_facets_3_edge, s.degenerate_facets,
           s.facets_removed, s.facets_added, s.facets_reversed, s.backwards_edges, s.normals_fixed,
           s.number_of_parts, s.edges_fixed, s.shared_vertices, s.collisions},
          {s.volume, s.shortest_edge, s.min.x, s.min.y, s.min.z, s.max.x, s.max.y, s.max.z}};
}

// the runs with one thread and with three, each kept or ended, leave the same
void check_same_runs(const stl_file &one, bool one_kept, const stl_file &three, bool three_kept) {
  if (one_kept != three_kept) fuzz::fail("a fatal end with one of 1 and 3 threads only");
  if (!one_kept) {
    if (std::strcmp(one.error_message, three.error_message) != 0) {
      fuzz::fail("fatal ends differ: \"%s\" with 1 thread, \"%s\" with 3", one.error_message,
                 three.error_message);
    }
    return;
  }
  const outcome_numbers a = numbers_of(one.stats), b = numbers_of(three.stats);
  const int facets = one.stats.number_of_facets;
  if (!same_bytes(&a, &b, sizeof a) ||
      !same_bytes(one.facet_start, three.facet_start,
                  static_cast<size_t>(facets) * sizeof(stl_facet)) ||
      !same_records(one.neighbors_start, three.neighbors_start, facets)) {
    fuzz::fail("the runs with 1 and 3 threads leave different records");
  }
}

std::string file_content(fuzz::bytes piece, int build_binary, int build_indexed) {
  if (build_indexed) return indexed_mesh(piece);
  if (build_binary) return fuzz::make_binary_file(piece);
  return std::string(reinterpret_cast<const char *>(piece.data), piece.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::silence_stdout();
  fuzz::input_reader in(data, size);
  tavrel::job j;
  fuzz::choices c = fuzz::decode_options(in, j);
  uint16_t cut = in.u16();
  fuzz::bytes rest = in.rest();
  size_t split = j.merge_flag ? cut % (rest.size + 1) : rest.size;
  std::string first = fuzz::scratch_path("first.stl");
  std::string second = fuzz::scratch_path("second.stl");
  std::string content = file_content({rest.data, split}, c.first_binary, c.first_indexed);
  fuzz::write_file(first, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});
  if (j.merge_flag) {
    content = file_content({rest.data + split, rest.size - split}, c.second_binary, 0);
    fuzz::write_file(second, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});
  }
  j.input_file = first.c_str();
  j.merge_name = second.c_str();

  stl_file runs[2];
  bool kept[2];
  for (int k = 0; k < 2; k++) {
    stl_set_threads(k == 0 ? 1 : 3);
    std::memset(&runs[k], 0, sizeof runs[k]);
    kept[k] = fuzz::guarded(&runs[k],
                            [&] { fuzz::run_pipeline(&runs[k], j, c.pairing, fuzz::kEveryMesh); });
  }
  check_same_runs(runs[0], kept[0], runs[1], kept[1]);
  for (int k = 0; k < 2; k++) {
    if (kept[k]) stl_close(&runs[k]);
  }
  return 0;
}
