// Shared-vertex generation: one fan walk at a time around each corner not yet reached, and the
// corner classes walked many side by side where the records lie far apart.
#include "shared_walks.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "fan_walk.h"
#include "memory.h"

namespace tavrel {
namespace {

const char *const kGenerate = "stl_generate_shared_vertices";

// the vertex list grows by this fixed step, never by doubling
const int kSharedGrowth = 1024;

// the arrays as a fresh generation starts them: every index -1, no vertex, room for n / 2
void set_up_shared_arrays(stl_file *stl) {
  int n = stl->stats.number_of_facets;
  // a second run replaces the arrays of the first instead of leaking them
  std::free(stl->v_indices);
  std::free(stl->v_shared);
  stl->v_indices = calloc_or_fail<v_indices_struct>(static_cast<size_t>(n), kGenerate);
  stl->v_shared = calloc_or_fail<stl_vertex>(static_cast<size_t>(n / 2), kGenerate);
  stl->stats.shared_malloced = n / 2;
  stl->stats.shared_vertices = 0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) stl->v_indices[i].vertex[j] = -1;
  }
}

// room for one more vertex; the entries added are zero-filled like the first ones
void grow_shared_if_full(stl_file *stl) {
  int old_capacity = stl->stats.shared_malloced;
  if (stl->stats.shared_vertices < old_capacity) return;
  stl->stats.shared_malloced += kSharedGrowth;
  stl->v_shared =
      realloc_or_fail(stl->v_shared, static_cast<size_t>(stl->stats.shared_malloced), kGenerate);
  std::memset(stl->v_shared + old_capacity, 0, kSharedGrowth * sizeof(stl_vertex));
}

// ---- fan walks

// the link from facet_num across edge, or -1 when the walk cannot follow it:
// an open edge, or a record naming a facet or corner outside the mesh
int fan_next_facet(const stl_file *stl, int facet_num, int edge) {
  const stl_neighbors &record = stl->neighbors_start[facet_num];
  int next = record.neighbor[edge];
  return entry_in_range(stl->stats.number_of_facets, next, record.which_vertex_not[edge]) ? next
                                                                                          : -1;
}

// walk the fan around corner j of facet i and give every corner of it index k;
// the first pass turns one way from facet i, and a fan that is open there is
// walked again from facet i the other way
void assign_fan(stl_file *stl, int i, int j, int k) {
  int facet_num = i;
  int vnot = (j + 2) % 3;
  int direction = 0;
  bool reversed = false;
  bool restarted = false;
  for (;;) {
    fan_step step = fan_walk_step(vnot, direction);
    direction = step.direction;
    int &corner = stl->v_indices[facet_num].vertex[step.pivot_vertex];
    // only the restart revisits a corner; any other visit means the records
    // loop without passing facet i, and the walk stops so that it ends
    if (corner != -1 && !restarted) return;
    corner = k;
    restarted = false;
    int next_facet = fan_next_facet(stl, facet_num, step.next_edge);
    if (next_facet == -1) {
      if (reversed) return;
      facet_num = i;
      vnot = (j + 1) % 3;
      direction = 1;
      reversed = true;
      restarted = true;
      continue;
    }
    if (next_facet == i) return;
    vnot = stl->neighbors_start[facet_num].which_vertex_not[step.next_edge];
    facet_num = next_facet;
  }
}

// ---- corner classes
//
// Corner c = 3 * f + p is corner p of facet f. A walk in direction 0 leaves corner p through
// edge (p + 2) % 3, in direction 1 through edge p, and crossing edge e of f into g = neighbor[e]
// with v = which_vertex_not[e] links corners of f and g:
//   v 0 to 2:            (f, e) with (g, (v + 2) % 3), (f, (e + 1) % 3) with (g, (v + 1) % 3)
//   v 3 to 5, u = v - 3: (f, e) with (g, (u + 1) % 3), (f, (e + 1) % 3) with (g, (u + 2) % 3)
// It enters g through edge (v + 1) % 3 and leaves the corner reached through the other edge at
// that corner. Across an answered entry whose answer has the same backwards flag the link is
// the same seen from both sides, and distinct entries have distinct answers, so each corner has
// at most two such links, one per edge at it, and a walk that crosses only such entries never
// comes back to a corner other than its first. A walk that ends at open edges or back at its
// first corner without meeting a lower corner has gone round the whole of its class (the
// corners joined by these links), and its first corner is the lowest of it. When every corner
// belongs to such a class and no class holds two corners of its lowest facet, the fan walks of
// the scan are exactly these walks: each starts at the lowest corner of a class that no earlier
// walk has reached, crosses the same entries, and neither meets a corner that has an index nor
// comes back to its first facet.
//
// Here the classes are walked many at a time, each walk taking one step in turn while the
// records the others need are fetched, instead of one walk waiting for every record. A walk
// starts at each corner, in scan order, that has no lower linked corner and that no walk has
// reached. It writes its number (the walks are numbered in the order they start) into the
// corners it reaches, and gives up at a lower corner or at one holding a lower number: its class
// belongs to a walk started earlier, which never gives up and writes its number over those of
// later walks. Where an entry crossed is not answered so, a walk comes back to another corner of
// its first facet, or a corner is left without the number of a walk that went round its class,
// the fan walks decide instead.

