// The pipeline harness shared by the fuzz targets that run the program's stages: the options
// read from the input, and the run of every stage under the invariant checks.
#include "pipeline_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "connect.h"
#include "memory.h"
#include "orientation.h"
#include "shared_walks.h"

namespace fuzz {

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const float kTolerances[16] = {0,    1e-30f, 1e-7f, 1e-5f, 1e-3f, 0.01f, 0.05f,  0.1f,
                               0.5f, 1,      2,     10,    1e6f,  1e30f, -0.01f, kInf};
const float kScales[16] = {1,      2,     0.5f, -1,   0,      1e-20f, 1e20f, 3.7f,
                           -0.25f, 1e38f, kInf, kNaN, 1e-45f, 10,     0.1f,  -3};

using tavrel::edge_pairing;

const edge_pairing kPairings[4] = {edge_pairing::fixed, edge_pairing::tables, edge_pairing::grouped,
                                   edge_pairing::regathered};
const char *const kPairingNames[4] = {"fixed", "tables", "grouped", "regathered"};

// a selector byte (bits 0-3 a table entry, bit 4 the raw value instead, bit 5 whether the
// option is given, bits 6-7 for the caller) and a raw float
float chosen_value(input_reader &in, const float table[16], bool *given, int *high_bits) {
  uint8_t selector = in.byte();
  float raw = in.f32();
  if (given != nullptr) *given = (selector & 0x20) != 0;
  if (high_bits != nullptr) *high_bits = selector >> 6;
  return (selector & 0x10) ? raw : table[selector & 15];
}

void check_normals_current(const stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    stl_facet facet = stl->facet_start[i];
    float normal[3];
    stl_calculate_normal(normal, &facet);
    stl_normalize_vector(normal);
    const float *stored = &facet.normal.x;
    for (int k = 0; k < 3; k++) {
      if (!same_value(normal[k], stored[k])) {
        fail("normal values: facet %d keeps %.9g where %.9g is computed", i,
             static_cast<double>(stored[k]), static_cast<double>(normal[k]));
      }
    }
  }
}

// A copy of a record's arrays and counters that owns them: released on every way out, a fatal
// end of a stage or of the engine run on the copy included, so that nothing leaks.
class record_copy {
 public:
  record_copy() { std::memset(&stl_, 0, sizeof stl_); }
  record_copy(const record_copy &) = delete;
  record_copy &operator=(const record_copy &) = delete;
  ~record_copy() { release(); }

  stl_file *take(const stl_file *stl) {
    release();
    stl_ = *stl;
    size_t capacity = static_cast<size_t>(stl->stats.facets_malloced);
    // the record's pointers stay out of the copy until it owns arrays of its own; no table
    // lives between stages
    stl_.fp = nullptr;
    stl_.heads = nullptr;
    stl_.tail = nullptr;
    stl_.facet_start = nullptr;
    stl_.neighbors_start = nullptr;
    stl_.v_indices = nullptr;
    stl_.v_shared = nullptr;
    held_ = true;
    stl_.facet_start = tavrel::calloc_or_fail<stl_facet>(capacity, "copy");
    stl_.neighbors_start = tavrel::calloc_or_fail<stl_neighbors>(capacity, "copy");
    if (capacity > 0) {
      std::memcpy(stl_.facet_start, stl->facet_start, capacity * sizeof(stl_facet));
      std::memcpy(stl_.neighbors_start, stl->neighbors_start, capacity * sizeof(stl_neighbors));
    }
    return &stl_;
  }

  void release() {
    if (!held_) return;
    held_ = false;
    tavrel::release_edge_table(&stl_);
    stl_close(&stl_);
  }

  bool held() const { return held_; }
  stl_file *get() { return &stl_; }

 private:
  stl_file stl_;
  bool held_ = false;
};

