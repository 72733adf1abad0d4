// What Python callers pass, as the library takes it: repair options as a job, numbers, file
// names and output formats.
#ifndef TAVREL_PYTHON_OPTIONS_H
#define TAVREL_PYTHON_OPTIONS_H

#include <pybind11/pybind11.h>

#include <string>

#include "mesh.h"
#include "pipeline.h"

namespace tavrel::python {

// The job of the command line's long options, named with underscores (exact=True, tolerance=0.1,
// translate=(x, y, z), merge=path, ...; quiet, True unless given). None stands for an option not
// given; an unknown name raises TypeError, a value out of range ValueError. merge_name holds the
// file to merge, which the job points at.
job job_from_options(const pybind11::kwargs &options, std::string &merge_name);

// the job of one stage option alone (flag), quiet, as the command line runs it
job stage_job(int job::*flag);

// value as the float the command line would take: finite once narrowed, else ValueError
float finite_float(pybind11::handle value, const char *name);

// a file name (str, bytes or os.PathLike) as the bytes the system takes
std::string path_bytes(pybind11::handle path);

// the writer format names "binary", "ascii", "off", "vrml" and "dxf"; None takes the format from
// the name's extension (.off, .wrl or .vrml, .dxf), binary STL for any other
file_format format_of(const std::string &path, pybind11::handle format);

}  // namespace tavrel::python

#endif  // TAVREL_PYTHON_OPTIONS_H
