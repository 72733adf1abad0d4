// The text writers' items formatted in pieces on the worker threads and handed to the output in
// item order.
#ifndef TAVREL_PIECE_WRITER_H
#define TAVREL_PIECE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sink.h"
#include "worker_pool.h"

namespace tavrel {

constexpr int64_t kPieceItems = 1024;  // items formatted together into one buffer

// one item's text: put(context, at, k) writes item k at at and returns its end
using item_formatter = char *(*)(const void *context, char *at, int64_t k);

// write_items on several threads; see there
void write_items_in_pieces(output_sink &out, int64_t count, size_t room, item_formatter put,
                           const void *context);

// Writes items 0 to count - 1 to out, put(at, k) writing item k at at (at most room bytes) and
// returning its end. On one thread, or for few items, they go into the output's own buffer in
// turn. Otherwise pieces of kPieceItems items are formatted on the worker threads, each into a
// buffer of its own, and the calling thread hands the finished pieces to out in order while the
// next are formatted: the bytes are the same either way. put must write nothing but its item's text,
// which may depend on k but on no other item.
template <typename Put>
void write_items(output_sink &out, int64_t count, size_t room, const Put &put) {
  if (thread_count() == 1 || count < 2 * kPieceItems) {
    for (int64_t k = 0; k < count; k++) out.advance(put(out.room(room), k));
    return;
  }
  write_items_in_pieces(
      out, count, room,
      [](const void *context, char *at, int64_t k) {
        return (*static_cast<const Put *>(context))(at, k);
      },
      &put);
}

}  // namespace tavrel

#endif  // TAVREL_PIECE_WRITER_H
