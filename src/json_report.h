// The results report as one JSON object, for programs that read it.
#ifndef TAVREL_JSON_REPORT_H
#define TAVREL_JSON_REPORT_H

#include <string>

#include "edge_census.h"
#include "stl.h"

namespace tavrel {

// The report's numbers and the census of the final mesh as one JSON object, ending in a newline;
// input_file is named as given. Floats take the fewest digits that read back to the same float,
// NaN and infinities null; the volume is null until computed.
std::string json_report_text(const stl_file *stl, const char *input_file,
                             const edge_census &census);

// Writes json_report_text to file ("-" for standard output), replaced as the other writers
// replace theirs.
void write_json_report(const stl_file *stl, const char *file, const char *input_file,
                       const edge_census &census);

}  // namespace tavrel

#endif  // TAVREL_JSON_REPORT_H
