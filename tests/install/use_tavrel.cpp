// A C++ program built against the installed library: the full default repair, written as ASCII STL.
#include <cstdio>
#include <string>

#include <tavrel/stl.h>

namespace {

// releases the mesh however the function is left
struct Mesh {
  stl_file stl{};
  // By default stl_open prints its message and exits with status 1 when reading fails, so no check
  // follows it here.
  explicit Mesh(const std::string &name) { stl_open(&stl, name.c_str()); }
  ~Mesh() { stl_close(&stl); }
  // A copy would share the mesh's arrays, and both destructors would release them.
  Mesh(const Mesh &) = delete;
  Mesh &operator=(const Mesh &) = delete;
};

bool fully_connected(const stl_stats &st) {
  return st.connected_facets_3_edge >= st.number_of_facets;
}

void repair(stl_file *stl) {
  stl_stats &st = stl->stats;
  stl_check_facets_exact(stl);
  // The connected counters are cumulative: a facet with three connected edges counts in all three.
  // With 12 facets and counters 12, 11 and 9 for one, two and three edges, the differences give 2,
  // 1 and 0.
  st.facets_w_1_bad_edge = st.connected_facets_2_edge - st.connected_facets_3_edge;
  st.facets_w_2_bad_edge = st.connected_facets_1_edge - st.connected_facets_2_edge;
  st.facets_w_3_bad_edge = st.number_of_facets - st.connected_facets_1_edge;
  float tolerance = st.shortest_edge;
  const float increment = st.bounding_diameter / 10000.0f;
  // At most two passes: shortest edge 0.5 and diameter 100 give tolerances 0.5, then 0.51. The
  // reference st shows each test the current counters.
  for (int i = 0; i < 2 && !fully_connected(st); i++) {
    stl_check_facets_nearby(stl, tolerance);
    tolerance += increment;
  }
  if (!fully_connected(st)) stl_remove_unconnected_facets(stl);
  if (!fully_connected(st)) stl_fill_holes(stl);
  stl_fix_normal_directions(stl);
  stl_fix_normal_values(stl);
  // Measured last, on the repaired facets.
  stl_calculate_volume(stl);
  stl_verify_neighbors(stl);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.stl output.stl\n", argv[0]);
    return 2;
  }
  Mesh mesh(argv[1]);
  repair(&mesh.stl);
  const std::string label = std::string("Processed by Tavrel version ") + TAVREL_VERSION;
  stl_write_ascii(&mesh.stl, argv[2], label.c_str());
  std::printf("facets %d, all edges connected %d, volume %f\n", mesh.stl.stats.number_of_facets,
              mesh.stl.stats.connected_facets_3_edge, static_cast<double>(mesh.stl.stats.volume));
  return 0;
}
