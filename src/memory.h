// Allocation that ends the run on failure, with the page advice every large block gets.
#ifndef TAVREL_MEMORY_H
#define TAVREL_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fail.h"

namespace tavrel {

// Blocks of many megabytes (facet and neighbour arrays, edge tables) are walked in random order
// on meshes in no spatial order; this asks for 2 MiB pages for them, which spares most page
// faults and TLB misses. Only a hint: contents and results are unchanged.
void advise_huge_pages(void *block, size_t bytes);

// count zero-filled elements (at least one), ending the run with "<what>: <system error>"
template <typename T>
T *calloc_or_fail(size_t count, const char *what) {
  if (count == 0) count = 1;
  void *p = std::calloc(count, sizeof(T));
  if (p == nullptr) fail_system(what);
  advise_huge_pages(p, count * sizeof(T));
  return static_cast<T *>(p);
}

// old resized to count elements (at least one), contents kept, or the same end
template <typename T>
T *realloc_or_fail(T *old, size_t count, const char *what) {
  void *p = std::realloc(old, (count == 0 ? 1 : count) * sizeof(T));
  if (p == nullptr) fail_system(what);
  advise_huge_pages(p, count * sizeof(T));
  return static_cast<T *>(p);
}

// an array released with free when its owner goes
struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using owned_array = std::unique_ptr<T[], free_deleter>;

// count zero-filled elements an owner holds, or the same end as calloc_or_fail
template <typename T>
owned_array<T> allocate_array(int64_t count, const char *what) {
  return owned_array<T>(calloc_or_fail<T>(static_cast<size_t>(count), what));
}

}  // namespace tavrel

#endif  // TAVREL_MEMORY_H
