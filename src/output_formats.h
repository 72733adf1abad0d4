// The formats of the outputs that a name's extension picks (-o), and what each one needs.
#ifndef TAVREL_OUTPUT_FORMATS_H
#define TAVREL_OUTPUT_FORMATS_H

#include <string>

namespace tavrel {

enum class output_format { stl, ply, obj, threemf, off, vrml, dxf };

// one output of a job: the format its name picked, and the name ("-" is standard output)
struct output_file {
  output_format format;
  const char *name;
};

// The format that name's extension picks, compared without regard to case: the text after the
// last dot of its last path component, a dot that does not start the component. False where
// there is none or it is not known.
bool format_of_name(const char *name, output_format *format);

// the known extensions, for messages: ".stl, .ply, ..."
std::string known_extensions();

// whether the format's writer takes the shared vertices
bool takes_shared_vertices(output_format format);

// whether this build writes 3MF (TAVREL_WITH_3MF when it was configured)
bool writes_3mf();

// what stl_write_3mf and the command answer in a build without 3MF support
inline constexpr const char kNo3mfSupport[] = "this build of Tavrel has no 3MF support";

// why a build cannot write the format, or null where it can; with_3mf tells whether the build
// writes 3MF
const char *unsupported_reason(output_format format, bool with_3mf = writes_3mf());

}  // namespace tavrel

#endif  // TAVREL_OUTPUT_FORMATS_H
