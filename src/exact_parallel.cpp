// The exact check by partitions on several threads. The facets are cut into chunks of
// consecutive facets; a chunk's edges are tagged with their partitions and counted, then
// gathered a round of partitions at a time, each partition holding its edges in offer order
// (the edges that waited in the table, then those of each chunk in turn), so that pairing a
// partition gives the pairs the table gives. Partitions are paired in parallel; the entries a
// pairing writes go to buckets by the chunk of their facet, and each chunk then writes its own
// neighbour records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "edge_table.h"
#include "exact_edges.h"
#include "exact_groups.h"
#include "facet_geometry.h"
#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int kRounds = 4;                     // a quarter of the edges at a time: 24 bytes a facet
constexpr int64_t kLeastChunk = 4096;          // facets of a chunk, at least
constexpr int64_t kMostChunks = 256;           // and chunks, at most
constexpr int64_t kTasksPerThread = 4;         // partition groups a round is paired in, per thread
constexpr int64_t kDegenerateGrain = 1 << 14;  // facets a task looks through for degenerate ones

// one neighbour entry to write, packed: the neighbour (high half), then the facet's offset in
// its chunk, the edge and its which_vertex_not value
using exact_link = uint64_t;

// facets 0 to facets - 1 in chunks of size (the last may be shorter)
struct chunking {
  int64_t facets;
  int64_t size;
  int64_t count;

  explicit chunking(int64_t n)
      : facets(n),
        size(std::max(kLeastChunk, (n + kMostChunks - 1) / kMostChunks)),
        count(std::max<int64_t>(1, (n + size - 1) / size)) {}
  int64_t of(int64_t facet) const { return facet / size; }
  int64_t begin(int64_t c) const { return c * size; }
  int64_t end(int64_t c) const { return std::min(facets, (c + 1) * size); }
};

// the earliest edge of a chunk whose extent is below every one before it in the chunk
struct shortest_in_chunk {
  float extent;
  int facet;
  int edge;
};

// Removes the degenerate facets from first on in the order the table pass visits them: each
// is replaced by the last facet, which is examined in its place. Tasks find them; the
// removals then run in turn, so the same facets end at the same indexes.
void remove_degenerate_facets(stl_file *stl, int first) {
  const int64_t facets_left = stl->stats.number_of_facets - first;
  std::vector<std::vector<int>> found(
      static_cast<size_t>(piece_count(facets_left, kDegenerateGrain)));
  for_each_piece(facets_left, kDegenerateGrain, [&](piece p, int64_t k, int) {
    for (int64_t i = first + p.begin; i < first + p.end; i++) {
      if (is_degenerate(stl->facet_start[i])) found[k].push_back(static_cast<int>(i));
    }
  });
  for (const std::vector<int> &piece_found : found) {
    for (int i : piece_found) {
      // a facet at or past the end has already moved into a slot below, or gone
      if (i >= stl->stats.number_of_facets) return;
      do {
        stl->stats.degenerate_facets++;
        remove_facet(stl, i);
      } while (i < stl->stats.number_of_facets && is_degenerate(stl->facet_start[i]));
    }
  }
}

// Everything one pass by partitions holds.
struct parallel_pass {
  stl_file *stl;
  int first;  // the first facet whose edges the table did not take
  int shift;  // an edge's partition is its mix shifted down by this
  int64_t partitions;
  chunking chunks;
  int threads;
  const exact_edge *waiting;  // the edges the table left, offered before all others
  int64_t waiting_count;
  owned_array<uint16_t> tags;    // the partition of each edge from facet first on
  owned_array<uint32_t> counts;  // edges of each partition in each chunk, a row per chunk
  owned_array<int64_t> totals;   // edges of each partition

  int64_t offered_from(int64_t c) const { return std::max<int64_t>(chunks.begin(c), first); }
  uint16_t *tags_of(int64_t facet) { return tags.get() + 3 * (facet - first); }
  uint32_t *counts_of(int64_t c) { return counts.get() + c * partitions; }
  uint64_t partition_of(const exact_edge &edge) const { return mix_edge(edge) >> shift; }
};

// tags the edges of chunk c and counts them by partition; the chunk's shortest edge
shortest_in_chunk tag_chunk(parallel_pass &pass, int64_t c) {
  shortest_in_chunk shortest = {__builtin_inff(), -1, 0};
  uint32_t *counts = pass.counts_of(c);
  for (int64_t i = pass.offered_from(c); i < pass.chunks.end(c); i++) {
    const stl_facet &facet = pass.stl->facet_start[i];
    const uint64_t corner[3] = {mix_vertex(facet.vertex[0]), mix_vertex(facet.vertex[1]),
                                mix_vertex(facet.vertex[2])};
    uint16_t *tag = pass.tags_of(i);
    for (int j = 0; j < 3; j++) {
      float max_diff;
      exact_start_first(facet.vertex[j], facet.vertex[(j + 1) % 3], &max_diff);
      if (max_diff < shortest.extent) shortest = {max_diff, static_cast<int>(i), j};
      const uint64_t g = (corner[j] + corner[(j + 1) % 3]) >> pass.shift;
      counts[g]++;
      tag[j] = static_cast<uint16_t>(g);
    }
  }
  return shortest;
}

