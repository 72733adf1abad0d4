// Shared parts of the fuzz harnesses: scratch files, guarded library calls and the invariant checks.
#ifndef TAVREL_FUZZ_HARNESS_H
#define TAVREL_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "edge_table.h"
#include "error_mode.h"
#include "fail.h"
#include "stl.h"

namespace fuzz {

// A piece of the fuzz input.
struct bytes {
  const uint8_t *data;
  size_t size;
};

// Reads fixed-size values from the front of the input; past its end every value is 0.
class input_reader {
 public:
  input_reader(const uint8_t *data, size_t size) : rest_{data, size} {}
  uint8_t byte();
  uint16_t u16();
  float f32();
  bytes rest() const { return rest_; }

 private:
  bytes rest_;
};

// Sends the library's standard output to /dev/null (once per process).
void silence_stdout();

// A path in this process's own scratch directory, which is removed at exit.
std::string scratch_path(const char *name);

void write_file(const std::string &path, bytes content);
std::string read_file(const std::string &path);

// A binary STL file built from arbitrary bytes: header and count field from
// the first 84, then at least four 50-byte records, with an attribute byte
// above 127 in the first record, or else the count field that sizes the file,
// when needed so that it is taken as binary.
std::string make_binary_file(bytes piece);

// Runs body on stl with every fatal end returned instead of ending the process (its message
// printed, status 1 in the real program); after one, everything the record owns is released
// and false is returned.
template <typename Body>
bool guarded(stl_file *stl, Body body) {
  stl->error = 0;
  stl->error_mode = stl_return_errors;
  tavrel::guarded(stl, "fuzz", body);
  if (!stl->error) return true;
  stl_close(stl);
  return false;
}

// The binary STL record of facet and the facet of a record, field by field in the file's order
// apart from the library's encode_binary_facet and decode_binary_facet: the writer and the
// reader share those, so a fault in them would survive a round trip. Only the little-endian
// helpers are the library's.
void reference_record(const stl_facet &facet, unsigned char *record);
stl_facet reference_facet(const unsigned char *record);

// Ends the process with a report on standard error: an invariant was broken.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Neighbour records that point back at each other through the edges they
// name, facet numbers in range, and connection counters equal to what the
// records show.
void check_neighbors(const stl_file *stl, const char *stage);

// Every connected edge joins the same two vertices bitwise on both sides, as
// right after the exact check and hole filling's exact pairing.
void check_exact_pairs(const stl_file *stl, const char *stage);

// No facet has two bitwise-equal corners.
void check_no_degenerate(const stl_file *stl, const char *stage);

// The same bits, or both NaN: the bits of a NaN computed by an operation depend on
// which operand the compiler puts first.
bool same_value(float a, float b);

// Two facets hold the same values: bit for bit, or (for text output) as
// numbers, a NaN matching a NaN of the same sign.
void check_same_facets(const stl_facet &expected, const stl_facet &got, bool exact_bits,
                       const char *what, int index);

// Writes the mesh with one STL writer, or both, and checks that each file reads back
// with the facet count written and the same values.
void check_binary_round_trip(const stl_file *stl);
void check_ascii_round_trip(const stl_file *stl);
void check_stl_round_trip(const stl_file *stl);

// Writes the OFF, VRML and DXF files (shared vertices must be current) and
// checks their counts of vertices and faces.
void check_indexed_writers(const stl_file *stl);

}  // namespace fuzz

#endif  // TAVREL_FUZZ_HARNESS_H
