/* Tavrel: the mesh record and every public operation of the library (C and C++). */
#ifndef TAVREL_STL_H
#define TAVREL_STL_H

#include <stdio.h>

#define TAVREL_VERSION "0.95"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Records
 * ====================================================================== */

/* A point; two vertices are the same vertex exactly when their 12 bytes are equal. */
typedef struct {
  float x; /* x coordinate */
  float y; /* y coordinate */
  float z; /* z coordinate */
} stl_vertex;

/* A facet normal, as read from the file until normals are recomputed. */
typedef struct {
  float x;
  float y;
  float z;
} stl_normal;

/* The two attribute bytes of a binary facet record, carried through unchanged. */
typedef char stl_extra[2];

/* One triangle; edge i runs from vertex[i] to vertex[(i + 1) % 3]. */
typedef struct {
  stl_normal normal;    /* facet normal */
  stl_vertex vertex[3]; /* the three corners, in order (the orientation) */
  stl_extra extra;      /* attribute bytes */
} stl_facet;

/* Format of the file read last: binary or ASCII STL, or a format the indexed readers take. */
typedef enum {
  binary = 0,      /* binary STL */
  ascii = 1,       /* ASCII STL */
  off_file = 2,    /* OFF text */
  ply_file = 3,    /* PLY, ascii or binary */
  obj_file = 4,    /* Wavefront OBJ */
  threemf_file = 5 /* 3MF package */
} stl_type;

/* An edge as a pair of points (neighbour verification, edge dump). */
typedef struct {
  stl_vertex p1;    /* start point */
  stl_vertex p2;    /* end point */
  int facet_number; /* the facet the edge belongs to */
} stl_edge;

/* One entry of the edge hash table, alive only during one connectivity pass. */
typedef struct stl_hash_edge {
  unsigned key[6];            /* both end points in canonical order, three words each */
  int facet_number;           /* facet the edge belongs to */
  int which_edge;             /* edge number 0..2, plus 3 when the key holds the end point first */
  struct stl_hash_edge *next; /* next entry of the chain; chains end at stl_file.tail */
} stl_hash_edge;

/* Neighbour record of one facet; the array runs parallel to the facet array. */
typedef struct {
  int neighbor[3]; /* facet across edge i, or -1 */
  /* the neighbour's corner off the shared edge, plus 3 when the neighbour is backwards */
  signed char which_vertex_not[3];
} stl_neighbors;

/* Shared-vertex indexes of one facet. */
typedef struct {
  int vertex[3]; /* index into v_shared of each corner; -1 while unassigned */
} v_indices_struct;

/* Statistics and header block, held inside stl_file. No library operation sets the
   facets_w_*_bad_edge counts, the report's "Original" column: see stl_stats_out. */
typedef struct {
  /* binary: the 80 header bytes; ASCII: the first line, at most 80 characters; the other
     formats: empty (all NUL); [80] is NUL */
  char header[81];
  stl_type type;               /* format of the file read last */
  int number_of_facets;        /* facets in use in facet_start and neighbors_start */
  stl_vertex max;              /* per-axis maximum of all corners; kept by the transforms */
  stl_vertex min;              /* per-axis minimum of all corners; origin of the nearby grid */
  stl_vertex size;             /* max - min at the end of reading */
  float bounding_diameter;     /* length of size, at the end of reading */
  float shortest_edge;         /* smallest largest-axis extent of the edges seen */
  float volume;                /* enclosed volume; -1 until computed */
  int connected_edges;         /* facet edges with a neighbour (2 per pair) */
  int connected_facets_1_edge; /* facets with at least one neighbour */
  int connected_facets_2_edge; /* facets with at least two neighbours */
  int connected_facets_3_edge; /* facets with three neighbours */
  int facets_w_1_bad_edge;     /* facets with one open edge after the exact check; set by caller */
  int facets_w_2_bad_edge;     /* facets with two open edges after the exact check; set by caller */
  int facets_w_3_bad_edge;     /* facets with no neighbour after the exact check; set by caller */
  int original_num_facets;     /* facets as read (both files after a merge) */
  int edges_fixed;             /* 2 per edge pair connected by the nearby check */
  int degenerate_facets;       /* degenerate facets removed by the exact check */
  int facets_removed;          /* facets removed for any reason */
  int facets_added;            /* facets added by hole filling */
  int facets_reversed;         /* facet reversals performed */
  int backwards_edges;         /* edges with a backwards neighbour, at the last verification */
  int normals_fixed;           /* stored normals replaced by a corrected value */
  int number_of_parts;         /* connected parts found by orientation fixing */
  int malloced;                /* hash entries allocated in the current pass */
  int freed;                   /* hash entries released in the current pass */
  int facets_malloced;         /* capacity of facet_start and neighbors_start, in records */
  int collisions;              /* chain steps taken while inserting in the current pass */
  int shared_vertices;         /* entries of v_shared in use */
  int shared_malloced;         /* capacity of v_shared, in entries */
} stl_stats;

