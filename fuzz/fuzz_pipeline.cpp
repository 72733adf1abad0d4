// Fuzz target: the program's whole pipeline, with options taken from the input, then every writer, checking the records after each stage.
//
// Input: 26 option bytes (stages, transforms, merge, how the files are built,
// tolerance, increment, iterations, angles, scale, translation, the cut between
// two files), then the bytes of the mesh file and of the file merged into it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const float kTolerances[16] = {0,    1e-30f, 1e-7f, 1e-5f, 1e-3f, 0.01f, 0.05f,  0.1f,
                               0.5f, 1,      2,     10,    1e6f,  1e30f, -0.01f, kInf};
const float kScales[16] = {1,      2,     0.5f, -1,   0,      1e-20f, 1e20f, 3.7f,
                           -0.25f, 1e38f, kInf, kNaN, 1e-45f, 10,     0.1f,  -3};

// What the command line would ask for; zero means the option is absent.
struct options {
  int fixall = 1, exact = 0, nearby = 0, remove_unconnected = 0, fill_holes = 0;
  int normal_directions = 0, normal_values = 0, reverse_all = 0;
  int rotate[3] = {0, 0, 0};
  float angle[3] = {0, 0, 0};
  int mirror[3] = {0, 0, 0};
  int scale = 0, translate = 0, merge = 0;
  float scale_factor = 0;
  float trans[3] = {0, 0, 0};
  int tolerance_flag = 0, increment_flag = 0;
  float tolerance = 0, increment = 0;
  int iterations = 2;
  int first_binary = 0, second_binary = 0, first_indexed = 0;
  stl_edge_pairing pairing = stl_edge_pairing::standard;  // how the connect unit pairs edges
};

// a selector byte (bits 0-3 a table entry, bit 4 the raw value instead, bit 5 whether the
// option is given, bits 6-7 for the caller) and a raw float
float chosen_value(fuzz::input_reader &in, const float table[16], bool *given, int *high_bits) {
  uint8_t selector = in.byte();
  float raw = in.f32();
  if (given != nullptr) *given = (selector & 0x20) != 0;
  if (high_bits != nullptr) *high_bits = selector >> 6;
  return (selector & 0x10) ? raw : table[selector & 15];
}

const stl_edge_pairing kPairings[4] = {stl_edge_pairing::standard, stl_edge_pairing::fixed,
                                       stl_edge_pairing::tables, stl_edge_pairing::grouped};

options decode_options(fuzz::input_reader &in) {
  options o;
  uint8_t stages = in.byte();
  uint8_t transforms = in.byte();
  uint8_t misc = in.byte();
  int *stage_flags[8] = {&o.exact,
                         &o.nearby,
                         &o.remove_unconnected,
                         &o.fill_holes,
                         &o.normal_directions,
                         &o.normal_values,
                         &o.reverse_all,
                         nullptr};
  for (int b = 0; b < 8; b++) {
    if ((stages >> b & 1) == 0) continue;
    o.fixall = 0;  // every stage option and --no-check clear it
    if (stage_flags[b] != nullptr) *stage_flags[b] = 1;
  }
  for (int k = 0; k < 3; k++) {
    o.rotate[k] = transforms >> k & 1;
    o.mirror[k] = transforms >> (3 + k) & 1;
  }
  o.scale = transforms >> 6 & 1;
  o.translate = transforms >> 7 & 1;
  o.merge = misc & 1;
  o.first_binary = misc >> 1 & 1;
  o.second_binary = misc >> 2 & 1;
  o.first_indexed = misc >> 3 & 1;
  int iterations = misc >> 5;
  o.iterations = iterations == 0 ? 2 : iterations == 7 ? 0 : iterations;

  bool given = false;
  int pairing = 0;
  o.tolerance = chosen_value(in, kTolerances, &given, &pairing);
  o.tolerance_flag = given;
  o.pairing = kPairings[pairing];
  o.increment = chosen_value(in, kTolerances, &given, nullptr);
  o.increment_flag = given;
  for (float &a : o.angle) a = static_cast<float>(static_cast<int8_t>(in.byte())) * 3.0f;
  o.scale_factor = chosen_value(in, kScales, nullptr, nullptr);
  for (float &t : o.trans) t = static_cast<float>(static_cast<int8_t>(in.byte())) * 0.5f;
  return o;
}

