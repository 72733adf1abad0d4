// The pipeline harness shared by the fuzz targets that run the program's stages: the options
// read from the input, and the run of every stage under the invariant checks.
#ifndef TAVREL_FUZZ_PIPELINE_CHECKS_H
#define TAVREL_FUZZ_PIPELINE_CHECKS_H

#include <climits>

#include "harness.h"
#include "pipeline.h"
#include "stl.h"

namespace fuzz {

// What the input asks for besides the job: how the mesh files are built, and the way of pairing
// edges the connect passes are compared with.
struct choices {
  int first_binary = 0, second_binary = 0, first_indexed = 0;
  int pairing = 0;  // 0 fixed, 1 tables, 2 grouped, 3 regathered
};

// The 24 bytes of options, as the command line would give them: stages, transforms, a byte of
// merge, file building and iterations bits, tolerance, increment, angles, scale, translation.
// Bits 6-7 of the tolerance's selector byte choose the way of pairing edges.
choices decode_options(input_reader &in, tavrel::job &j);

// Opens the job's input and runs its stages on the full record (with neighbour records,
// whatever the job) with the records checked after each stage and each connect pass run again
// on a copy by the chosen way of pairing edges, which must give the same result; then checks
// the shared vertices against the fan walks, and the writers: the binary STL one always, the
// text ones (OFF, VRML, DXF, ASCII STL) on final meshes of at most text_check_facets facets.
// The job names no output, so its writers stage writes nothing. Meant to run under guarded:
// a fatal end of the library returns from it.
void run_pipeline(stl_file *stl, const tavrel::job &asked, int pairing, int text_check_facets);

// text_check_facets for every mesh
constexpr int kEveryMesh = INT_MAX;

}  // namespace fuzz

#endif  // TAVREL_FUZZ_PIPELINE_CHECKS_H
