// The 3MF writer of a build without 3MF support: it refuses, and writes nothing.
#include <cstdio>
#include <string>

#include "error_mode.h"
#include "output_formats.h"
#include "stl.h"

using namespace tavrel;

bool tavrel::writes_3mf() { return false; }

void stl_write_3mf(const stl_file *stl, const char *) {
  guarded(stl, "stl_write_3mf",
          [] { end_with(stderr, std::string("stl_write_3mf: ") + kNo3mfSupport + "\n"); });
}
