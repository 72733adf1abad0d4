// Binary records read and decoded in pieces on the worker threads.
#include "binary_read.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "binary_layout.h"
#include "bounds.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

// the bytes from offset on into buffer until it is full or the file ends
records_read read_fully(int fd, unsigned char *buffer, size_t size, int64_t offset) {
  size_t got = 0;
  while (got < size) {
    // pread may return fewer bytes than asked, so each pass asks for the remainder at the advanced
    // offset; an interrupted call is repeated with nothing lost.
    const ssize_t n =
        pread(fd, buffer + got, size - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {false, errno};
    // End of file before the buffer is full; error 0 tells this apart from a failed read.
    if (n == 0) return {false, 0};
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

records_read read_binary_records(stl_file *stl, int fd, int first_facet, int64_t count,
                                 int &first) {
  const int threads = thread_count();
  // Indexed by slot rather than by piece, so buffer memory grows with the thread count, not with
  // the file.
  std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(threads));
  std::vector<records_read> pieces(static_cast<size_t>(piece_count(count, kRecordPiece)));
  run_tasks(static_cast<int64_t>(pieces.size()), threads, [&](int64_t k, int slot) {
    const piece p = piece_of(count, kRecordPiece, k);
    std::vector<unsigned char> &buffer = buffers[slot];
    buffer.resize(static_cast<size_t>(kRecordPiece * kRecordSize));
    const size_t bytes = static_cast<size_t>((p.end - p.begin) * kRecordSize);
    // A piece beginning at record 16384 is read from byte 84 + 16384 * 50 = 819284.
    pieces[k] = read_fully(fd, buffer.data(), bytes, kBinaryStart + p.begin * kRecordSize);
    if (!pieces[k].whole) return;
    for (int64_t r = p.begin; r < p.end; r++) {
      decode_binary_facet(buffer.data() + (r - p.begin) * kRecordSize,
                          stl->facet_start[first_facet + r]);
    }
  });
  // Scanned in piece order, so the failure earliest in the file is returned whichever task failed
  // first; facets of whole pieces have been overwritten by then.
  for (const records_read &outcome : pieces) {
    if (!outcome.whole) return outcome;
  }
  add_bounds(stl->stats, stl->facet_start + first_facet, count, first);
  return {};
}

}  // namespace tavrel
