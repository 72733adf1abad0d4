// The chain steps of the exact check's table, for a pass that paired its edges by partitions on
// several threads, so that stats.collisions is the same for every thread count. The pairs tell
// what the table did: an edge whose neighbour is an earlier facet took that facet's edge, the one
// edge of its key waiting, out of its chain; every other edge joined the end of its chain. The
// chains are replayed in that order, in ranges of chains on the threads, a window of facets at a
// time, and the count stops where the table would have turned to grouping.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "edge_table.h"
#include "exact_edges.h"
#include "exact_groups.h"
#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int64_t kFirstWindow = 1 << 15;  // facets of the first window; each next one is
constexpr int64_t kMostWindow = 1 << 21;   // twice as long, up to this
constexpr int64_t kRangesPerThread = 8;
constexpr int64_t kGrain = 1 << 14;  // facets a task tags, gathers or scans

// an edge of the window as the replay holds it, with the edge of an earlier facet it pairs with
// on arrival, if any
struct replay_edge {
  int facet;
  int chain;
  int partner;  // the earlier facet, or -1 where the edge waits
  signed char edge;
  signed char partner_edge;
};

// the table's chain of edge j of facet
uint32_t table_chain(int chains, const stl_facet &facet, int j) {
  static_assert(sizeof(exact_edge::key) == sizeof(stl_hash_edge::key));
  float max_diff;
  const exact_edge edge = exact_edge_of(facet, 0, j, &max_diff);
  stl_hash_edge keyed;
  std::memcpy(keyed.key, edge.key, sizeof keyed.key);
  return static_cast<uint32_t>(chain_of(chains, &keyed));
}

// an edge waiting in a replayed chain
struct waiting_edge {
  int facet;
  int edge;
  int next;  // the next edge of its chain, or -1
};

struct chain_ends {
  int head = -1;
  int tail = -1;
  int64_t length = 0;
};

// the chains low to high - 1 as the table holds them, and the steps their offers took
struct chain_range {
  int64_t low = 0, high = 0;
  std::vector<chain_ends> chains;
  std::vector<waiting_edge> records;
  int free_record = -1;  // a released record, the head of a list of them
  int64_t steps = 0;     // over every facet replayed so far
  int64_t stopped = -1;  // the facet before which these steps alone passed the table's bound

  int new_record(int facet, int edge) {
    if (free_record == -1) {
      records.push_back({facet, edge, -1});
      return static_cast<int>(records.size()) - 1;
    }
    const int r = free_record;
    free_record = records[r].next;
    records[r] = {facet, edge, -1};
    return r;
  }

  // Offers edge e to its chain and returns the steps the table takes: to the waiting edge it
  // pairs with, not counting the first two records looked at, or past every record to the
  // end, where it waits.
  int64_t offer(const replay_edge &e) {
    chain_ends &chain = chains[e.chain - low];
    if (e.partner != -1) {
      int before = -1, at = chain.head;
      int64_t position = 0;
      while (at != -1 && !(records[at].facet == e.partner && records[at].edge == e.partner_edge)) {
        before = at;
        at = records[at].next;
        position++;
      }
      if (at != -1) {
        const int after = records[at].next;
        (before == -1 ? chain.head : records[before].next) = after;
        if (chain.tail == at) chain.tail = before;
        records[at].next = free_record;
        free_record = at;
        chain.length--;
        return position == 0 ? 0 : position - 1;
      }
    }
    const int r = new_record(e.facet, e.edge);
    (chain.tail == -1 ? chain.head : records[chain.tail].next) = r;
    chain.tail = r;
    return chain.length++;
  }
};

// One window of facets, first to end - 1: its edges gathered range by range in offer order, and
// the steps of each facet's offers, from first.
struct replay_window {
  int64_t first, end;
  std::vector<int64_t> range_start;  // where each range's edges begin, then the end
  replay_edge *edges;
  uint32_t *chains;  // the chain of each edge, 3 per facet
  uint64_t *steps;
};