/* What a fatal condition does to the program: end it (the default), or be recorded on the
   record for the caller to read (see "Fatal conditions" below). */
typedef enum { stl_exit_on_error = 0, stl_return_errors = 1 } stl_error_mode;

/* Room for a recorded message; a longer one is cut to fit. */
#define STL_ERROR_MESSAGE_SIZE 1024

/* The mesh. The record owns every array but edge_start; stl_close releases them. */
typedef struct {
  FILE *fp;               /* input stream, open only while reading */
  stl_facet *facet_start; /* facets; capacity stats.facets_malloced */
  stl_edge *edge_start;   /* 3 edges a facet for stl_print_edges; the caller fills and frees it */
  stl_hash_edge **heads;  /* M chain heads of the edge table, during a pass */
  stl_hash_edge *tail;    /* sentinel ending every chain, during a pass */
  int M;                  /* number of chains of the edge table */
  stl_neighbors *neighbors_start; /* neighbour records, parallel to facet_start */
  v_indices_struct *v_indices;    /* per-facet shared-vertex indexes; null before generation */
  stl_vertex *v_shared;      /* distinct vertices, capacity stats.shared_malloced; null before */
  stl_stats stats;           /* statistics and header */
  stl_error_mode error_mode; /* kept by stl_open_returning_errors; stl_open sets exit */
  int error;                 /* 1 once a fatal condition was recorded, else 0 */
  char error_message[STL_ERROR_MESSAGE_SIZE]; /* the recorded message, without a newline */
} stl_file;

/* ======================================================================
 * Fatal conditions
 *
 * By default a condition an operation cannot handle prints its message and
 * ends the process with exit status 1, as each section below says. A record
 * opened by stl_open_returning_errors, or one whose error_mode a caller set
 * to stl_return_errors, has such a condition recorded on it instead: nothing
 * is printed, error becomes 1 and error_message holds the text the process
 * would have printed (without its final newline), and the operation returns.
 * The record is then left half-processed: only stl_close is meaningful, and
 * every other operation on it returns at once (the writers write nothing).
 * The writers record on the record they are given although they take it as
 * const, so in this mode it must not be an object defined const. Warnings
 * that do not stop an operation are still printed on standard error. The
 * mode belongs to the operation called, for everything it does on its
 * thread; records on other threads keep their own.
 * ====================================================================== */

/**
 * stl_open, with fatal conditions recorded on the record instead of ending the process
 *
 * the record's mode stays stl_return_errors for stl_open_merge and every later operation
 */
void stl_open_returning_errors(stl_file *stl, const char *file);

/**
 * The message of the fatal condition recorded on the record, or NULL while there is none
 */
const char *stl_error_message(const stl_file *stl);

/* ======================================================================
 * Threads (worker_pool)
 *
 * Reading ASCII files, the exact check, the text writers, the volume, the
 * normal values, the bounds and the verification share their work among
 * worker threads; the nearby check, hole filling and the orientation
 * search run on the calling thread. Every count gives the same result:
 * the same facets, records, counters, messages and written bytes. A fatal
 * condition met on a worker ends the operation as if met on the calling
 * thread, in that operation's mode. Operations on different records may
 * run at once on different threads; while one thread's work holds the
 * workers, another's runs on its own thread.
 * ====================================================================== */

/**
 * Set the number of threads the operations use, for the whole process
 *
 * 0, the default, means the processors the process may run on (its affinity mask)
 * 1 keeps every operation on the calling thread; a negative count counts as 0, one above 256 as 256
 * may be called at any time: a running operation takes the new count from its next parallel step
 */
