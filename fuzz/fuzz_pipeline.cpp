// Fuzz target: the program's whole pipeline, with options taken from the input, then every writer, checking the records after each stage.
//
// Input: 26 option bytes (stages, transforms, merge, how the files are built,
// tolerance, increment, iterations, angles, scale, translation, the cut between
// two files), then the bytes of the mesh file and of the file merged into it.
// Bits 6-7 of the tolerance's selector byte choose the way of pairing edges (0
// fixed, 1 tables, 2 grouped, 3 regathered) that the exact check, each nearby
// pass and hole filling are run again with on a copy, to give the same result.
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

  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  auto run = [&] { fuzz::run_pipeline(&stl, j, c.pairing, fuzz::kEveryMesh); };
  if (fuzz::guarded(&stl, run)) stl_close(&stl);
  return 0;
}
