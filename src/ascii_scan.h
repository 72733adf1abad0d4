// Reading ASCII STL text: the scanner that answers the reader's patterns of formatted input,
// and the facets it keeps.
#ifndef TAVREL_ASCII_SCAN_H
#define TAVREL_ASCII_SCAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stl.h"

namespace tavrel {

// bytes the reader asks of an ascii file at a time
constexpr size_t kAsciiBlockSize = size_t{1} << 20;

// Appends the facets of the ascii file open in stl->fp, read from its start (the header line
// skipped), at first_facet on, until the first facet not kept or the end of the text; the facet
// array grows by doubling and is cut to size by the caller. Sets number_of_facets and
// original_num_facets and widens the bounds; with first set, the first facet starts them (and
// the shortest edge) and first is cleared. A read error ends the run as "stl_initialize: Couldn't
// open <file> for reading".
void read_ascii_facets(stl_file *stl, const char *file, int first_facet, int &first);

// bytes a stretch's scanner reads at a time
constexpr size_t kStretchBlockSize = size_t{1} << 16;

// What scanning a stretch of ascii text found.
struct ascii_stretch {
  std::vector<stl_facet> facets;  // the facets kept, in order
  stl_facet working;              // the working facet after the last facet scanned
  int64_t stop = 0;               // where the next facet would start, white space skipped
  bool reading_ended = true;      // reading ends in the stretch, before stop
  bool first_whole = true;        // every number of the first facet kept converted
  bool read_failed = false;       // the file could not be read to where the scan stopped
  int read_error = 0;             // the system's error then
};

// The facets of the ascii file open as fd from offset start on (past the header line first,
// when header is set), scanned from a facet's start with the working facet given (the values a
// facet keeps for the numbers it fails to convert), exactly as the reader scans them from
// there, until the next facet would start at or past end or reading ends; found is filled
// anew, its facets' memory kept for the next stretch.
void scan_ascii_stretch(ascii_stretch &found, int fd, int64_t start, int64_t end,
                        const stl_facet &working, bool header);

// The facets that reading ascii STL text (header line included) keeps, exactly as the reader
// keeps them from a file, with the text handed to the scanner block_size bytes at a time (at
// least 1) so that tests can place block ends anywhere.
std::vector<stl_facet> scan_ascii_text(const char *text, size_t length, size_t block_size);

}  // namespace tavrel

#endif  // TAVREL_ASCII_SCAN_H
