// The extension module tavrel._tavrel: tavrel.Mesh and tavrel.Error.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>

#include "mesh.h"
#include "options.h"
#include "stl.h"

namespace py = pybind11;
using namespace tavrel;
using namespace tavrel::python;

namespace {

using float_rows = py::array_t<float, py::array::c_style | py::array::forcecast>;

// An object's bytes, for as long as the guard lives; a buffer that is not contiguous is refused.
class buffer_guard {
 public:
  // Asks for the simplest view, one contiguous run of bytes without shape or item type. On failure
  // Python has already set its error, which error_already_set carries on to the caller. The throw
  // leaves the constructor unfinished, so the destructor does not run and a view that was never
  // filled is not released.
  explicit buffer_guard(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  // Gives back the reference the view holds on the object, so the guard must end with the GIL
  // held. Until then an object such as a bytearray refuses to be resized, which keeps data()
  // pointing at live memory.
  ~buffer_guard() { PyBuffer_Release(&view_); }
  // A copy would release the same view a second time, so the guard cannot be copied or assigned.
  buffer_guard(const buffer_guard &) = delete;
  buffer_guard &operator=(const buffer_guard &) = delete;
  const char *data() const { return static_cast<const char *>(view_.buf); }
  // The length in bytes, whatever the item type: a buffer of 10 float32 values gives 40.
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_;
};

// Converts both inputs to C-ordered float32 arrays, checks their shapes and hands bare pointers to
// mesh::from_facets. The shape checks are the only guard on those pointers, which carry no length
// of their own beyond the facet count.
std::unique_ptr<mesh> from_arrays(py::handle vertices, py::handle normals, py::handle name) {
  // An array that already is C-ordered float32 is used as it stands, anything else is converted
  // into a new one. Where that fails, ensure returns a null array and clears the Python error, so
  // the check below has to raise its own.
  float_rows corners = float_rows::ensure(vertices);
  // The order of the tests matters: a null array has no dimensions to ask for, and shape(1) or
  // shape(2) throws on an array with too few. An (N, 9) array is refused although it holds as many
  // numbers; an empty one passes only as (0, 3, 3), so a plain [] does not.
  if (!corners || corners.ndim() != 3 || corners.shape(1) != 3 || corners.shape(2) != 3) {
    throw py::value_error("vertices must be an (N, 3, 3) array of numbers");
  }
  const py::ssize_t count = corners.shape(0);
  // Facets are counted in int by the library while numpy counts in a wider type, so the limit is
  // tested before the count is passed on.
  if (count > INT_MAX) throw py::value_error("more facets than a mesh can hold");
  // Declared outside the if so that a converted array, which may have no other owner, lives until
  // from_facets has returned.
  float_rows normal_rows;
  if (!normals.is_none()) {
    normal_rows = float_rows::ensure(normals);
    // The row count must equal that of vertices, since from_facets gets a single count for both
    // pointers. With vertices of (12, 3, 3), normals of (12, 3) pass, while (36, 3), one for each
    // corner, is refused.
    if (!normal_rows || normal_rows.ndim() != 2 || normal_rows.shape(0) != count ||
        normal_rows.shape(1) != 3) {
      throw py::value_error("normals must be an (N, 3) array of numbers, N as for vertices");
    }
  }
  // The null pointer, not an empty array, says that no normals were given: normal_rows is a valid
  // array of no elements in that case, and its data() must not stand for real rows.
  return mesh::from_facets(corners.data(), normals.is_none() ? nullptr : normal_rows.data(),
                           static_cast<size_t>(count), path_bytes(name));
}

void run_stage(mesh &m, int job::*flag) { m.run(stage_job(flag)); }

// Starts from the nearby stage alone and adds the numbers that were given. pybind11 converts
// iterations before this runs, so one out of the range of int raises TypeError here, where the
// same value in repair() raises ValueError.
void nearby(mesh &m, py::handle tolerance, int iterations, py::handle increment) {
  job j = stage_job(&job::nearby_flag);
  // The flag, not the value, tells the job that a tolerance was given: 0 is a given tolerance with
  // tolerance_flag 1, while None leaves both fields as stage_job returned them. The increment
  // works the same way.
  if (!tolerance.is_none()) {
    j.tolerance = finite_float(tolerance, "tolerance");
    j.tolerance_flag = 1;
  }
  if (!increment.is_none()) {
    j.increment = finite_float(increment, "increment");
    j.increment_flag = 1;
  }
  j.iterations = iterations;
  m.run(j);
}

// All options are converted before m.run is entered, so an unknown name or a bad value raises
// without any stage having started.
void repair(mesh &m, const py::kwargs &options) {
  // Owns the bytes that the job's merge_name points at, so it must outlive the run; a string local
  // to job_from_options would leave the job with a dangling pointer.
  std::string merge_name;
  m.run(job_from_options(options, merge_name));
}

// The inverse of path_bytes. Passing the name as bytes avoids pybind11's own conversion of
// std::string, which decodes as UTF-8 and raises on a file name that is not valid UTF-8.
py::str decoded(const std::string &name) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(name));
}