// Every way of pairing edges must leave what the standard way leaves: the same facets,
// neighbour records and counters.
void check_same_connections(const stl_file *stl, const stl_file *other, const char *stage,
                            const char *way) {
  const stl_stats &a = stl->stats, &b = other->stats;
  if (a.number_of_facets != b.number_of_facets || a.connected_edges != b.connected_edges ||
      a.connected_facets_1_edge != b.connected_facets_1_edge ||
      a.connected_facets_2_edge != b.connected_facets_2_edge ||
      a.connected_facets_3_edge != b.connected_facets_3_edge ||
      a.degenerate_facets != b.degenerate_facets || a.facets_removed != b.facets_removed ||
      a.edges_fixed != b.edges_fixed || a.facets_added != b.facets_added ||
      std::memcmp(&a.shortest_edge, &b.shortest_edge, sizeof a.shortest_edge) != 0) {
    fail("%s: counters differ under the %s pairing", stage, way);
  }
  for (int i = 0; i < a.number_of_facets; i++) {
    if (std::memcmp(&stl->facet_start[i], &other->facet_start[i], sizeof(stl_facet)) != 0) {
      fail("%s: facet %d differs under the %s pairing", stage, i, way);
    }
    const stl_neighbors &x = stl->neighbors_start[i], &y = other->neighbors_start[i];
    for (int j = 0; j < 3; j++) {
      if (x.neighbor[j] != y.neighbor[j] ||
          (x.neighbor[j] != -1 && x.which_vertex_not[j] != y.which_vertex_not[j])) {
        fail("%s: facet %d edge %d differs under the %s pairing", stage, i, j, way);
      }
    }
  }
}

// Orientation fixing must leave what the depth-first walk leaves on a copy: the same facets,
// every neighbour record entry and the same counters.
void check_directions_like_walk(const stl_file *stl, stl_file *walked) {
  tavrel::orient_depth_first(walked);
  const stl_stats &a = stl->stats, &b = walked->stats;
  if (a.facets_reversed != b.facets_reversed || a.number_of_parts != b.number_of_parts ||
      a.normals_fixed != b.normals_fixed) {
    fail("normal directions: counters differ from the walk's");
  }
  for (int i = 0; i < a.number_of_facets; i++) {
    const stl_facet &x = stl->facet_start[i], &y = walked->facet_start[i];
    if (std::memcmp(&x.normal, &y.normal, sizeof x.normal) != 0 ||
        std::memcmp(x.vertex, y.vertex, sizeof x.vertex) != 0) {
      fail("normal directions: facet %d differs from the walk's", i);
    }
    const stl_neighbors &p = stl->neighbors_start[i], &q = walked->neighbors_start[i];
    if (std::memcmp(p.neighbor, q.neighbor, sizeof p.neighbor) != 0 ||
        std::memcmp(p.which_vertex_not, q.which_vertex_not, sizeof p.which_vertex_not) != 0) {
      fail("normal directions: records of facet %d differ from the walk's", i);
    }
  }
}

// the most facets the exact check is run again by the other route of the threads on: on many
// threads the shared coverage counters slow a fuzzing build many times over
constexpr int kOtherRouteFacets = 1 << 16;

// The checks that hold after each stage, and the stages run again on a copy by another way
// that must give the same result.
class checking_observer : public tavrel::stage_observer {
 public:
  checking_observer(const tavrel::job &j, int pairing) : job_(j), pairing_(pairing) {}

  void before(tavrel::stage s, stl_file *stl) override {
    using tavrel::stage;
    switch (s) {
      case stage::exact_check:
        copy_.take(stl);
        if (stl->stats.number_of_facets <= kOtherRouteFacets) other_route_.take(stl);
        break;
      case stage::nearby_pass:
      case stage::hole_filling: copy_.take(stl); break;
      // the walk needs at least one facet; with none the stage does nothing
      case stage::normal_directions:
        if (stl->stats.number_of_facets > 0) copy_.take(stl);
        break;
      default: break;
    }
  }

