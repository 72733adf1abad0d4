// Consistent orientation of the connected parts: the walk from each part's lowest facet, and a
// breadth-first search that gives the walk's outcome where the records allow it.
#include "orientation.h"

#include <cstdlib>

#include "fan_walk.h"
#include "memory.h"
#include "normals.h"

namespace tavrel {
namespace {

// the work list of the orientation walk: last in, first out
struct facet_stack {
  int *items;
  size_t count;
  size_t capacity;
  ~facet_stack() { std::free(items); }
};

void push_facet(facet_stack &stack, int facet_num) {
  if (stack.count == stack.capacity) {
    stack.capacity *= 2;
    stack.items = realloc_or_fail<int>(stack.items, stack.capacity, "stl_fix_normal_directions");
  }
  stack.items[stack.count++] = facet_num;
}

// a seed keeps its vertex order unless its stored normal points against it
void seed_part(stl_file *stl, int facet_num) {
  if (check_normal_vector(stl, facet_num, 0) == 2) reverse_facet(stl, facet_num);
}

// the walk jumps to random records of an array far larger than the caches; fetching
// records before they are needed overlaps their misses with the work in between. The fetching
// helpers are always inlined: the compiler takes a call that only fetches for one without
// effects and drops it.
[[gnu::always_inline]] inline void prefetch_record(const stl_file *stl, int facet_num) {
  __builtin_prefetch(&stl->neighbors_start[facet_num]);
}

// how far below the top of the work list records are fetched ahead of their turn
const size_t kWalkPrefetchDepth = 16;

// reverses the backwards neighbours of one facet and pushes the unmarked ones
void process_facet(stl_file *stl, int facet_num, const unsigned char *norm_sw, facet_stack &stack) {
  // the next facet processed is one of these neighbours
  for (int neighbor : stl->neighbors_start[facet_num].neighbor) {
    if (neighbor != -1) prefetch_record(stl, neighbor);
  }
  for (int j = 0; j < 3; j++) {
    // reread the record: a reversal for an earlier edge can change later entries
    const stl_neighbors &record = stl->neighbors_start[facet_num];
    int neighbor = record.neighbor[j];
    if (record.which_vertex_not[j] > 2 && neighbor != -1) reverse_facet(stl, neighbor);
    if (neighbor != -1 && norm_sw[neighbor] != 1) push_facet(stack, neighbor);
  }
}

// ---- orientation by a breadth-first search
//
// When every record entry is answered by the entry it points at (same edge, same backwards
// flag), a reversal keeps the records so, and the state after any set of reversals depends
// only on which facets were reversed an odd number of times. If moreover no loop of connected
// edges holds an odd number of backwards flags, the walk reverses each facet at most once:
// those whose orientation differs from their seed's after the seed's own check, the seed
// being the lowest facet of its connected part. A breadth-first search finds the same parts
// and relative orientations from a queue that names its facets well before their turn, so
// their records are fetched ahead instead of one dependent read after another. Where either
// condition fails anywhere, the search changes nothing and the walk does the whole mesh.

// what the search knows of a facet: one byte each
const unsigned char kFacetReached = 1;  // in the queue: part and parity known
const unsigned char kFacetOdd = 2;      // orientation opposite to its seed's
const unsigned char kFacetSeed = 4;     // the lowest facet of its part
const unsigned char kFacetTurn = 8;     // to be reversed

// how many facets ahead the search and the passes after it fetch what they will need
const int kSearchPrefetchDistance = 16;

// fetches the records and bytes of a facet's neighbours, which checking it will read
[[gnu::always_inline]] inline void prefetch_neighbors_of(const stl_file *stl,
                                                         const unsigned char *state,
                                                         int facet_num) {
  const unsigned facet_count = static_cast<unsigned>(stl->stats.number_of_facets);
  for (int g : stl->neighbors_start[facet_num].neighbor) {
    if (static_cast<unsigned>(g) >= facet_count) continue;
    __builtin_prefetch(&stl->neighbors_start[g]);
    __builtin_prefetch(&state[g]);
  }
}

// Searches every part breadth first from its lowest facet, the parts in the order of their
// seeds, giving each facet its parity relative to the seed. order receives every facet once,
// part after part; odd_facets counts the facets of odd parity. False at the first entry that
// is not answered, or at an odd loop.
bool search_parts(const stl_file *stl, int *order, unsigned char *state, int &odd_facets) {
  const int facet_count = stl->stats.number_of_facets;
  int queued = 0;
  int next_seed = 0;
  for (int k = 0; k < facet_count; k++) {
    if (k == queued) {
      // the part is complete; the lowest facet not reached seeds the next one
      while (state[next_seed] != 0) next_seed++;
      state[next_seed] = kFacetReached | kFacetSeed;
      order[queued++] = next_seed;
    }
    // records two steps ahead, then their neighbours' records one step ahead
    if (queued - k > 2 * kSearchPrefetchDistance)
      __builtin_prefetch(&stl->neighbors_start[order[k + 2 * kSearchPrefetchDistance]]);
    if (queued - k > kSearchPrefetchDistance)
      prefetch_neighbors_of(stl, state, order[k + kSearchPrefetchDistance]);

    int f = order[k];
    const stl_neighbors &record = stl->neighbors_start[f];
    for (int j = 0; j < 3; j++) {
      int g = record.neighbor[j];
      if (g == -1) continue;
      // the search compares the two backwards flags through the parities it gives both facets
      if (!entry_answered(stl, f, j)) return false;
      // a backwards neighbour has the other orientation
      unsigned char flag = record.which_vertex_not[j] > 2 ? kFacetOdd : 0;
      unsigned char parity = static_cast<unsigned char>((state[f] & kFacetOdd) ^ flag);
      if (state[g] == 0) {
        state[g] = static_cast<unsigned char>(kFacetReached | parity);
        order[queued++] = g;
        if (parity != 0) odd_facets++;
      } else if ((state[g] & kFacetOdd) != parity) {
        return false;
      }
    }
  }
  return true;
}

// Checks the seeds, lowest first, counting the parts; marks those reversed by their check.
// Returns the number marked.
int check_seeds(stl_file *stl, unsigned char *state) {
  int turned = 0;
  for (int f = 0; f < stl->stats.number_of_facets; f++) {
    if ((state[f] & kFacetSeed) == 0) continue;
    stl->stats.number_of_parts += 1;
    if (check_normal_vector(stl, f, 0) == 2) {
      state[f] |= kFacetTurn;
      turned++;
    }
  }
  return turned;
}

// marks the other facets whose orientation differs from their seed's after its check: the
// odd ones where the seed keeps its orientation, the others where it turns
void mark_reversals(const stl_file *stl, const int *order, unsigned char *state) {
  const int facet_count = stl->stats.number_of_facets;
  bool seed_turned = false;
  for (int k = 0; k < facet_count; k++) {
    if (facet_count - k > kSearchPrefetchDistance)
      __builtin_prefetch(&state[order[k + kSearchPrefetchDistance]]);
    unsigned char &s = state[order[k]];
    if (s & kFacetSeed) {
      seed_turned = (s & kFacetTurn) != 0;
    } else if (((s & kFacetOdd) != 0) != seed_turned) {
      s |= kFacetTurn;
    }
  }
}

// reverses the facets whose state has the mark, in any order: the outcome is the same
void reverse_marked_facets(stl_file *stl, const unsigned char *state, unsigned char mark) {
  const int facet_count = stl->stats.number_of_facets;
  for (int f = 0; f < facet_count; f++) {
    if (facet_count - f > kSearchPrefetchDistance && (state[f + kSearchPrefetchDistance] & mark)) {
      for (int g : stl->neighbors_start[f + kSearchPrefetchDistance].neighbor) {
        if (g != -1) __builtin_prefetch(&stl->neighbors_start[g], 1);
      }
    }
    if (state[f] & mark) reverse_facet(stl, f);
  }
}

}  // namespace

// the depth-first walk from each part's lowest unmarked facet, reversing every backwards
// neighbour of the facet being processed
void orient_depth_first(stl_file *stl) {
  int facet_count = stl->stats.number_of_facets;
  owned_array<unsigned char> marks =
      allocate_array<unsigned char>(facet_count, "stl_fix_normal_directions");
  unsigned char *norm_sw = marks.get();
  facet_stack stack = {nullptr, 0, 256};
  stack.items = calloc_or_fail<int>(stack.capacity, "stl_fix_normal_directions");

  seed_part(stl, 0);
  norm_sw[0] = 1;
  int checked = 1;
  int facet_num = 0;
  // marks are never cleared, so the next seed is never below the last one
  int next_seed = 1;

  for (;;) {
    process_facet(stl, facet_num, norm_sw, stack);
    if (stack.count > 0) {
      facet_num = stack.items[--stack.count];
      if (stack.count >= kWalkPrefetchDepth)
        prefetch_record(stl, stack.items[stack.count - kWalkPrefetchDepth]);
      // a facet may stand in the list twice; it is processed each time, counted once
      if (norm_sw[facet_num] != 1) {
        norm_sw[facet_num] = 1;
        checked++;
      }
      continue;
    }

    stl->stats.number_of_parts += 1;
    if (checked == facet_count) break;
    while (norm_sw[next_seed] != 0) next_seed++;
    facet_num = next_seed;
    seed_part(stl, facet_num);
    norm_sw[facet_num] = 1;
    checked++;
  }
}

// the walk's outcome without the walk; false, with the mesh untouched, where it does not apply
bool orient_breadth_first(stl_file *stl) {
  size_t facet_count = static_cast<size_t>(stl->stats.number_of_facets);
  owned_array<int> order_array = allocate_array<int>(facet_count, "stl_fix_normal_directions");
  owned_array<unsigned char> state_array =
      allocate_array<unsigned char>(facet_count, "stl_fix_normal_directions");
  int *order = order_array.get();
  unsigned char *state = state_array.get();
  int odd_facets = 0;
  bool searched = search_parts(stl, order, state, odd_facets);
  if (searched) {
    if (check_seeds(stl, state) > 0) {
      mark_reversals(stl, order, state);
      reverse_marked_facets(stl, state, kFacetTurn);
    } else if (odd_facets > 0) {
      // no seed turns: the facets to reverse are those running against their seed
      reverse_marked_facets(stl, state, kFacetOdd);
    }
  }
  return searched;
}

}  // namespace tavrel