const char *const kModuleDoc =
    R"(The Tavrel library for Python: STL meshes read, repaired, transformed
and written by the same code as the tavrel command line.)";

const char *const kMeshDoc = R"(A triangle mesh read from an STL file, bytes or arrays.

Operations run without the GIL and one at a time on a mesh. An operation the
library cannot complete raises tavrel.Error with the library's message and
closes the mesh: every later call raises the same error. A failed write only
raises; the mesh is unchanged.

facets, normals and attributes are numpy views of the facet records, made
afresh on each access. They read and write the mesh's own facets until an
operation that can add or remove facets (one that connects facets, or a
merge); views taken before it then keep the facets as they were, detached from
the mesh, and never dangle. Changing coordinates through a view leaves the
statistics read from the file (bounds, shortest edge) as they were.)";

// The names listed here are kept by hand; the ones repair() accepts come from the tables in
// options.cpp, so a change there needs one here too.
const char *const kRepairDoc =
    R"(Run the stages of the command line with the same options, in its order.

Options are the long options with underscores: exact, nearby, tolerance,
iterations, increment, remove_unconnected, fill_holes, normal_directions,
normal_values, reverse_all, no_check, x_rotate, y_rotate, z_rotate,
xy_mirror, yz_mirror, xz_mirror, scale, translate=(x, y, z), merge=path, and
quiet (True unless given: quiet=False prints the progress lines and the
report). With no stage option every repair runs, as on the command line; the
volume is always computed and the neighbours verified after a connecting
stage. None stands for an option not given.)";

}  // namespace