void stl_set_threads(int count);

/**
 * The number of threads the operations use: the count set, or else the processors available
 */
int stl_threads(void);

/* ======================================================================
 * Reading, merging and release (stlinit)
 *
 * A condition that cannot be handled prints its message on standard error
 * and ends the process with exit status 1: a file that cannot be opened or
 * read "stl_initialize: Couldn't open <file> for reading: <system error>", a
 * binary file under 284 bytes or not 84 plus a multiple of 50 bytes long
 * "The file <file> has the wrong size.", a failed allocation
 * "stl_initialize: <system error>". A binary header count that differs from
 * the size only warns on standard error; the size decides. A file of one of
 * the other formats that cannot be read as it (a malformed number, an index
 * out of range, data cut short, counts the file cannot hold) prints
 * "stl_initialize: <file>: <place>: <what>", the place being a line of text
 * ("line 12"), a byte of a binary PLY body ("byte 340") or a part of a 3MF
 * package; a build without lib3mf prints "stl_initialize: <file>: a 3MF
 * file, which this build of Tavrel cannot read (built without lib3mf)".
 *
 * The format is told by content, in this order: binary STL where the size is
 * 84 + 50 c for the count c >= 1 at offset 80 (one to three facets
 * included); ASCII STL where the file starts (after an optional UTF-8
 * byte-order mark) with the word solid and white space and its first word
 * after the first newline is facet or endsolid; 3MF where it starts with the
 * zip signature "PK\3\4"; PLY where it starts with the line "ply" and the
 * word format; OFF where none of its first 84 bytes is NUL and its first word
 * outside blank lines and lines from a '#' (after an optional byte-order
 * mark, within its first 64 KiB) is an OFF keyword, [ST][C][N][4][n]OFF; OBJ
 * on the same terms where that word is an OBJ record: v, vt, vn, vp, f, l,
 * p, o, g, s, mtllib or usemtl; otherwise binary STL exactly when one of the
 * 128 bytes from offset 84 is above 127, else ASCII STL. So whatever its
 * header says, an STL file the first two rules take stays STL, and a binary
 * STL whose count field is below 2^24 has a NUL among its first 84 bytes and
 * is never taken for OFF or OBJ. ASCII words are compared case-insensitively.
 * Every solid of an ASCII file is read: a solid line is passed over, and
 * after an endsolid (or end solid) line reading goes on only into a next
 * solid. A file on one line is read from its first "facet normal" on.
 *
 * OFF, PLY, OBJ and 3MF give the facets a binary STL of the same triangles
 * would: a polygon of n corners gives n - 2 facets, a fan from its first
 * corner, in the file's order; corners take the vertex values as floats
 * (text converted to the nearest float, doubles rounded to the nearest);
 * stored normals are the computed unit normals, as stl_fix_normal_values
 * sets them; attribute bytes are 0 and the header is empty. Bounds, size,
 * bounding diameter, shortest edge and counts are those of reading that
 * STL; a file without faces is an empty mesh. OFF: [ST][C][N]OFF, or nOFF of
 * dimension 3 (4OFF, other dimensions and binary OFF are refused), the
 * counts on the keyword's line or after it, a vertex a line (three
 * coordinates; colours and the like after them passed over), a face a line
 * (a corner count and indexes from 0), comments from '#'. PLY: ascii,
 * binary_little_endian or binary_big_endian; x, y and z of the vertex
 * element, of any type and in any place; the vertex_indices (or
 * vertex_index) list of the face element, of any integer types; every other
 * property and element passed over. OBJ: v records (the first three
 * coordinates), f records (corners v, v/vt, v/vt/vn or v//vn, indexes from
 * 1, negative ones counted back from the last vertex read so far), comments
 * from '#'; every other record passed over. 3MF: every mesh object a build
 * item names, directly or through components, placed by the components'
 * transforms and then the item's.
 * ====================================================================== */

/**
 * Fill a fresh record from the mesh file named file: STL, OFF, PLY, OBJ or 3MF
 *
 * the record is first set to all zeros; afterwards the input file is closed
 * a record still holding arrays loses them (a leak): stl_close it first
 * file must be a regular file or a block device; anything else counts as not opened
 * every neighbour record starts open (-1), connection and repair counters at 0, volume at -1
 */
