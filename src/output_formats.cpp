// The output formats by extension, and what each one needs.
#include "output_formats.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace tavrel {
namespace {

// Finds an output format from a file name's extension, and tells for each format whether its
// writer takes shared vertices and whether the build can write it. The lookup and the extension
// list for messages both run over kFormats, so a row added there reaches both, in table order.
struct known_format {
  const char *extension;
  output_format format;
};

const known_format kFormats[] = {
    {"stl", output_format::stl},     {"ply", output_format::ply}, {"obj", output_format::obj},
    {"3mf", output_format::threemf}, {"off", output_format::off}, {"wrl", output_format::vrml},
    {"dxf", output_format::dxf},
};

// the extension of the last path component, or null
const char *extension_of(const char *name) {
  const char *slash = std::strrchr(name, '/');
  const char *component = slash == nullptr ? name : slash + 1;
  const char *dot = std::strrchr(component, '.');
  // A dot that starts the component does not count: "out/.stl" gives null, and so does "a.b/part",
  // whose dot lies before the slash. "part." gives an empty extension, which matches no row.
  return dot == nullptr || dot == component ? nullptr : dot + 1;
}

}  // namespace

bool format_of_name(const char *name, output_format *format) {
  const char *extension = extension_of(name);
  if (extension == nullptr) return false;
  for (const known_format &known : kFormats) {
    if (strcasecmp(extension, known.extension) == 0) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

std::string known_extensions() {
  std::string list;
  for (const known_format &known : kFormats) {
    if (!list.empty()) list += ", ";
    list += '.';
    list += known.extension;
  }
  return list;
}

bool takes_shared_vertices(output_format format) {
  return format != output_format::stl && format != output_format::dxf;
}

const char *unsupported_reason(output_format format, bool with_3mf) {
  return format == output_format::threemf && !with_3mf ? kNo3mfSupport : nullptr;
}

}  // namespace tavrel