// Runs once, when Python imports the module. The name given here must match the file name of the
// extension, since the import looks for an init function made from it.
PYBIND11_MODULE(_tavrel, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = TAVREL_VERSION;
  // Translates the C++ type error, thrown from any binding, into tavrel.Error. It derives from
  // Python's Exception, so a handler for ValueError or RuntimeError does not catch it. The call
  // also sets the attribute Error on the module, which is why the docstring can only be set after
  // it.
  py::register_exception<error>(m, "Error");
  m.attr("Error").attr("__doc__") = "A condition the library cannot handle, with its message.";
  m.def(
      "set_threads",
      [](int count) {
        // Zero is let through on purpose, as it has a meaning of its own; only negative counts are
        // refused.
        if (count < 0) throw py::value_error("the thread count must be 0 or more");
        stl_set_threads(count);
      },
      py::arg("count"),
      "Threads the library's operations use, for the whole process; 0 means the processors "
      "available.");
  m.def("threads", &stl_threads, "Threads the library's operations use.");

  // No constructor is bound, so Mesh() raises TypeError and meshes come from the static functions.
  // The class uses pybind11's default holder, std::unique_ptr, which takes over the pointer
  // from_arrays returns. No binding has a call guard, so the lambdas start with the GIL held and
  // may convert Python values freely before they call the mesh.
  py::class_<mesh>(m, "Mesh", kMeshDoc)
      .def_static(
          "read", [](py::handle path) { return mesh::read(path_bytes(path)); }, py::arg("path"),
          "Read the mesh file at path: STL (ASCII or binary), OFF, PLY, OBJ or 3MF.")
      .def_static(
          "from_bytes",
          [](py::handle data, py::handle name) {
            // Holds the buffer until the lambda returns, also when path_bytes throws. The pointer
            // is good no longer than that, so mesh::from_bytes must not keep it.
            buffer_guard bytes(data);
            return mesh::from_bytes(bytes.data(), bytes.size(), path_bytes(name));
          },
          py::arg("data"), py::arg("name") = "-",
          "Read a mesh file image (bytes or any contiguous buffer) as the file would be read;\n"
          "name stands for the file in messages and in the report, as - for standard input.")
      .def_static(
          "from_arrays", &from_arrays, py::arg("vertices"), py::arg("normals") = py::none(),
          py::arg("name") = "-",
          "Read the binary STL file of these facets: vertices (N, 3, 3) and normals (N, 3)\n"
          "as float32, a header of zeros; without normals they are computed from the\n"
          "corners after reading.")
      .def_property_readonly("facets", &mesh::facets,
                             "(N, 3, 3) float32 view of the corners of every facet.")
      .def_property_readonly("normals", &mesh::normals,
                             "(N, 3) float32 view of the stored normals.")
      .def_property_readonly("attributes", &mesh::attributes,
                             "(N, 2) uint8 view of the attribute bytes of every facet.")
      .def_property_readonly(
          "header", &mesh::header,
          "The 80 header bytes of a binary file, the first line of an ASCII one.")
      .def_property_readonly("type", &mesh::type,
                             "The format read last: \"ascii\" or \"binary\" (STL), \"off\", "
                             "\"ply\", \"obj\" or \"3mf\".")
      .def_property_readonly("number_of_facets", &mesh::number_of_facets)
      .def_property_readonly(
          "name", [](const mesh &self) { return decoded(self.name()); },
          "The input's name in messages and reports.")
      .def("repair", &repair, kRepairDoc)
      .def(
          "exact", [](mesh &self) { run_stage(self, &job::exact_flag); },
          "Connect the facets whose edges match exactly, as with -e.")
      .def("nearby", &nearby, py::arg("tolerance") = py::none(), py::arg("iterations") = 2,
           py::arg("increment") = py::none(),
           "The exact check, then nearby passes, as with -n: the tolerance defaults to the\n"
           "shortest edge, the increment to a ten-thousandth of the bounding diameter.")
      .def(
          "remove_unconnected", [](mesh &self) { run_stage(self, &job::remove_unconnected_flag); },
          "The exact check, then removal of unconnected facets, as with -u.")
      .def(
          "fill_holes", [](mesh &self) { run_stage(self, &job::fill_holes_flag); },
          "The exact check, removal of unconnected facets and hole filling, as with -f.")
      .def(
          "fix_normal_directions",
          [](mesh &self) { run_stage(self, &job::normal_directions_flag); },
          "The exact check, then consistent facet orientation, as with -d.")
      .def(
          "fix_normal_values", [](mesh &self) { run_stage(self, &job::normal_values_flag); },
          "Replace the stored normals by the computed ones, as with -v.")
      .def(
          "reverse_all", [](mesh &self) { run_stage(self, &job::reverse_all_flag); },
          "Reverse every facet, as with --reverse-all (the volume stage that follows reverses\n"
          "them back when the volume comes out negative).")
      .def(
          "rotate_x",
          [](mesh &self, py::handle a) { self.rotate(stl_rotate_x, finite_float(a, "angle")); },
          py::arg("angle"), "Rotate counter-clockwise about the x axis by angle degrees.")
      .def(
          "rotate_y",
          [](mesh &self, py::handle a) { self.rotate(stl_rotate_y, finite_float(a, "angle")); },
          py::arg("angle"), "Rotate counter-clockwise about the y axis by angle degrees.")
      .def(
          "rotate_z",
          [](mesh &self, py::handle a) { self.rotate(stl_rotate_z, finite_float(a, "angle")); },
          py::arg("angle"), "Rotate counter-clockwise about the z axis by angle degrees.")
      .def(
          "mirror_xy", [](mesh &self) { self.call(stl_mirror_xy); }, "Mirror about the xy plane.")
      .def(
          "mirror_yz", [](mesh &self) { self.call(stl_mirror_yz); }, "Mirror about the yz plane.")
      .def(
          "mirror_xz", [](mesh &self) { self.call(stl_mirror_xz); }, "Mirror about the xz plane.")
      .def(
          "scale", [](mesh &self, py::handle f) { self.scale(finite_float(f, "factor")); },
          py::arg("factor"), "Multiply every coordinate by factor.")
      .def(
          "translate",
          [](mesh &self, py::handle x, py::handle y, py::handle z) {
            // All three numbers are checked before translate is entered, so a bad z cannot leave
            // the mesh moved along x and y only.
            self.translate(finite_float(x, "x"), finite_float(y, "y"), finite_float(z, "z"));
          },
          py::arg("x"), py::arg("y"), py::arg("z"),
          "Move the mesh so that its minimum corner lands on (x, y, z).")
      .def("volume", &mesh::volume,
           "Compute and return the enclosed volume, reversing every facet when it is negative.")
      .def("verify", &mesh::verify,
           "Check every neighbour record against the coordinates; the number of backwards edges.")
      .def(
          "report",
          [](mesh &self) { return py::module_::import("json").attr("loads")(self.report()); },
          "The command line's JSON report (--json) as a dict.")
      .def("shared_vertices", &mesh::shared_vertices,
           "(vertices (V, 3) float32, faces (F, 3) int32): the indexed mesh the OFF and VRML\n"
           "writers write, one vertex per fan of facets around a point.")
      .def(
          "write",
          [](mesh &self, py::handle path, py::handle format) {
            // Kept in a local because the name is used twice, as the target and for its extension.
            std::string name = path_bytes(path);
            // The format is settled before write is entered, so an unknown one raises before any
            // output starts. A given format wins over the extension: "part.dxf" with format "off"
            // is written as OFF.
            self.write(name, format_of(name, format));
          },
          py::arg("path"), py::arg("format") = py::none(),
          "Write the mesh as the command line writes it: format \"binary\" or \"ascii\" STL,\n"
          "\"off\", \"vrml\" or \"dxf\"; by default from the extension (.off, .wrl, .dxf),\n"
          "binary STL otherwise.");
}