void stl_open(stl_file *stl, const char *file);

/**
 * Append the facets of the mesh file named file (any format stl_open reads) to a filled record
 *
 * header and type become the second file's; bounds cover both files
 * edges_fixed to number_of_parts (backwards_edges aside) restart at 0, volume at -1
 * the new facets' neighbour records start open; the others and the connection counters stay
 */
void stl_open_merge(stl_file *stl, const char *file);

/**
 * Release the record's arrays (neighbours, facets, shared-vertex indexes and vertices)
 *
 * also closes an input and releases an edge table that a fatal condition left open
 * sets their pointers to null, so a second call does nothing
 * leaves edge_start, which the caller frees, and the statistics as they are
 */
void stl_close(stl_file *stl);

/* ======================================================================
 * Connectivity and repair (connect)
 *
 * A failed allocation prints "<function>: <system error>" on standard
 * error; the failures quoted below print on standard output. Each ends the
 * process with exit status 1.
 * ====================================================================== */

/**
 * Connect every facet to the facets sharing an edge with it bitwise, removing degenerate facets
 *
 * resets the neighbour records and the connection counters; valid on an empty mesh
 * the last facet takes the place of each facet removed (indexes change)
 * ends the process only on a failed allocation
 */
void stl_check_facets_exact(stl_file *stl);

/**
 * Connect open edges whose end points fall in the same grid cells of spacing tolerance
 *
 * needs the neighbour records and counters that stl_check_facets_exact leaves: run it first
 * without them every edge counts as open: exact matches are paired too and counted as fixed
 * does nothing when the counters show every facet with three neighbours
 * moves the corners of the waiting facet's fan onto the other facet's corners
 * each join walks the whole fan it moves, so a fan of n facets about one corner whose copies of
 * that corner all differ, joined one facet at a time, takes about n * n / 2 steps (100 000
 * facets: tens of seconds); the moves are the result, so the walk is not cut short
 * ends the process on a fan walk back at its first facet: "Back to the first facet changing ..."
 * ends the process on a fan walk that loops: "Endless fan walk changing vertices: ..."
 */
void stl_check_facets_nearby(stl_file *stl, float tolerance);

/**
 * Remove degenerate facets (joining their neighbours), then facets with no neighbour
 *
 * expects the neighbour records and counters of the exact check; without them all facets go
 * the last facet takes the place of each facet removed (indexes change)
 * prints "removing a facet in stl_remove_degenerate" on standard output if 3 corners are equal
 * a degenerate facet folded onto one facet (both collinear edges lead to it) leaves that
 * facet open on both edges instead of joining it to itself
 * ends the process when records do not answer each other: "in stl_remove_facet: ... wrong"
 */
void stl_remove_unconnected_facets(stl_file *stl);

/**
 * Close the remaining holes with new facets
 *
 * expects the neighbour records of the exact check; grows the arrays by 256 records when full
 * new facets get a zero stored normal, which stl_fix_normal_values replaces
 * ends the process on a fan walk back at its first facet: "Back to the first facet filling ..."
 * ends the process on a fan walk that loops: "Endless fan walk filling holes: ..."
 * ends the process before adding more facets than there were open edges: "Endless hole ..."
 */
void stl_fill_holes(stl_file *stl);

/* ======================================================================
 * Normals and orientation (normals)
 *
 * Only stl_fix_normal_directions can end the process: a failed allocation
 * prints "stl_fix_normal_directions: <system error>" on standard error and
 * exits with status 1.
 * ====================================================================== */

/**
 * Compute the (not normalised) normal of facet from its vertex order into normal
 */
void stl_calculate_normal(float normal[3], stl_facet *facet);

/**
 * Scale v to unit length in place, or set it to (1, 0, 0) when it is too short
 */
void stl_normalize_vector(float v[3]);

/**
 * Replace every stored normal by the computed unit normal, counting the ones that differed
 */
void stl_fix_normal_values(stl_file *stl);

/**
 * Reverse every facet and set its stored normal to the new computed unit normal
 */
void stl_reverse_all_facets(stl_file *stl);

/**
 * Make facet orientation consistent within each connected part, counting the parts
 *
 * expects the neighbour records of the exact check; does nothing on an empty mesh
 * each part takes its lowest facet's orientation, reversed first if its stored normal opposes it
 * reverses vertex order only; stl_fix_normal_values then corrects the stored normals
 * adds the parts it finds to number_of_parts
 * ends the process on a failed allocation
 */