// Tags every edge; the chunks' shortest edges then lower shortest_edge in chunk order, each by
// the extent exactly as loaded, as the table pass lowers it edge by edge.
void tag_edges(parallel_pass &pass) {
  std::vector<shortest_in_chunk> shortest(static_cast<size_t>(pass.chunks.count));
  run_tasks(pass.chunks.count, pass.threads,
            [&](int64_t c, int) { shortest[c] = tag_chunk(pass, c); });
  stl_stats &stats = pass.stl->stats;
  for (const shortest_in_chunk &s : shortest) {
    if (s.facet < 0 || !(s.extent < stats.shortest_edge)) continue;
    const stl_facet &facet = pass.stl->facet_start[s.facet];
    stats.shortest_edge =
        measure_edge(facet.vertex[s.edge], facet.vertex[(s.edge + 1) % 3]).max_diff;
  }
  for (int64_t k = 0; k < pass.waiting_count; k++)
    pass.totals[pass.partition_of(pass.waiting[k])]++;
  for (int64_t c = 0; c < pass.chunks.count; c++) {
    const uint32_t *counts = pass.counts_of(c);
    for (int64_t g = 0; g < pass.partitions; g++) pass.totals[g] += counts[g];
  }
}

// One round: partitions low to high - 1, gathered, paired in tasks of consecutive partitions
// and written into the records chunk by chunk.
struct round_plan {
  uint64_t low, high;
  int64_t tasks;
  std::vector<int64_t> task_first;    // the first partition of each task, then high
  std::vector<int64_t> start;         // where each partition's edges begin, from low
  owned_array<int64_t> place;         // where chunk c's next edge of partition g goes
  owned_array<int64_t> bucket_start;  // where the entries of task t for chunk c begin
  owned_array<int64_t> bucket_fill;   // where the next one goes
  exact_edge *gathered;
  exact_link *links;

  uint64_t width() const { return high - low; }
  int64_t *place_of(int64_t c) { return place.get() + c * static_cast<int64_t>(width()); }
};

// tasks of about equal edges over the round's partitions
void split_tasks(const parallel_pass &pass, round_plan &plan) {
  int64_t edges = 0;
  for (uint64_t g = plan.low; g < plan.high; g++) edges += pass.totals[g];
  plan.tasks = std::max<int64_t>(
      1, std::min<int64_t>(pass.threads * kTasksPerThread, static_cast<int64_t>(plan.width())));
  plan.task_first.assign(1, static_cast<int64_t>(plan.low));
  int64_t cumulative = 0;
  for (uint64_t g = plan.low; g < plan.high; g++) {
    cumulative += pass.totals[g];
    const int64_t t = static_cast<int64_t>(plan.task_first.size());
    if (t < plan.tasks && cumulative * plan.tasks >= edges * t) {
      plan.task_first.push_back(static_cast<int64_t>(g) + 1);
    }
  }
  while (static_cast<int64_t>(plan.task_first.size()) <= plan.tasks) {
    plan.task_first.push_back(static_cast<int64_t>(plan.high));
  }
}

// Where every edge of the round goes: each partition's edges packed in partition order, the
// waiting ones first, then chunk by chunk; and room for the entries each task writes for each
// chunk, at most one for each of its edges of that chunk's facets.
void place_round(parallel_pass &pass, round_plan &plan) {
  const int64_t width = static_cast<int64_t>(plan.width()), chunks = pass.chunks.count;
  plan.start.assign(static_cast<size_t>(width + 1), 0);
  for (int64_t g = 0; g < width; g++) plan.start[g + 1] = plan.start[g] + pass.totals[plan.low + g];
  plan.place = allocate_array<int64_t>(chunks * width, kExactWhat);
  std::vector<int64_t> waiting_before(static_cast<size_t>(width), 0);
  owned_array<int64_t> room = allocate_array<int64_t>(plan.tasks * chunks, kExactWhat);
  int64_t t = 0;
  for (int64_t k = 0; k < pass.waiting_count; k++) {
    const uint64_t g = pass.partition_of(pass.waiting[k]);
    if (g < plan.low || g >= plan.high) continue;
    waiting_before[g - plan.low]++;
    t = std::upper_bound(plan.task_first.begin(), plan.task_first.end(), static_cast<int64_t>(g)) -
        plan.task_first.begin() - 1;
    room[t * chunks + pass.chunks.of(pass.waiting[k].facet_number)]++;
  }
  t = 0;
  for (int64_t g = 0; g < width; g++) {
    while (plan.task_first[t + 1] <= static_cast<int64_t>(plan.low) + g) t++;
    int64_t at = plan.start[g] + waiting_before[g];
    for (int64_t c = 0; c < chunks; c++) {
      const uint32_t count = pass.counts_of(c)[plan.low + g];
      plan.place_of(c)[g] = at;
      at += count;
      room[t * chunks + c] += count;
    }
  }
  plan.bucket_start = allocate_array<int64_t>(plan.tasks * chunks, kExactWhat);
  plan.bucket_fill = allocate_array<int64_t>(plan.tasks * chunks, kExactWhat);
  int64_t offset = 0;
  for (int64_t b = 0; b < plan.tasks * chunks; b++) {
    plan.bucket_start[b] = plan.bucket_fill[b] = offset;
    offset += room[b];
  }
}

