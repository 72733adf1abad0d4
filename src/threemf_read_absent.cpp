// The 3MF reader of a build without lib3mf: a 3MF input is reported, not misread.
#include <cstdio>
#include <string>

#include "fail.h"
#include "format_readers.h"

namespace tavrel {

void read_threemf_facets(stl_file *, const char *file, int &) {
  std::fflush(stdout);
  end_with(stderr,
           std::string("stl_initialize: ") + file +
               ": a 3MF file, which this build of Tavrel cannot read (built without lib3mf)\n");
}

}  // namespace tavrel
