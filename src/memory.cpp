// Page advice for large blocks.
#include "memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void tavrel::advise_huge_pages(void *block, size_t bytes) {
  constexpr size_t kHugePage = size_t{1} << 21;
  if (block == nullptr || bytes < 4 * kHugePage) return;
  // the whole block as malloc handed it out, so that its mapping is not split and realloc
  // can still move it in one piece
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  uintptr_t end = begin + malloc_usable_size(block);
  begin &= ~(page - 1);
  end = (end + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}
