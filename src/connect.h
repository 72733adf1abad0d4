// The passes of the connect unit with the way they pair edges made explicit, for tests and the
// fuzz harness that compare the ways; the stl_ operations pass edge_pairing::standard.
#ifndef TAVREL_CONNECT_H
#define TAVREL_CONNECT_H

#include "edge_table.h"
#include "stl.h"

namespace tavrel {

// From this many threads a standard exact check of enough facets pairs its edges by partitions
// from its first facet and replays its table's chain steps from the pairs; with fewer it starts
// on the table and turns to partitions only where one thread would turn to grouping. On facets
// in order, which the table would keep for the whole pass, the partitions and the replay take
// about four times the table's work: paid back from about eight threads.
constexpr int kSharedCheckThreads = 8;

void check_facets_exact(stl_file *stl, edge_pairing pairing);
void check_facets_nearby(stl_file *stl, float tolerance, edge_pairing pairing);
void fill_holes(stl_file *stl, edge_pairing pairing);

}  // namespace tavrel

#endif  // TAVREL_CONNECT_H