void stl_fix_normal_directions(stl_file *stl);

/* ======================================================================
 * Transforms, volume and verification (util)
 *
 * None of these ends the process.
 * ====================================================================== */

/**
 * Rotate every vertex counter-clockwise about the x axis by angle degrees
 *
 * recomputes the bounds and every stored normal
 */
void stl_rotate_x(stl_file *stl, float angle);

/**
 * Rotate every vertex counter-clockwise about the y axis by angle degrees
 *
 * recomputes the bounds and every stored normal
 */
void stl_rotate_y(stl_file *stl, float angle);

/**
 * Rotate every vertex counter-clockwise about the z axis by angle degrees
 *
 * recomputes the bounds and every stored normal
 */
void stl_rotate_z(stl_file *stl, float angle);

/**
 * Mirror every vertex in the xy plane (negate z) and update the bounds
 *
 * swaps corners 1 and 2 of every facet and negates the stored normals' z, so the outer side
 * stays outside; run it before the exact check (the neighbour records are left as they are)
 */
void stl_mirror_xy(stl_file *stl);

/**
 * Mirror every vertex in the yz plane (negate x) and update the bounds
 *
 * swaps corners 1 and 2 of every facet and negates the stored normals' x, so the outer side
 * stays outside; run it before the exact check (the neighbour records are left as they are)
 */
void stl_mirror_yz(stl_file *stl);

/**
 * Mirror every vertex in the xz plane (negate y) and update the bounds
 *
 * swaps corners 1 and 2 of every facet and negates the stored normals' y, so the outer side
 * stays outside; run it before the exact check (the neighbour records are left as they are)
 */
void stl_mirror_xz(stl_file *stl);

/**
 * Multiply every coordinate and the bounds by factor
 *
 * a negative factor (-0 is not) also swaps corners 1 and 2 of every facet, negates the stored
 * normals and swaps min and max, so the outer side stays outside and min <= max; run it before
 * the exact check (the neighbour records are left as they are)
 */
void stl_scale(stl_file *stl, float factor);

/**
 * Move the mesh so that its minimum corner lands on (x, y, z)
 *
 * the minimum corner is stats.min as it stands; keeps the stored normals
 */
void stl_translate(stl_file *stl, float x, float y, float z);

/**
 * Compute the enclosed volume into stats.volume, reversing all facets when it is negative
 *
 * sums area / 3 * (stored normal . (corner 0 - corner 0 of facet 0)) over the facets
 * the area is the same for either vertex order: the sign comes from the stored normals alone
 * stored normals of other than unit length scale their terms; a zero one adds nothing
 * a negative sum reverses every facet as stl_reverse_all_facets does, then is negated
 */
void stl_calculate_volume(stl_file *stl);

/**
 * Check every neighbour record against the coordinates and count the backwards edges
 *
 * each mismatch is printed on standard output with a dump of both facets
 */
void stl_verify_neighbors(stl_file *stl);

/* ======================================================================
 * Writers, report and dumps (stl_io)
 *
 * A file that cannot be opened for writing prints
 * "<operation>: Couldn't open <file> for writing", and a failed write or
 * close "<operation>: Couldn't write <file>", each with the system error on
 * standard error, and ends the process with exit status 1. A regular file
 * is written as a temporary file beside it and renamed over it only once
 * complete, so a failure leaves an existing file as it was.
 * ====================================================================== */

/**
 * Write the facets as an ASCII STL file, with label after "solid" and "endsolid"
 */
void stl_write_ascii(const stl_file *stl, const char *file, const char *label);

/**
 * Write the facets as a binary STL file, label filling the 80-byte header
 */
void stl_write_binary(const stl_file *stl, const char *file, const char *label);

/**
 * Write the results report to the open stream file (neither flushed nor closed)
 *
 * input_file is printed unchanged as the input file name
 * the "Original" column prints facets_w_1_bad_edge to _3_bad_edge, which no operation sets:
 * the caller sets them right after stl_check_facets_exact, as the command does, to
 * connected_facets_2_edge - _3_edge, _1_edge - _2_edge and number_of_facets - _1_edge
 * the "Final" column comes from the connection counters; write errors are left to ferror(file)
 */