// the round's edges of chunk c, from its facets in order: which edges belong to a round is
// random, so they are picked out without branches, a stretch of facets at a time, before they
// are loaded
void gather_chunk(parallel_pass &pass, round_plan &plan, int64_t c) {
  constexpr int64_t kStretch = 1024;
  uint32_t picked[3 * kStretch];
  int64_t *place = plan.place_of(c);
  exact_edge *gathered = plan.gathered;
  const uint64_t width = plan.width();
  const int64_t end = pass.chunks.end(c);
  for (int64_t start = pass.offered_from(c); start < end; start += kStretch) {
    const int64_t stretch = std::min(kStretch, end - start);
    const uint16_t *tag = pass.tags_of(start);
    int count = 0;
    for (int e = 0; e < 3 * stretch; e++) {
      picked[count] = static_cast<uint32_t>(e);
      count += static_cast<uint64_t>(tag[e] - plan.low) < width;
    }
    for (int p = 0; p < count; p++) {
      const int e = static_cast<int>(picked[p]);
      const int64_t i = start + e / 3;
      float max_diff;
      gathered[place[tag[e] - plan.low]++] =
          exact_edge_of(pass.stl->facet_start[i], static_cast<int>(i), e % 3, &max_diff);
    }
  }
}

// the edges that waited in the table, each at the start of its partition
void gather_waiting(parallel_pass &pass, round_plan &plan) {
  std::vector<int64_t> next(plan.start.begin(), plan.start.end() - 1);
  for (int64_t k = 0; k < pass.waiting_count; k++) {
    const uint64_t g = pass.partition_of(pass.waiting[k]);
    if (g >= plan.low && g < plan.high) plan.gathered[next[g - plan.low]++] = pass.waiting[k];
  }
}

// pairs the partitions of task t with the slots of its thread; returns the edges that waited
int64_t pair_task(parallel_pass &pass, round_plan &plan, int64_t t, uint64_t *slots) {
  const int64_t chunks = pass.chunks.count;
  int64_t *fill = plan.bucket_fill.get() + t * chunks;
  exact_link *links = plan.links;
  const chunking &cut = pass.chunks;
  auto link = [&](const exact_edge &edge, const exact_edge &other) {
    const int64_t c = cut.of(edge.facet_number);
    const uint64_t offset = static_cast<uint64_t>(edge.facet_number - cut.begin(c));
    links[fill[c]++] = static_cast<uint64_t>(other.facet_number) << 32 | offset << 5 |
                       static_cast<uint64_t>(edge.which_edge % 3) << 3 |
                       static_cast<uint64_t>(vertex_not_across(edge, other));
  };
  int64_t waited = 0;
  for (int64_t g = plan.task_first[t]; g < plan.task_first[t + 1]; g++) {
    const int64_t k = g - static_cast<int64_t>(plan.low);
    waited += pair_partition(plan.gathered + plan.start[k], pass.totals[g], slots, link);
  }
  return waited;
}

// writes the entries every task left for chunk c; returns how many
int64_t apply_chunk(parallel_pass &pass, round_plan &plan, int64_t c) {
  stl_neighbors *records = pass.stl->neighbors_start + pass.chunks.begin(c);
  int64_t applied = 0;
  for (int64_t t = 0; t < plan.tasks; t++) {
    const int64_t b = t * pass.chunks.count + c;
    for (int64_t e = plan.bucket_start[b]; e < plan.bucket_fill[b]; e++) {
      const exact_link link = plan.links[e];
      stl_neighbors &record = records[(link >> 5) & ((uint64_t{1} << 27) - 1)];
      const int edge = static_cast<int>((link >> 3) & 3);
      record.neighbor[edge] = static_cast<int>(link >> 32);
      record.which_vertex_not[edge] = static_cast<signed char>(link & 7);
    }
    applied += plan.bucket_fill[b] - plan.bucket_start[b];
  }
  return applied;
}

