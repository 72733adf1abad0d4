// STL images in unnamed memory files, which the library's reader opens by a /proc name, so that
// bytes and arrays are read with every rule of reading a file.
#ifndef TAVREL_PYTHON_MEMORY_FILE_H
#define TAVREL_PYTHON_MEMORY_FILE_H

#include <cstddef>
#include <string>

namespace tavrel::python {

// A memfd of the process, closed with the object; failures throw error.
class memory_file {
 public:
  memory_file();
  ~memory_file();
  memory_file(const memory_file &) = delete;
  memory_file &operator=(const memory_file &) = delete;

  void write(const char *data, size_t size);
  // the file as a binary STL image of count facets: an 80-byte header of zeros, the count, and
  // 50-byte records of a normal (3 floats a facet from normals, zero where normals is null), the
  // corners (9 floats a facet from corners) and two zero attribute bytes
  void write_binary_stl(const float *corners, const float *normals, size_t count);
  // "/proc/self/fd/<descriptor>"
  const std::string &path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace tavrel::python

#endif  // TAVREL_PYTHON_MEMORY_FILE_H
