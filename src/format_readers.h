// The readers of the formats other than STL (off_read.cpp, ply_read.cpp, obj_read.cpp,
// threemf_read.cpp). Each reads the file open in stl->fp from its start and appends its facets
// after the record's number_of_facets, as the ASCII STL reader does: number_of_facets and
// original_num_facets follow, and the bounds widen (with first set, the first facet starts them
// and the shortest edge). A file that cannot be read as its format ends the run with
// "stl_initialize: <file>: <place>: <what>".
#ifndef TAVREL_FORMAT_READERS_H
#define TAVREL_FORMAT_READERS_H

#include "stl.h"

namespace tavrel {

// Geomview OFF text: [ST][C][N]OFF (nOFF of dimension 3), the counts, the vertex lines (three
// coordinates, then anything), the face lines (a corner count and the indexes from 0, then
// anything); comments from '#'.
void read_off_facets(stl_file *stl, const char *file, int &first);

// PLY, ascii or binary of either byte order: x, y and z of the vertex element, the
// vertex_indices (or vertex_index) list of the face element; everything else passed over.
void read_ply_facets(stl_file *stl, const char *file, int &first);

// Wavefront OBJ: v records (three coordinates), f records (indexes from 1, negative ones
// counted back from the last vertex, v/vt/vn forms); every other record passed over.
void read_obj_facets(stl_file *stl, const char *file, int &first);

// 3MF: every mesh of the build's items, with the items' and components' transforms; where the
// build lacks lib3mf, the end "stl_initialize: <file>: a 3MF file, which this build of Tavrel
// cannot read (built without lib3mf)".
void read_threemf_facets(stl_file *stl, const char *file, int &first);

}  // namespace tavrel

#endif  // TAVREL_FORMAT_READERS_H
