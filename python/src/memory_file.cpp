// Unnamed memory files holding STL images for the reader.
#include "memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "mesh.h"

namespace tavrel::python {
namespace {

constexpr size_t kHeaderSize = 80;
constexpr size_t kRecordSize = 50;

[[noreturn]] void fail(const char *what) {
  throw error(std::string(what) + ": " + std::strerror(errno));
}

void put_little_uint32(char *out, uint32_t value) {
  for (int k = 0; k < 4; k++) out[k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

// one 50-byte record: 12 bytes of normal, 36 of corners, 2 attribute bytes (zero); floats in
// the machine's order, which the package builds for little-endian machines alone
char *put_record(char *out, const float *normal, const float *corners) {
  if (normal != nullptr) {
    std::memcpy(out, normal, 3 * sizeof(float));
  } else {
    std::memset(out, 0, 3 * sizeof(float));
  }
  std::memcpy(out + 3 * sizeof(float), corners, 9 * sizeof(float));
  out[48] = 0;
  out[49] = 0;
  return out + kRecordSize;
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary STL records are little-endian");

memory_file::memory_file() : fd_(memfd_create("tavrel", MFD_CLOEXEC)) {
  if (fd_ < 0) fail("memfd_create");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

memory_file::~memory_file() { close(fd_); }

void memory_file::write(const char *data, size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) fail("write to a memory file");
    data += done;
    size -= static_cast<size_t>(done);
  }
}

void memory_file::write_binary_stl(const float *corners, const float *normals, size_t count) {
  const size_t size = kHeaderSize + 4 + kRecordSize * count;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("ftruncate of a memory file");
  void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) fail("mmap of a memory file");
  char *out = static_cast<char *>(mapped);
  // the header is zero already, as ftruncate leaves every byte
  put_little_uint32(out + kHeaderSize, static_cast<uint32_t>(count));
  out += kHeaderSize + 4;
  for (size_t i = 0; i < count; i++) {
    out = put_record(out, normals != nullptr ? normals + 3 * i : nullptr, corners + 9 * i);
  }
  munmap(mapped, size);
}

}  // namespace tavrel::python
