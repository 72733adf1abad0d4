// Tests that the files the library writes in each indexed format read back as the facets they
// were written from, up to the facets' order and the rotation of their corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh_files.h"

namespace {

// each facet's corner bits with its smallest rotation first, the facets sorted: the same for
// files that give the same facets in another order or rotation
std::vector<std::vector<uint32_t>> canonical_facets(const stl_file &stl) {
  std::vector<std::vector<uint32_t>> facets;
  for (int i = 0; i < stl.stats.number_of_facets; i++) {
    std::vector<uint32_t> corners;
    for (const stl_vertex &v : stl.facet_start[i].vertex) {
      corners.insert(corners.end(), {bits_of(v.x), bits_of(v.y), bits_of(v.z)});
    }
    std::vector<uint32_t> best = corners;
    for (int r = 1; r < 3; r++) {
      std::rotate(corners.begin(), corners.begin() + 3, corners.end());
      best = std::min(best, corners);
    }
    facets.push_back(best);
  }
  std::sort(facets.begin(), facets.end());
  return facets;
}

struct Writer {
  const char *name;
  const char *file;
  stl_type type;
  std::function<void(const stl_file *, const char *)> write;
};

std::vector<Writer> writers() {
  std::vector<Writer> all = {
      {"OFF", "own.off", off_file, stl_write_off},
      {"binary PLY", "own.ply", ply_file,
       [](const stl_file *stl, const char *file) { stl_write_ply(stl, file, 0); }},
      {"ascii PLY", "own.ply", ply_file,
       [](const stl_file *stl, const char *file) { stl_write_ply(stl, file, 1); }},
      {"OBJ", "own.obj", obj_file, stl_write_obj},
  };
#if TAVREL_TEST_WITH_3MF
  all.push_back({"3MF", "own.3mf", threemf_file, stl_write_3mf});
#endif
  return all;
}

// A closed torus of 640 facets, also moved to where its coordinates need more than six
// decimals, written from its shared vertices in each format and read back: the same facets and
// bounds. The facets of an STL read back from a file of the tool's own used to come out as
// eight facets of an ASCII STL.
TEST(OwnFiles, ReadBackAsTheFacetsTheyWereWrittenFrom) {
  ScratchDir dir;
  std::vector<stl_facet> torus = damaged_torus(TorusDamage{32, 10});
  for (float shift : {0.0f, 1234.56789f}) {
    for (stl_facet &f : torus) {
      for (stl_vertex &v : f.vertex) v.x += shift;
    }
    Opened in(dir.write("torus.stl", binary_stl(torus)));
    stl_check_facets_exact(&in.stl);
    stl_generate_shared_vertices(&in.stl);
    for (const Writer &w : writers()) {
      SCOPED_TRACE(std::string(w.name) + " shifted by " + std::to_string(shift));
      w.write(&in.stl, dir.path_of(w.file).c_str());
      Opened back(dir.path_of(w.file));
      EXPECT_EQ(back.stl.stats.type, w.type);
      EXPECT_EQ(back.stl.stats.number_of_facets, 640);
      EXPECT_EQ(canonical_facets(back.stl), canonical_facets(in.stl));
      EXPECT_TRUE(same_point_bits(back.stl.stats.min, in.stl.stats.min));
      EXPECT_TRUE(same_point_bits(back.stl.stats.max, in.stl.stats.max));
    }
  }
}

}  // namespace