  void after(tavrel::stage s, stl_file *stl) override {
    using tavrel::stage;
    switch (s) {
      case stage::transforms: check_neighbors(stl, "reading"); break;
      case stage::merge: check_neighbors(stl, "merging"); break;
      case stage::exact_check:
        tavrel::check_facets_exact(copy_.get(), kPairings[pairing_]);
        compare_copy(stl, "exact check");
        check_neighbors(stl, "exact check");
        check_exact_pairs(stl, "exact check");
        check_no_degenerate(stl, "exact check");
        if (other_route_.held()) check_exact_on_other_route(stl);
        break;
      case stage::nearby_pass:
        // the job still holds this pass's tolerance
        tavrel::check_facets_nearby(copy_.get(), job_.tolerance, kPairings[pairing_]);
        compare_copy(stl, "nearby check");
        check_neighbors(stl, "nearby check");
        break;
      case stage::removal:
        check_neighbors(stl, "removal");
        check_no_degenerate(stl, "removal");
        break;
      case stage::hole_filling:
        tavrel::fill_holes(copy_.get(), kPairings[pairing_]);
        compare_copy(stl, "hole filling");
        check_neighbors(stl, "hole filling");
        break;
      case stage::reversal: check_neighbors(stl, "reversal"); break;
      case stage::normal_directions:
        if (copy_.held()) check_directions_like_walk(stl, copy_.get());
        copy_.release();
        check_neighbors(stl, "normal directions");
        break;
      case stage::normal_values: check_normals_current(stl); break;
      case stage::volume: check_neighbors(stl, "volume"); break;
      default: break;
    }
  }

 private:
  // The exact check by the other route of the threads: on fewer than kSharedCheckThreads it
  // starts on the table, on that many it pairs by partitions from the first facet and replays
  // the table's chain steps. Both leave the same records, counters and chain steps.
  void check_exact_on_other_route(const stl_file *stl) {
    const int threads = stl_threads();
    const int other = threads >= tavrel::kSharedCheckThreads ? 1 : tavrel::kSharedCheckThreads;
    stl_set_threads(other);
    tavrel::check_facets_exact(other_route_.get(), tavrel::edge_pairing::standard);
    stl_set_threads(threads);
    const int steps = other_route_.get()->stats.collisions;
    check_same_connections(stl, other_route_.get(), "exact check", "other thread count's");
    if (steps != stl->stats.collisions) {
      fail("exact check: %d chain steps on %d threads, %d on %d", stl->stats.collisions, threads,
           steps, other);
    }
    other_route_.release();
  }

  void compare_copy(const stl_file *stl, const char *stage) {
    check_same_connections(stl, copy_.get(), stage, kPairingNames[pairing_]);
    copy_.release();
  }

  const tavrel::job &job_;
  int pairing_;
  record_copy copy_;
  record_copy other_route_;
};

// Where the corner classes apply they must leave what the fan walks leave: every index, the
// whole vertex list and its counters. The standard way's result is left in the record.
void check_shared_like_fan_walks(stl_file *stl) {
  const int n = stl->stats.number_of_facets;
  tavrel::generate_by_fan_walks(stl);
  std::vector<v_indices_struct> indices(stl->v_indices, stl->v_indices + n);
  std::vector<stl_vertex> vertices(stl->v_shared, stl->v_shared + stl->stats.shared_malloced);
  const int count = stl->stats.shared_vertices;
  if (tavrel::generate_by_corner_classes(stl)) {
    if (stl->stats.shared_vertices != count ||
        stl->stats.shared_malloced != static_cast<int>(vertices.size())) {
      fail("shared vertices: corner classes count %d of %d, the fan walks %d of %zu",
           stl->stats.shared_vertices, stl->stats.shared_malloced, count, vertices.size());
    }
    for (int i = 0; i < n; i++) {
      if (std::memcmp(&stl->v_indices[i], &indices[i], sizeof indices[i]) != 0) {
        fail("shared vertices: corner classes differ from the fan walks at facet %d", i);
      }
    }
    for (size_t k = 0; k < vertices.size(); k++) {
      if (std::memcmp(&stl->v_shared[k], &vertices[k], sizeof vertices[k]) != 0) {
        fail("shared vertices: corner classes differ from the fan walks at vertex %zu", k);
      }
    }
  }
  stl_generate_shared_vertices(stl);
}