void check_normals_current(const stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    stl_facet facet = stl->facet_start[i];
    float normal[3];
    stl_calculate_normal(normal, &facet);
    stl_normalize_vector(normal);
    const float *stored = &facet.normal.x;
    for (int k = 0; k < 3; k++) {
      if (!fuzz::same_value(normal[k], stored[k])) {
        fuzz::fail("normal values: facet %d keeps %.9g where %.9g is computed", i,
                   static_cast<double>(stored[k]), static_cast<double>(normal[k]));
      }
    }
  }
}

// a copy of the record's arrays and counters, released with stl_close
stl_file copy_of(const stl_file *stl) {
  stl_file copy = *stl;
  size_t capacity = static_cast<size_t>(stl->stats.facets_malloced);
  copy.facet_start = stl_calloc_or_fail<stl_facet>(capacity, "copy");
  copy.neighbors_start = stl_calloc_or_fail<stl_neighbors>(capacity, "copy");
  if (capacity > 0) {
    std::memcpy(copy.facet_start, stl->facet_start, capacity * sizeof(stl_facet));
    std::memcpy(copy.neighbors_start, stl->neighbors_start, capacity * sizeof(stl_neighbors));
  }
  copy.v_indices = nullptr;
  copy.v_shared = nullptr;
  return copy;
}

// Every way of pairing edges must leave what the fixed tables of 81397 chains leave: the same
// facets, neighbour records and counters.
void check_exact_like_fixed_tables(const stl_file *stl, stl_file *reference,
                                   stl_edge_pairing used) {
  stl_set_edge_pairing(stl_edge_pairing::fixed);
  try {
    stl_check_facets_exact(reference);
  } catch (const stl_fatal_end &) {
    stl_release_edge_table(reference);
    stl_close(reference);
    stl_set_edge_pairing(used);
    throw;
  }
  stl_set_edge_pairing(used);
  const stl_stats &a = stl->stats, &b = reference->stats;
  if (a.number_of_facets != b.number_of_facets || a.connected_edges != b.connected_edges ||
      a.connected_facets_1_edge != b.connected_facets_1_edge ||
      a.connected_facets_2_edge != b.connected_facets_2_edge ||
      a.connected_facets_3_edge != b.connected_facets_3_edge ||
      a.degenerate_facets != b.degenerate_facets || a.facets_removed != b.facets_removed ||
      std::memcmp(&a.shortest_edge, &b.shortest_edge, sizeof a.shortest_edge) != 0) {
    fuzz::fail("exact check: counters differ from the fixed tables'");
  }
  for (int i = 0; i < a.number_of_facets; i++) {
    if (std::memcmp(&stl->facet_start[i], &reference->facet_start[i], sizeof(stl_facet)) != 0) {
      fuzz::fail("exact check: facet %d differs from the fixed tables'", i);
    }
    const stl_neighbors &x = stl->neighbors_start[i], &y = reference->neighbors_start[i];
    for (int j = 0; j < 3; j++) {
      if (x.neighbor[j] != y.neighbor[j] ||
          (x.neighbor[j] != -1 && x.which_vertex_not[j] != y.which_vertex_not[j])) {
        fuzz::fail("exact check: facet %d edge %d differs from the fixed tables'", i, j);
      }
    }
  }
  stl_close(reference);
}

// Orientation fixing must leave what the depth-first walk leaves on a copy: the same facets,
// every neighbour record entry and the same counters.
void fix_directions_like_walk(stl_file *stl) {
  stl_file reference = copy_of(stl);
  try {
    stl_fix_normal_directions(stl);
    stl_set_orientation_walk(stl_orientation_walk::depth_first);
    stl_fix_normal_directions(&reference);
  } catch (const stl_fatal_end &) {
    stl_set_orientation_walk(stl_orientation_walk::standard);
    stl_close(&reference);
    throw;
  }
  stl_set_orientation_walk(stl_orientation_walk::standard);
  const stl_stats &a = stl->stats, &b = reference.stats;
  if (a.facets_reversed != b.facets_reversed || a.number_of_parts != b.number_of_parts ||
      a.normals_fixed != b.normals_fixed) {
    fuzz::fail("normal directions: counters differ from the walk's");
  }
  for (int i = 0; i < a.number_of_facets; i++) {
    const stl_facet &x = stl->facet_start[i], &y = reference.facet_start[i];
    if (std::memcmp(&x.normal, &y.normal, sizeof x.normal) != 0 ||
        std::memcmp(x.vertex, y.vertex, sizeof x.vertex) != 0) {
      fuzz::fail("normal directions: facet %d differs from the walk's", i);
    }
    const stl_neighbors &p = stl->neighbors_start[i], &q = reference.neighbors_start[i];
    if (std::memcmp(p.neighbor, q.neighbor, sizeof p.neighbor) != 0 ||
        std::memcmp(p.which_vertex_not, q.which_vertex_not, sizeof p.which_vertex_not) != 0) {
      fuzz::fail("normal directions: records of facet %d differ from the walk's", i);
    }
  }
  stl_close(&reference);
}

