// The mesh object of the Python package: one record opened to return its errors, the pipeline
// and the library's operations on it, and numpy views of its facets that never dangle.
#ifndef TAVREL_PYTHON_MESH_H
#define TAVREL_PYTHON_MESH_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline.h"
#include "stl.h"

namespace tavrel::python {

namespace py = pybind11;

// A condition the library cannot handle, with its message; tavrel.Error in Python.
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// the writers, by the names write() takes
enum class file_format { binary, ascii, off, vrml, dxf };

// Every operation holds the mesh's lock and runs without the GIL; one that fails records the
// library's message, closes the record and raises error, and so does every later one.
class mesh {
 public:
  explicit mesh(std::string name) : name_(std::move(name)) {}
  ~mesh();
  mesh(const mesh &) = delete;
  mesh &operator=(const mesh &) = delete;

  // the STL file at path (bytes of a file name); the mesh is named by them
  static std::unique_ptr<mesh> read(const std::string &path);
  // the STL file image held in data, read as the file would be
  static std::unique_ptr<mesh> from_bytes(const char *data, size_t size, std::string name);
  // a binary STL image of count facets (9 floats of corners each, and 3 of normal each or null),
  // read as the file would be; null normals are computed from the corners after reading
  static std::unique_ptr<mesh> from_facets(const float *corners, const float *normals, size_t count,
                                           std::string name);

  // views of the facet records that keep the facet block alive (see detach_views)
  py::array facets();
  py::array normals();
  py::array attributes();
  py::bytes header();
  std::string type();
  int number_of_facets();
  std::string name() const { return name_; }

  // the stages of j, as the command line runs them (j's names are filled in here)
  void run(job j);
  // one library call, with no other stage around it
  void call(void (*operation)(stl_file *));
  void rotate(void (*operation)(stl_file *, float), float angle);
  void scale(float factor);
  void translate(float x, float y, float z);
  float volume();
  int verify();

  // the JSON report of the command line, as text
  std::string report();
  // (vertices (V, 3) float32, faces (F, 3) int32), arrays the caller owns
  py::tuple shared_vertices();
  void write(const std::string &path, file_format format);

 private:
  class lock;

  // operation on the open record under the lock and without the GIL, then the error check;
  // one that resizes the facet array detaches the live views first
  template <typename Operation>
  void apply(Operation operation, bool resizes = false);
  void open_from(const std::string &path);
  void ensure_open() const;
  void check_error();
  void close_record();
  py::object block();
  void detach_views();
  // a view of one field of every facet record, with the shape and strides of one field
  py::array view(py::dtype type, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                 size_t offset);

  stl_file stl_{};
  bool open_ = false;
  std::string name_;     // as the input is named in messages and reports
  std::string failure_;  // the message that closed the record
  py::object block_;     // the base of every live view of facet_start, or null
  std::mutex mutex_;
};

}  // namespace tavrel::python

#endif  // TAVREL_PYTHON_MESH_H