// the range of each chain
using range_map = std::vector<uint16_t>;
static_assert(kMostThreads * kRangesPerThread <= 65536);

// gathers the window's edges into their ranges, each range's edges in offer order
void gather_window(const stl_file *stl, int chains, const range_map &range_of, replay_window &w) {
  const int64_t ranges = static_cast<int64_t>(w.range_start.size()) - 1;
  const int64_t facets = w.end - w.first, pieces = piece_count(facets, kGrain);
  std::vector<int64_t> place(static_cast<size_t>(pieces * ranges), 0);
  for_each_piece(facets, kGrain, [&](piece p, int64_t k, int) {
    int64_t *count = place.data() + k * ranges;
    for (int64_t f = p.begin; f < p.end; f++) {
      const stl_facet &facet = stl->facet_start[w.first + f];
      for (int j = 0; j < 3; j++) {
        const uint32_t chain = table_chain(chains, facet, j);
        w.chains[3 * f + j] = chain;
        count[range_of[chain]]++;
      }
    }
  });
  int64_t at = 0;
  for (int64_t r = 0; r < ranges; r++) {
    w.range_start[r] = at;
    for (int64_t k = 0; k < pieces; k++) {
      const int64_t count = place[k * ranges + r];
      place[k * ranges + r] = at;
      at += count;
    }
  }
  w.range_start[ranges] = at;
  for_each_piece(facets, kGrain, [&](piece p, int64_t k, int) {
    int64_t *next = place.data() + k * ranges;
    for (int64_t f = p.begin; f < p.end; f++) {
      const int facet = static_cast<int>(w.first + f);
      const stl_neighbors &record = stl->neighbors_start[facet];
      for (int j = 0; j < 3; j++) {
        const uint32_t chain = w.chains[3 * f + j];
        const int neighbor = record.neighbor[j];
        const bool pairs = neighbor != -1 && neighbor < facet;
        w.edges[next[range_of[chain]]++] = {
            facet, static_cast<int>(chain), pairs ? neighbor : -1, static_cast<signed char>(j),
            static_cast<signed char>((record.which_vertex_not[j] + 1) % 3)};
      }
    }
  });
}

// replays the range's edges of the window in offer order, keeping each edge's steps; stops
// before the first facet whose steps so far pass the table's bound on their own
void replay_range(const stl_file *stl, chain_range &range, const replay_window &w, int64_t begin,
                  int64_t end) {
  const int64_t facets = stl->stats.number_of_facets;
  for (int64_t t = begin; t < end; t++) {
    const replay_edge &e = w.edges[t];
    const int64_t steps = range.offer(e);
    if (steps != 0) {
      std::atomic_ref<uint64_t>(w.steps[e.facet - w.first])
          .fetch_add(steps, std::memory_order_relaxed);
      range.steps += steps;
    }
    const bool facet_done = t + 1 == end || w.edges[t + 1].facet != e.facet;
    if (facet_done && e.facet + 1 < facets && table_outgrown(0, range.steps, e.facet + 1)) {
      range.stopped = e.facet + 1;
      return;
    }
  }
}

// the table's waiting edges and steps before a facet
struct table_state {
  int64_t waiting = 0;
  int64_t steps = 0;
};

// the change facet's offers make to the table: each edge either takes its waiting partner from
// an earlier facet or waits
table_state offers_of(const stl_file *stl, const replay_window &w, int64_t facet) {
  const stl_neighbors &record = stl->neighbors_start[facet];
  table_state change;
  for (int j = 0; j < 3; j++) {
    const int neighbor = record.neighbor[j];
    change.waiting += neighbor != -1 && neighbor < facet ? -1 : 1;
  }
  change.steps = static_cast<int64_t>(w.steps[facet - w.first]);
  return change;
}