// Where the corner classes apply they must leave what the fan walks leave: every index, the
// whole vertex list and its counters. The standard way's result is left in the record.
void check_shared_like_fan_walks(stl_file *stl) {
  const int n = stl->stats.number_of_facets;
  try {
    stl_set_shared_walk(stl_shared_walk::fan_walks);
    stl_generate_shared_vertices(stl);
    std::vector<v_indices_struct> indices(stl->v_indices, stl->v_indices + n);
    std::vector<stl_vertex> vertices(stl->v_shared, stl->v_shared + stl->stats.shared_malloced);
    const int count = stl->stats.shared_vertices;
    stl_set_shared_walk(stl_shared_walk::corner_classes);
    stl_generate_shared_vertices(stl);
    // where they do not apply every index stays -1
    if (n > 0 && stl->v_indices[0].vertex[0] != -1) {
      if (stl->stats.shared_vertices != count ||
          stl->stats.shared_malloced != static_cast<int>(vertices.size())) {
        fuzz::fail("shared vertices: corner classes count %d of %d, the fan walks %d of %zu",
                   stl->stats.shared_vertices, stl->stats.shared_malloced, count, vertices.size());
      }
      for (int i = 0; i < n; i++) {
        if (std::memcmp(&stl->v_indices[i], &indices[i], sizeof indices[i]) != 0) {
          fuzz::fail("shared vertices: corner classes differ from the fan walks at facet %d", i);
        }
      }
      for (size_t k = 0; k < vertices.size(); k++) {
        if (std::memcmp(&stl->v_shared[k], &vertices[k], sizeof vertices[k]) != 0) {
          fuzz::fail("shared vertices: corner classes differ from the fan walks at vertex %zu", k);
        }
      }
    }
    stl_set_shared_walk(stl_shared_walk::standard);
    stl_generate_shared_vertices(stl);
  } catch (const stl_fatal_end &) {
    stl_set_shared_walk(stl_shared_walk::standard);
    throw;
  }
}

void apply_transforms(stl_file *stl, const options &o) {
  if (o.rotate[0]) stl_rotate_x(stl, o.angle[0]);
  if (o.rotate[1]) stl_rotate_y(stl, o.angle[1]);
  if (o.rotate[2]) stl_rotate_z(stl, o.angle[2]);
  if (o.mirror[0]) stl_mirror_xy(stl);
  if (o.mirror[1]) stl_mirror_yz(stl);
  if (o.mirror[2]) stl_mirror_xz(stl);
  if (o.scale) stl_scale(stl, o.scale_factor);
  if (o.translate) stl_translate(stl, o.trans[0], o.trans[1], o.trans[2]);
}

bool fully_connected(const stl_stats &s) { return s.connected_facets_3_edge >= s.number_of_facets; }

void run_nearby(stl_file *stl, options &o) {
  if (!o.tolerance_flag) o.tolerance = stl->stats.shortest_edge;
  if (!o.increment_flag) o.increment = stl->stats.bounding_diameter / 10000.0f;
  if (fully_connected(stl->stats)) return;
  for (int i = 1; i <= o.iterations; i++) {
    if (i > 1 && fully_connected(stl->stats)) return;
    stl_check_facets_nearby(stl, o.tolerance);
    fuzz::check_neighbors(stl, "nearby check");
    o.tolerance = o.tolerance + o.increment;
  }
}

bool connects_facets(const options &o) {
  return o.exact || o.fixall || o.nearby || o.remove_unconnected || o.fill_holes ||
         o.normal_directions;
}

