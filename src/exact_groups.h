// The exact check's pairing by partitions of the edges, for passes that outgrow the table.
#ifndef TAVREL_EXACT_GROUPS_H
#define TAVREL_EXACT_GROUPS_H

#include <cstdint>

#include "stl.h"

namespace tavrel {

// The rest of the exact check from facet first on, without the table: the edges waiting in it
// and those of the facets left, gathered into partitions by their mixed keys a round of
// partitions at a time and paired partition by partition, with the same pairs, removals of
// degenerate facets and shortest edge as the table would give; the facet counters are then
// recounted from the records and the table is released. regather gathers the first round again
// after the sweep, as when one of its partitions outgrows the room it was given. With more than
// one thread the pass runs as finish_exact_in_parallel does.
void finish_exact_by_groups(stl_file *stl, int first, bool regather);

// The same rest of the pass with its work shared among the threads (exact_parallel.cpp): the
// same pairs, removals, shortest edge and counters.
void finish_exact_in_parallel(stl_file *stl, int first);

// The chain steps a standard pass's table of `chains` chains would have counted in
// stats.collisions, for a pass that paired every edge by partitions instead (exact_replay.cpp):
// the steps up to the facet before which the table would have turned to grouping, or all.
int64_t count_table_steps(const stl_file *stl, int chains);

}  // namespace tavrel

#endif  // TAVREL_EXACT_GROUPS_H