void stl_stats_out(const stl_file *stl, FILE *file, const char *input_file);

/**
 * Write the facets as a DXF file of 3DFACE entities, label as the opening comment
 *
 * each coordinate is printed as "%f" where that reads back to the same float, else with the
 * fewest more decimals that do
 */
void stl_write_dxf(const stl_file *stl, const char *file, const char *label);

/**
 * Write the records of edge_start to the open stream file
 *
 * writes nothing when edge_start is null
 * otherwise edge_start must hold 3 * number_of_facets records
 */
void stl_print_edges(const stl_file *stl, FILE *file);

/**
 * Write one line per facet with its neighbour records to the file named file
 */
void stl_print_neighbors(const stl_file *stl, const char *file);

/**
 * Write a CQUAD file of quadrilaterals coloured by the number of open edges
 */
void stl_write_quad_object(const stl_file *stl, const char *file);

/**
 * Print corner vertex of facet facet on standard output
 */
void stl_write_vertex(const stl_file *stl, int facet, int vertex);

/**
 * Print facet facet under label on standard output: a title line and its three corners
 */
void stl_write_facet(const stl_file *stl, const char *label, int facet);

/**
 * Print a hash-table edge under label on standard output, corners in key order
 */
void stl_write_edge(const stl_file *stl, const char *label, stl_hash_edge edge);

/**
 * Print the neighbour record of facet facet on standard output
 */
void stl_write_neighbor(const stl_file *stl, int facet);

/* ======================================================================
 * Shared vertices and indexed export (shared, ply_write, obj_write,
 * threemf_write)
 *
 * A failed allocation in the generation prints
 * "stl_generate_shared_vertices: <system error>" on standard error and
 * ends the process with exit status 1. The indexed writers end the process
 * on open and write failures as the other writers do.
 * ====================================================================== */

/**
 * Build the list of distinct vertices (v_shared) and per-facet indexes (v_indices)
 *
 * corners are grouped by the neighbour records only, never by coordinates
 * needs the exact check's neighbour records; with all edges open every corner is its own vertex
 * may run again: each run frees the lists of the one before and builds them anew
 * ends the process on a failed allocation
 */
void stl_generate_shared_vertices(stl_file *stl);

/**
 * Write the indexed mesh as an OFF file
 *
 * shared vertices must have been generated after the last change to the facets
 * coordinates as "%f" where that reads back to the same float, else with the decimals needed
 * open and write failures end the process as for the other writers
 */
void stl_write_off(const stl_file *stl, const char *file);

/**
 * Write the indexed mesh as a VRML 1.0 file
 *
 * shared vertices must have been generated after the last change to the facets
 * coordinates as "%f" where that reads back to the same float, else with the decimals needed
 * open and write failures end the process as for the other writers
 */
void stl_write_vrml(const stl_file *stl, const char *file);

/**
 * Write the indexed mesh as a PLY file: binary little-endian, or text where ascii is not 0
 *
 * shared vertices must have been generated after the last change to the facets
 * a comment line names the program; element vertex of float x, y, z, element face of
 * list uchar int vertex_indices, three indexes a facet, from 0
 * text coordinates with the fewest digits that read back to the same float
 */
void stl_write_ply(const stl_file *stl, const char *file, int ascii);

/**
 * Write the indexed mesh as a Wavefront OBJ file: a comment line, "v x y z" lines, "f a b c" lines
 *
 * shared vertices must have been generated after the last change to the facets
 * face indexes count the vertices from 1; coordinates with the fewest digits that read back
 */
void stl_write_obj(const stl_file *stl, const char *file);

/**
 * Write the indexed mesh as a 3MF file: one mesh object in millimetres and one build item
 *
 * shared vertices must have been generated after the last change to the facets
 * coordinates with the fewest digits that read back; NaN and infinities, which 3MF has no
 * number for, as "nan" and "inf"
 * the parts are packed in memory, then written as the other writers write; a failure to pack
 * them ends the process with "stl_write_3mf: Couldn't write <file>: <reason>"
 * a build without 3MF support ends the process with
 * "stl_write_3mf: this build of Tavrel has no 3MF support" instead, writing nothing
 */
void stl_write_3mf(const stl_file *stl, const char *file);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_STL_H */