// A conversion opens the mesh without neighbour records: the same stages on such a record must
// give the facets and counters of the record with them, and end where it ends.
void check_conversion_without_neighbors(const stl_file *stl, const options &o,
                                        const std::string &first, const std::string &second) {
  stl_file bare;
  std::memset(&bare, 0, sizeof bare);
  bool ended = !fuzz::guarded(&bare, [&] {
    stl_open_without_neighbors(&bare, first.c_str());
    apply_transforms(&bare, o);
    if (o.merge) stl_open_merge(&bare, second.c_str());
    if (o.reverse_all) stl_reverse_all_facets(&bare);
    if (o.normal_values) stl_fix_normal_values(&bare);
    stl_calculate_volume(&bare);
  });
  if (ended) fuzz::fail("conversion without neighbour records ended where the full one did not");
  if (bare.neighbors_start != nullptr) fuzz::fail("conversion without neighbour records has some");
  if (std::memcmp(&bare.stats, &stl->stats, sizeof bare.stats) != 0) {
    fuzz::fail("conversion without neighbour records: counters differ");
  }
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    if (std::memcmp(&bare.facet_start[i], &stl->facet_start[i], sizeof(stl_facet)) != 0) {
      fuzz::fail("conversion without neighbour records: facet %d differs", i);
    }
  }
  stl_close(&bare);
}

// the stages in the program's fixed order, each followed by the checks that hold after it
void run_pipeline(stl_file *stl, options &o, const std::string &first, const std::string &second) {
  const bool connects = connects_facets(o);
  stl_open(stl, first.c_str());
  apply_transforms(stl, o);
  if (o.merge) stl_open_merge(stl, second.c_str());
  fuzz::check_neighbors(stl, "reading");

  if (connects) {
    stl_file reference = copy_of(stl);
    try {
      stl_check_facets_exact(stl);
    } catch (const stl_fatal_end &) {
      stl_close(&reference);
      throw;
    }
    if (o.pairing != stl_edge_pairing::fixed)
      check_exact_like_fixed_tables(stl, &reference, o.pairing);
    else
      stl_close(&reference);
    stl_stats &s = stl->stats;
    s.facets_w_1_bad_edge = s.connected_facets_2_edge - s.connected_facets_3_edge;
    s.facets_w_2_bad_edge = s.connected_facets_1_edge - s.connected_facets_2_edge;
    s.facets_w_3_bad_edge = s.number_of_facets - s.connected_facets_1_edge;
    o.exact = 1;
    fuzz::check_neighbors(stl, "exact check");
    fuzz::check_exact_pairs(stl, "exact check");
    fuzz::check_no_degenerate(stl, "exact check");
  }
  if (o.nearby || o.fixall) run_nearby(stl, o);
  if ((o.fill_holes || o.fixall || o.remove_unconnected) && !fully_connected(stl->stats)) {
    stl_remove_unconnected_facets(stl);
    fuzz::check_neighbors(stl, "removal");
    fuzz::check_no_degenerate(stl, "removal");
  }
  if ((o.fill_holes || o.fixall) && !fully_connected(stl->stats)) {
    stl_fill_holes(stl);
    fuzz::check_neighbors(stl, "hole filling");
  }
  if (o.reverse_all) {
    stl_reverse_all_facets(stl);
    fuzz::check_neighbors(stl, "reversal");
  }
  if (o.normal_directions || o.fixall) {
    fix_directions_like_walk(stl);
    fuzz::check_neighbors(stl, "normal directions");
  }
  if (o.normal_values || o.fixall) {
    stl_fix_normal_values(stl);
    check_normals_current(stl);
  }
  stl_calculate_volume(stl);
  fuzz::check_neighbors(stl, "volume");
  if (!connects) check_conversion_without_neighbors(stl, o, first, second);
  if (o.exact) stl_verify_neighbors(stl);

  check_shared_like_fan_walks(stl);
  fuzz::check_indexed_writers(stl);
  fuzz::check_stl_round_trip(stl);
  if (o.exact) stl_stats_out(stl, stdout, first.c_str());
}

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
  options o = decode_options(in);
  uint16_t cut = in.u16();
  fuzz::bytes rest = in.rest();
  size_t split = o.merge ? cut % (rest.size + 1) : rest.size;
  std::string first = fuzz::scratch_path("first.stl");
  std::string second = fuzz::scratch_path("second.stl");
  std::string content = file_content({rest.data, split}, o.first_binary, o.first_indexed);
  fuzz::write_file(first, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});
  if (o.merge) {
    content = file_content({rest.data + split, rest.size - split}, o.second_binary, 0);
    fuzz::write_file(second, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});
  }

  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  stl_set_edge_pairing(o.pairing);
  if (fuzz::guarded(&stl, [&] { run_pipeline(&stl, o, first, second); })) stl_close(&stl);
  stl_set_edge_pairing(stl_edge_pairing::standard);
  return 0;
}