// the first facet from w.first to end - 1 before which the table turns to grouping, given its
// state before w.first, or end; state becomes the state before that facet
int64_t find_handover(const stl_file *stl, const replay_window &w, int64_t end,
                      table_state &state) {
  const int64_t facets = end - w.first, pieces = piece_count(facets, kGrain);
  std::vector<table_state> change(static_cast<size_t>(pieces));
  for_each_piece(facets, kGrain, [&](piece p, int64_t k, int) {
    for (int64_t f = w.first + p.begin; f < w.first + p.end; f++) {
      const table_state c = offers_of(stl, w, f);
      change[k].waiting += c.waiting;
      change[k].steps += c.steps;
    }
  });
  std::vector<table_state> before(static_cast<size_t>(pieces));
  for (int64_t k = 0; k < pieces; k++) {
    before[k] = state;
    state.waiting += change[k].waiting;
    state.steps += change[k].steps;
  }
  std::vector<int64_t> found(static_cast<size_t>(pieces), end);
  for_each_piece(facets, kGrain, [&](piece p, int64_t k, int) {
    table_state s = before[k];
    for (int64_t f = w.first + p.begin; f < w.first + p.end; f++) {
      if (table_outgrown(s.waiting, s.steps, f)) {
        found[k] = f;
        before[k] = s;
        return;
      }
      const table_state c = offers_of(stl, w, f);
      s.waiting += c.waiting;
      s.steps += c.steps;
    }
  });
  for (int64_t k = 0; k < pieces; k++) {
    if (found[k] < end) {
      state = before[k];
      return found[k];
    }
  }
  return end;
}

}  // namespace

int64_t count_table_steps(const stl_file *stl, int chains) {
  const int64_t facets = stl->stats.number_of_facets;
  const int64_t ranges = std::min<int64_t>(chains, thread_count() * kRangesPerThread);
  std::vector<chain_range> range(static_cast<size_t>(ranges));
  range_map range_of(static_cast<size_t>(chains));
  for (int64_t r = 0; r < ranges; r++) {
    range[r].low = (r * chains + ranges - 1) / ranges;
    range[r].high = ((r + 1) * chains + ranges - 1) / ranges;
    range[r].chains.resize(static_cast<size_t>(range[r].high - range[r].low));
    std::fill(range_of.begin() + range[r].low, range_of.begin() + range[r].high,
              static_cast<uint16_t>(r));
  }
  const int64_t room = std::min(facets, kMostWindow);
  owned_array<replay_edge> edges = allocate_array<replay_edge>(3 * room, kExactWhat);
  owned_array<uint32_t> chain_of_edge = allocate_array<uint32_t>(3 * room, kExactWhat);
  owned_array<uint64_t> steps = allocate_array<uint64_t>(room, kExactWhat);
  table_state state;
  for (int64_t first = 0, size = std::min(kFirstWindow, room); first < facets;
       first += size, size = std::min(2 * size, room)) {
    replay_window w{first,
                    std::min(facets, first + size),
                    std::vector<int64_t>(static_cast<size_t>(ranges + 1)),
                    edges.get(),
                    chain_of_edge.get(),
                    steps.get()};
    for_each_piece(w.end - first, kGrain, [&](piece p, int64_t, int) {
      std::fill(w.steps + p.begin, w.steps + p.end, 0);
    });
    gather_window(stl, chains, range_of, w);
    run_tasks(ranges, thread_count(), [&](int64_t r, int) {
      replay_range(stl, range[r], w, w.range_start[r], w.range_start[r + 1]);
    });
    // every range has replayed its edges of the facets before the earliest stop, where the
    // table turns at the latest
    int64_t replayed = w.end;
    for (const chain_range &c : range) {
      if (c.stopped >= 0) replayed = std::min(replayed, c.stopped);
    }
    const bool stopped = std::any_of(range.begin(), range.end(),
                                     [&](const chain_range &c) { return c.stopped == replayed; });
    if (find_handover(stl, w, replayed, state) < replayed || stopped) return state.steps;
  }
  return state.steps;
}

}  // namespace tavrel
