// The mesh object of the Python package: reading, the pipeline and the library's operations
// under the mesh's lock and without the GIL, and facet views that outlive any reallocation.
#include "mesh.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "edge_census.h"
#include "error_mode.h"
#include "input_format.h"
#include "json_report.h"
#include "memory_file.h"

namespace tavrel::python {
namespace {

// the labels the command line writes into the files
const char *const kLabelProcessed = "Processed by Tavrel version " TAVREL_VERSION;
const char *const kLabelCreated = "Created by Tavrel version " TAVREL_VERSION;

static_assert(sizeof(stl_vertex) == 3 * sizeof(float) && sizeof(stl_normal) == 3 * sizeof(float));
static_assert(offsetof(stl_facet, extra) == 48 && sizeof(v_indices_struct) == 3 * sizeof(int));

// The base object of every view of one facet block: its count of references tells whether views
// are alive, and it frees the block when the mesh has let go of it while they were.
struct facet_block {
  stl_facet *owned = nullptr;
};

py::capsule new_block() {
  return py::capsule(new facet_block, [](void *p) {
    auto *block = static_cast<facet_block *>(p);
    std::free(block->owned);
    delete block;
  });
}

facet_block *block_of(const py::object &capsule) {
  return static_cast<facet_block *>(py::reinterpret_borrow<py::capsule>(capsule).get_pointer());
}

bool views_alive(const py::object &block) { return block && Py_REFCNT(block.ptr()) > 1; }

// rows of three values the library allocated, handed to numpy, which frees them with the array
template <typename T>
py::array owned_rows(void *data, py::ssize_t rows) {
  py::capsule owner(data, [](void *p) { std::free(p); });
  return py::array_t<T>({rows, py::ssize_t{3}}, static_cast<T *>(data), owner);
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// the computed unit normal into every stored normal, counting nothing
void compute_normals(stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    stl_facet &facet = stl->facet_start[i];
    float normal[3];
    stl_calculate_normal(normal, &facet);
    stl_normalize_vector(normal);
    facet.normal = {normal[0], normal[1], normal[2]};
  }
}

void write_as(const stl_file *stl, const char *path, file_format format) {
  switch (format) {
    case file_format::binary: stl_write_binary(stl, path, kLabelProcessed); break;
    case file_format::ascii: stl_write_ascii(stl, path, kLabelProcessed); break;
    case file_format::off: stl_write_off(stl, path); break;
    case file_format::vrml: stl_write_vrml(stl, path); break;
    case file_format::dxf: stl_write_dxf(stl, path, kLabelCreated); break;
  }
}

// an operation without the GIL; what the library printed is out before Python prints more
template <typename Operation>
void without_gil(Operation operation) {
  py::gil_scoped_release release;
  operation();
  std::fflush(stdout);
}

}  // namespace

// The mesh's mutex, waited for without the GIL so that the thread holding it can finish.
class mesh::lock {
 public:
  explicit lock(std::mutex &mutex) : held_(mutex, std::try_to_lock) {
    if (held_.owns_lock()) return;
    py::gil_scoped_release release;
    held_.lock();
  }