// the gathered edges and the entries of a round, with room for the largest round, which every
// round uses in turn
struct round_buffers {
  owned_array<exact_edge> gathered;
  owned_array<exact_link> links;
};

// gathers, pairs and writes the partitions low to high - 1; returns the edges that waited
int64_t run_round(parallel_pass &pass, uint64_t low, uint64_t high, round_buffers &buffers,
                  uint64_t *slots, int64_t slots_per_thread) {
  round_plan plan;
  plan.low = low;
  plan.high = high;
  split_tasks(pass, plan);
  place_round(pass, plan);
  plan.gathered = buffers.gathered.get();
  plan.links = buffers.links.get();
  gather_waiting(pass, plan);
  run_tasks(pass.chunks.count, pass.threads, [&](int64_t c, int) { gather_chunk(pass, plan, c); });
  plan.place.reset();
  std::vector<int64_t> waited(static_cast<size_t>(plan.tasks));
  run_tasks(plan.tasks, pass.threads, [&](int64_t t, int slot) {
    waited[t] = pair_task(pass, plan, t, slots + slot * slots_per_thread);
  });
  std::vector<int64_t> applied(static_cast<size_t>(pass.chunks.count));
  run_tasks(pass.chunks.count, pass.threads,
            [&](int64_t c, int) { applied[c] = apply_chunk(pass, plan, c); });
  int64_t connected = 0, total_waited = 0;
  for (int64_t a : applied) connected += a;
  for (int64_t w : waited) total_waited += w;
  pass.stl->stats.connected_edges += static_cast<int>(connected);
  return total_waited;
}

// first partition of each round, so that the rounds share the edges about equally
std::vector<uint64_t> round_bounds(const parallel_pass &pass) {
  int64_t edges = 0;
  for (int64_t g = 0; g < pass.partitions; g++) edges += pass.totals[g];
  std::vector<uint64_t> bounds = {0};
  int64_t cumulative = 0;
  for (int64_t g = 0; g < pass.partitions; g++) {
    cumulative += pass.totals[g];
    const int64_t r = static_cast<int64_t>(bounds.size());
    if (r < kRounds && cumulative * kRounds >= edges * r)
      bounds.push_back(static_cast<uint64_t>(g) + 1);
  }
  while (bounds.size() <= kRounds) bounds.push_back(static_cast<uint64_t>(pass.partitions));
  return bounds;
}

}  // namespace

void finish_exact_in_parallel(stl_file *stl, int first) {
  int64_t waiting_count = 0;
  owned_array<exact_edge> waiting = take_waiting_edges(stl, &waiting_count);
  remove_degenerate_facets(stl, first);
  const int64_t facets = stl->stats.number_of_facets;
  const int bits = partition_bits(waiting_count + 3 * (facets - first));
  parallel_pass pass{stl,
                     first,
                     64 - bits,
                     int64_t{1} << bits,
                     chunking(facets),
                     thread_count(),
                     waiting.get(),
                     waiting_count,
                     allocate_array<uint16_t>(3 * (facets - first), kExactWhat),
                     {},
                     allocate_array<int64_t>(int64_t{1} << bits, kExactWhat)};
  pass.counts = allocate_array<uint32_t>(pass.chunks.count * pass.partitions, kExactWhat);
  tag_edges(pass);
  int64_t largest_partition = 0;
  for (int64_t g = 0; g < pass.partitions; g++) {
    largest_partition = std::max(largest_partition, pass.totals[g]);
  }
  const int64_t slots_per_thread = slot_capacity(largest_partition);
  owned_array<uint64_t> slots =
      allocate_array<uint64_t>(slots_per_thread * pass.threads, kExactWhat);
  // the edges that waited in the table were counted when they went in
  int64_t waited = -waiting_count;
  const std::vector<uint64_t> bounds = round_bounds(pass);
  int64_t largest_round = 0;
  for (int r = 0; r < kRounds; r++) {
    int64_t edges = 0;
    for (uint64_t g = bounds[r]; g < bounds[r + 1]; g++) edges += pass.totals[g];
    largest_round = std::max(largest_round, edges);
  }
  round_buffers buffers = {allocate_array<exact_edge>(largest_round, kExactWhat),
                           allocate_array<exact_link>(largest_round, kExactWhat)};
  for (int r = 0; r < kRounds; r++) {
    if (bounds[r] == bounds[r + 1]) continue;
    waited += run_round(pass, bounds[r], bounds[r + 1], buffers, slots.get(), slots_per_thread);
  }
  count_connection_levels(stl);
  // every edge that waited is released with the pass
  stl->stats.malloced += static_cast<int>(waited);
  stl->stats.freed = stl->stats.malloced;
}

}  // namespace tavrel