// how many walks run side by side
const int kWalksSideBySide = 32;

// the corner across an entry that names no facet of the mesh or no corner
const int kNoLink = -2;

int &corner_entry(v_indices_struct *v, int corner) { return v[corner / 3].vertex[corner % 3]; }

// The corner a fan walk turns to after a step that leaves a facet with this record: -1 across
// an open edge, kNoLink across an entry that names no facet or corner. Its facet is
// neighbor[step.next_edge], its corner the pivot of the step after.
int corner_across(const stl_file *stl, const stl_neighbors &record, fan_step step) {
  int g = record.neighbor[step.next_edge];
  if (g == -1) return -1;
  int vnot = record.which_vertex_not[step.next_edge];
  if (!entry_in_range(stl->stats.number_of_facets, g, vnot)) return kNoLink;
  return 3 * g + fan_walk_step(vnot, step.direction).pivot_vertex;
}

// one walk around a class, in the fan walk's own terms
struct class_walk {
  int first;      // the corner it started from; -1 in a slot without a walk
  int number;     // its number, by the order in which the walks start
  int facet_num;  // the facet reached, with vnot and direction as the fan walk keeps them
  int vnot;
  int direction;
  int from_facet;  // the facet it came from, and the edge it crossed, when it has just crossed
  int from_edge;
  bool crossed;      // the facet was reached across from_edge; its corner is not checked yet
  bool second_pass;  // going the other way from the first corner, after an open edge
  bool back_at_first_facet;  // it has reached another corner of its first corner's facet
};

// what all the walks share
struct class_walks {
  stl_file *stl;
  int next_corner;  // where the scan for the next first corner goes on
  int *first_of;    // by walk number: its first corner, -1 once it gave up
  int started;
  int capacity;  // of first_of
  int given_up;
  bool failed;  // the fan walks must decide
  ~class_walks() { std::free(first_of); }
};

// starts a walk at the next corner in scan order that may be the lowest of its class
bool start_next_walk(class_walks &walks, class_walk &walk) {
  stl_file *stl = walks.stl;
  const int corners = 3 * stl->stats.number_of_facets;
  while (walks.next_corner < corners) {
    int c = walks.next_corner++;
    int &entry = corner_entry(stl->v_indices, c);
    if (entry != -1) continue;
    const int i = c / 3, j = c % 3;
    const stl_neighbors &record = stl->neighbors_start[i];
    int before = corner_across(stl, record, fan_walk_step((j + 2) % 3, 0));
    int after = corner_across(stl, record, fan_walk_step((j + 1) % 3, 1));
    if (before == kNoLink || after == kNoLink) {
      walks.failed = true;
      break;
    }
    if ((before != -1 && before < c) || (after != -1 && after < c)) continue;
    if (walks.started == walks.capacity) {
      walks.capacity = walks.capacity <= corners / 2 ? 2 * walks.capacity : corners;
      walks.first_of =
          realloc_or_fail(walks.first_of, static_cast<size_t>(walks.capacity), kGenerate);
    }
    // the fan walk's first pass from corner j of facet i
    walk = {c, walks.started, i, (j + 2) % 3, 0, -1, -1, false, false, false};
    walks.first_of[walks.started++] = c;
    entry = walk.number;
    return true;
  }
  walk.first = -1;
  return false;
}

// ends a walk; false, for step_walk
bool end_walk(class_walks &walks, const class_walk &walk, bool gives_up) {
  if (gives_up) {
    walks.first_of[walk.number] = -1;
    walks.given_up++;
  } else if (walk.back_at_first_facet) {
    walks.failed = true;
  }
  return false;
}

// one step of a walk, whose facet's record and corner entry have been fetched; false when it
// ends
bool step_walk(class_walks &walks, class_walk &walk) {
  stl_file *stl = walks.stl;
  fan_step step = fan_walk_step(walk.vnot, walk.direction);
  if (walk.crossed) {
    if (!entry_answered_alike(stl, walk.from_facet, walk.from_edge)) {
      walks.failed = true;
      return false;
    }
    int corner = 3 * walk.facet_num + step.pivot_vertex;
    if (corner == walk.first) return end_walk(walks, walk, false);
    int &entry = corner_entry(stl->v_indices, corner);
    // its own number would mean records that loop: the walk ends there all the same
    if (entry != -1 && entry <= walk.number) return end_walk(walks, walk, true);
    entry = walk.number;
    if (walk.facet_num == walk.first / 3) walk.back_at_first_facet = true;
  }
  const stl_neighbors &record = stl->neighbors_start[walk.facet_num];
  int next = corner_across(stl, record, step);
  if (next == kNoLink) {
    walks.failed = true;
    return false;
  }
  if (next == -1) {
    if (walk.second_pass) return end_walk(walks, walk, false);
    // open on this side: the fan walk's second pass, the other way from the first corner
    walk.second_pass = true;
    walk.facet_num = walk.first / 3;
    walk.vnot = (walk.first % 3 + 1) % 3;
    walk.direction = 1;
    walk.crossed = false;
    __builtin_prefetch(&stl->neighbors_start[walk.facet_num]);
    return true;
  }
  if (next < walk.first) return end_walk(walks, walk, true);
  walk.from_facet = walk.facet_num;
  walk.from_edge = step.next_edge;
  walk.facet_num = next / 3;
  walk.vnot = record.which_vertex_not[step.next_edge];
  walk.direction = step.direction;
  walk.crossed = true;
  __builtin_prefetch(&stl->neighbors_start[walk.facet_num]);
  __builtin_prefetch(&corner_entry(stl->v_indices, next));
  return true;
}