// A conversion opens the mesh without neighbour records: the same job run on such a record must
// give the facets and counters of the record with them, and end where it ends.
void check_conversion_without_neighbors(const stl_file *stl, const tavrel::job &asked) {
  tavrel::job j = asked;
  stl_file bare;
  std::memset(&bare, 0, sizeof bare);
  bool ended = !guarded(&bare, [&] {
    tavrel::open_input(&bare, j);
    tavrel::run_stages(&bare, j);
  });
  if (ended) fail("conversion without neighbour records ended where the full one did not");
  if (bare.neighbors_start != nullptr) fail("conversion without neighbour records has some");
  if (std::memcmp(&bare.stats, &stl->stats, sizeof bare.stats) != 0) {
    fail("conversion without neighbour records: counters differ");
  }
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    if (std::memcmp(&bare.facet_start[i], &stl->facet_start[i], sizeof(stl_facet)) != 0) {
      fail("conversion without neighbour records: facet %d differs", i);
    }
  }
  stl_close(&bare);
}

}  // namespace

choices decode_options(input_reader &in, tavrel::job &j) {
  choices c;
  uint8_t stages = in.byte();
  uint8_t transforms = in.byte();
  uint8_t misc = in.byte();
  int *stage_flags[8] = {&j.exact_flag,
                         &j.nearby_flag,
                         &j.remove_unconnected_flag,
                         &j.fill_holes_flag,
                         &j.normal_directions_flag,
                         &j.normal_values_flag,
                         &j.reverse_all_flag,
                         nullptr};
  for (int b = 0; b < 8; b++) {
    if ((stages >> b & 1) == 0) continue;
    j.fixall_flag = 0;  // every stage option and --no-check clear it
    if (stage_flags[b] != nullptr) *stage_flags[b] = 1;
  }
  int *rotate[3] = {&j.rotate_x_flag, &j.rotate_y_flag, &j.rotate_z_flag};
  int *mirror[3] = {&j.mirror_xy_flag, &j.mirror_yz_flag, &j.mirror_xz_flag};
  for (int k = 0; k < 3; k++) {
    *rotate[k] = transforms >> k & 1;
    *mirror[k] = transforms >> (3 + k) & 1;
  }
  j.scale_flag = transforms >> 6 & 1;
  j.translate_flag = transforms >> 7 & 1;
  j.merge_flag = misc & 1;
  c.first_binary = misc >> 1 & 1;
  c.second_binary = misc >> 2 & 1;
  c.first_indexed = misc >> 3 & 1;
  int iterations = misc >> 5;
  j.iterations = iterations == 0 ? 2 : iterations == 7 ? 0 : iterations;

  bool given = false;
  j.tolerance = chosen_value(in, kTolerances, &given, &c.pairing);
  j.tolerance_flag = given;
  j.increment = chosen_value(in, kTolerances, &given, nullptr);
  j.increment_flag = given;
  for (float *a : {&j.rotate_x_angle, &j.rotate_y_angle, &j.rotate_z_angle}) {
    *a = static_cast<float>(static_cast<int8_t>(in.byte())) * 3.0f;
  }
  j.scale_factor = chosen_value(in, kScales, nullptr, nullptr);
  for (float *t : {&j.x_trans, &j.y_trans, &j.z_trans}) {
    *t = static_cast<float>(static_cast<int8_t>(in.byte())) * 0.5f;
  }
  return c;
}

void run_pipeline(stl_file *stl, const tavrel::job &asked, int pairing, int text_check_facets) {
  tavrel::job j = asked;
  stl_open(stl, j.input_file);
  {
    checking_observer observer(j, pairing);
    tavrel::run_stages(stl, j, &observer);
  }
  if (!tavrel::connects_facets(asked)) check_conversion_without_neighbors(stl, asked);

  check_shared_like_fan_walks(stl);
  check_binary_round_trip(stl);
  if (stl->stats.number_of_facets <= text_check_facets) {
    check_indexed_writers(stl);
    check_ascii_round_trip(stl);
  }
  if (j.exact_flag) stl_stats_out(stl, stdout, j.input_file);
}

}  // namespace fuzz