 private:
  std::unique_lock<std::mutex> held_;
};

mesh::~mesh() { close_record(); }

std::unique_ptr<mesh> mesh::read(const std::string &path) {
  auto m = std::make_unique<mesh>(path);
  m->open_from(path);
  return m;
}

std::unique_ptr<mesh> mesh::from_bytes(const char *data, size_t size, std::string name) {
  auto m = std::make_unique<mesh>(std::move(name));
  memory_file file;
  without_gil([&] { file.write(data, size); });
  m->open_from(file.path());
  return m;
}

std::unique_ptr<mesh> mesh::from_facets(const float *corners, const float *normals, size_t count,
                                        std::string name) {
  auto m = std::make_unique<mesh>(std::move(name));
  memory_file file;
  without_gil([&] { file.write_binary_stl(corners, normals, count); });
  m->open_from(file.path());
  if (normals == nullptr) m->apply(compute_normals);
  return m;
}

void mesh::open_from(const std::string &path) {
  without_gil([&] { stl_open_returning_errors(&stl_, path.c_str()); });
  if (const char *message = stl_error_message(&stl_)) {
    // the reader names the file it opened; a memory file goes by the mesh's name
    failure_ = replaced(message, path, name_);
    throw error(failure_);
  }
  open_ = true;
}

void mesh::ensure_open() const {
  if (!open_) throw error(failure_);
}

void mesh::check_error() {
  const char *message = stl_error_message(&stl_);
  if (message == nullptr) return;
  failure_ = message;
  close_record();
  throw error(failure_);
}

void mesh::close_record() {
  if (views_alive(block_)) {
    block_of(block_)->owned = std::exchange(stl_.facet_start, nullptr);
  }
  block_ = py::object();
  stl_close(&stl_);
  open_ = false;
}

template <typename Operation>
void mesh::apply(Operation operation, bool resizes) {
  lock held(mutex_);
  ensure_open();
  if (resizes) detach_views();
  without_gil([&] { operation(&stl_); });
  check_error();
}

py::object mesh::block() {
  if (!block_) block_ = new_block();
  return block_;
}

// Before an operation that may move or shrink the facet array: live views keep the block they
// look at, which their base object now owns, and the mesh goes on with a copy.
void mesh::detach_views() {
  if (views_alive(block_)) {
    const size_t bytes = sizeof(stl_facet) * static_cast<size_t>(stl_.stats.facets_malloced);
    auto *copy = static_cast<stl_facet *>(std::malloc(bytes));
    if (copy == nullptr) throw std::bad_alloc();
    without_gil([&] { std::memcpy(copy, stl_.facet_start, bytes); });
    block_of(block_)->owned = std::exchange(stl_.facet_start, copy);
  }
  block_ = py::object();
}

py::array mesh::view(py::dtype type, std::vector<py::ssize_t> shape,
                     std::vector<py::ssize_t> strides, size_t offset) {
  lock held(mutex_);
  ensure_open();
  shape.insert(shape.begin(), stl_.stats.number_of_facets);
  strides.insert(strides.begin(), sizeof(stl_facet));
  char *first = reinterpret_cast<char *>(stl_.facet_start) + offset;
  return py::array(type, std::move(shape), std::move(strides), first, block());
}

py::array mesh::facets() {
  return view(py::dtype::of<float>(), {3, 3}, {sizeof(stl_vertex), sizeof(float)},
              offsetof(stl_facet, vertex));
}

py::array mesh::normals() {
  return view(py::dtype::of<float>(), {3}, {sizeof(float)}, offsetof(stl_facet, normal));
}

py::array mesh::attributes() {
  return view(py::dtype::of<uint8_t>(), {2}, {1}, offsetof(stl_facet, extra));
}

py::bytes mesh::header() {
  lock held(mutex_);
  ensure_open();
  const stl_stats &s = stl_.stats;
  // a binary header is 80 bytes, NUL among them; an ASCII one the first line
  return py::bytes(s.header, s.type == binary ? sizeof s.header - 1 : std::strlen(s.header));
}

std::string mesh::type() {
  lock held(mutex_);
  ensure_open();
  return format_key(stl_.stats.type);
}

int mesh::number_of_facets() {
  lock held(mutex_);
  ensure_open();
  return stl_.stats.number_of_facets;
}

void mesh::run(job j) {
  j.input_file = name_.c_str();
  apply(
      [&j](stl_file *stl) {
        run_stages(stl, j);
        // as the command prints it after the stages
        if (j.exact_flag && !j.quiet_flag) stl_stats_out(stl, stdout, j.input_file);
      },
      connects_facets(j) || j.merge_flag != 0);
}

void mesh::call(void (*operation)(stl_file *)) { apply(operation); }

void mesh::rotate(void (*operation)(stl_file *, float), float angle) {
  apply([=](stl_file *stl) { operation(stl, angle); });
}

void mesh::scale(float factor) {
  apply([=](stl_file *stl) { stl_scale(stl, factor); });
}

void mesh::translate(float x, float y, float z) {
  apply([=](stl_file *stl) { stl_translate(stl, x, y, z); });
}

float mesh::volume() {
  float volume = 0;
  apply([&volume](stl_file *stl) {
    stl_calculate_volume(stl);
    volume = stl->stats.volume;
  });
  return volume;
}

int mesh::verify() {
  int backwards = 0;
  apply([&backwards](stl_file *stl) {
    stl_verify_neighbors(stl);
    backwards = stl->stats.backwards_edges;
  });
  return backwards;
}

std::string mesh::report() {
  std::string text;
  apply([&](stl_file *stl) {
    // the census allocates: under the record's mode, as the library's own operations are
    guarded(stl, "tavrel.Mesh.report",
            [&] { text = json_report_text(stl, name_.c_str(), census_edges(stl)); });
  });
  return text;
}

py::tuple mesh::shared_vertices() {
  void *vertices = nullptr;
  void *faces = nullptr;
  py::ssize_t vertex_count = 0;
  py::ssize_t face_count = 0;
  apply([&](stl_file *stl) {
    stl_generate_shared_vertices(stl);
    if (stl_error_message(stl) != nullptr) return;
    // the lists become the arrays'; the writers that need them generate them anew
    vertices = std::exchange(stl->v_shared, nullptr);
    faces = std::exchange(stl->v_indices, nullptr);
    vertex_count = std::exchange(stl->stats.shared_vertices, 0);
    stl->stats.shared_malloced = 0;
    face_count = stl->stats.number_of_facets;
  });
  return py::make_tuple(owned_rows<float>(vertices, vertex_count),
                        owned_rows<int32_t>(faces, face_count));
}

void mesh::write(const std::string &path, file_format format) {
  lock held(mutex_);
  ensure_open();
  if (format == file_format::off || format == file_format::vrml) {
    // from the facets as they are now, which views may have changed
    without_gil([&] { stl_generate_shared_vertices(&stl_); });
    check_error();
  }
  without_gil([&] { write_as(&stl_, path.c_str(), format); });
  if (const char *message = stl_error_message(&stl_)) {
    // a writer takes the record as const and records only its message: the mesh is as it was
    // and stays usable
    std::string failure = message;
    stl_.error = 0;
    stl_.error_message[0] = '\0';
    throw error(failure);
  }
}

}  // namespace tavrel::python