// every corner numbered by a walk; false where the fan walks must decide
bool walk_classes(class_walks &walks) {
  class_walk slot[kWalksSideBySide];
  int running = 0;
  for (class_walk &walk : slot) running += start_next_walk(walks, walk);
  while (running > 0 && !walks.failed) {
    for (class_walk &walk : slot) {
      if (walk.first == -1 || step_walk(walks, walk)) continue;
      if (!start_next_walk(walks, walk)) running--;
    }
  }
  return !walks.failed;
}

// walk numbers per block of the renumbering table
const int kNumberBlockBits = 8;

// A vertex per walk that went round its class, in the order of their first corners, and every
// corner given the vertex of the walk whose number it holds: that number less the walks below
// it that gave up, which are few. A block of numbers holding none of those moves down as a
// whole, by its entry in the table; the others are looked up one by one. False where some
// corner holds no number or that of a walk that gave up.
bool store_class_vertices(stl_file *stl, class_walks &walks) {
  owned_array<int> shift_array;
  if (walks.given_up > 0) {
    int64_t blocks = (static_cast<int64_t>(walks.started) >> kNumberBlockBits) + 1;
    shift_array = allocate_array<int>(blocks, kGenerate);
  }
  int *shift = shift_array.get();
  for (int t = 0; t < walks.started; t++) {
    int c = walks.first_of[t];
    if (shift != nullptr) {
      int &block = shift[t >> kNumberBlockBits];
      if ((t & ((1 << kNumberBlockBits) - 1)) == 0) block = t - stl->stats.shared_vertices;
      if (c == -1) block = -1;
    }
    if (c == -1) continue;
    grow_shared_if_full(stl);
    int k = stl->stats.shared_vertices;
    stl->v_shared[k] = stl->facet_start[c / 3].vertex[c % 3];
    walks.first_of[t] = k;
    stl->stats.shared_vertices = k + 1;
  }
  bool complete = true;
  for (int i = 0; i < stl->stats.number_of_facets && complete; i++) {
    for (int &entry : stl->v_indices[i].vertex) {
      if (entry == -1) complete = false;
      // without walks that gave up, a walk's number is its vertex
      if (shift == nullptr || !complete) continue;
      int down = shift[entry >> kNumberBlockBits];
      entry = down >= 0 ? entry - down : walks.first_of[entry];
      if (entry == -1) complete = false;
    }
  }
  return complete;
}

// A lone walk waits on memory at every step where the records it follows lie far apart, and
// hardly at all where they lie close together, as in meshes stored in spatial order. The
// standard way samples the records and walks the corner classes only when many entries name
// facets far away; they are not worth their extra work otherwise.
const int kLocalitySamples = 4096;
const int kNearFacets = 1 << 16;

}  // namespace

void generate_by_fan_walks(stl_file *stl) {
  set_up_shared_arrays(stl);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    for (int j = 0; j < 3; j++) {
      if (stl->v_indices[i].vertex[j] != -1) continue;
      grow_shared_if_full(stl);
      int k = stl->stats.shared_vertices;
      stl->v_shared[k] = stl->facet_start[i].vertex[j];
      assign_fan(stl, i, j, k);
      stl->stats.shared_vertices = k + 1;
    }
  }
}

bool generate_by_corner_classes(stl_file *stl) {
  set_up_shared_arrays(stl);
  const int n = stl->stats.number_of_facets;
  if (n > INT_MAX / 3) return false;
  class_walks walks = {stl, 0, nullptr, 0, n / 2 + kSharedGrowth, 0, false};
  walks.first_of = calloc_or_fail<int>(static_cast<size_t>(walks.capacity), kGenerate);
  return walk_classes(walks) && store_class_vertices(stl, walks);
}

bool records_far_apart(const stl_file *stl) {
  const int n = stl->stats.number_of_facets;
  const int step = n / kLocalitySamples > 1 ? n / kLocalitySamples : 1;
  int linked = 0, far = 0;
  for (int f = 0; f < n; f += step) {
    for (int g : stl->neighbors_start[f].neighbor) {
      if (g == -1) continue;
      linked++;
      far += std::llabs(static_cast<long long>(g) - f) > kNearFacets;
    }
  }
  return 4 * far > linked;
}

}  // namespace tavrel
