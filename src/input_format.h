// Telling the formats of an input apart by its content: binary and ASCII STL, OFF, PLY, OBJ and
// 3MF.
#ifndef TAVREL_INPUT_FORMAT_H
#define TAVREL_INPUT_FORMAT_H

#include <cstdio>
#include <string_view>

#include "stl.h"

namespace tavrel {

// the kind of a file and whether its count field sized it (binary STL only)
struct file_kind {
  stl_type type;
  bool sized_by_count;
};

// The kind of the file open in fp, of file_size bytes, in this order: binary STL where the size
// is 84 + 50 c for the count c >= 1 at offset 80; ASCII STL where the text starts as an ASCII
// solid; 3MF where the file starts with the zip signature "PK\3\4"; PLY where it starts with the
// line "ply" and a format line; OFF or OBJ where none of the first 84 bytes is NUL and the first
// word that is no comment is an OFF keyword or an OBJ record; then binary STL where some byte of
// the (at most) 128 after the binary header is above 127, else ASCII STL. A read error ends the
// run.
file_kind detect_kind(std::FILE *fp, const char *file, long file_size);

// An OFF keyword, [ST][C][N][4][n]OFF: valid, and whether its vertices have four coordinates
// (4) or a dimension given after the keyword (n).
struct off_keyword {
  bool valid = false;
  bool four = false;
  bool any_dimension = false;
};
off_keyword parse_off_keyword(std::string_view word);

// the format as the report's file-type line names it ("ASCII STL", "OFF", ...); a value
// outside the enumeration is binary STL
const char *format_name(stl_type type);

// the format as the JSON report's type field names it ("ascii", "binary", "off", "ply",
// "obj", "3mf")
const char *format_key(stl_type type);

}  // namespace tavrel

#endif  // TAVREL_INPUT_FORMAT_H
