// Items formatted in pieces on the worker threads, written in order while the next are formatted.
#include "piece_writer.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace tavrel {
namespace {

constexpr int64_t kPiecesPerThread = 4;  // pieces of a batch for each thread
constexpr int64_t kMostPieces = 64;      // and at most, which bounds the memory of many threads

// one piece's text; the memory stays for the pieces that follow
struct piece_text {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;

  // room for more bytes after size, the text kept
  void reserve(size_t more) {
    if (capacity - size >= more) return;
    size_t grown = std::max(2 * capacity, size + more);
    std::unique_ptr<char[]> larger(new char[grown]);
    std::copy(data.get(), data.get() + size, larger.get());
    data = std::move(larger);
    capacity = grown;
  }
};

struct piece_plan {
  int64_t count;
  size_t room;
  item_formatter put;
  const void *context;
  int64_t pieces;
  int64_t batch;  // pieces formatted together
};

void format_piece(const piece_plan &plan, int64_t k, piece_text &text) {
  const piece p = piece_of(plan.count, kPieceItems, k);
  text.size = 0;
  // the typical item is far shorter than its room
  text.reserve(static_cast<size_t>(p.end - p.begin) * std::min<size_t>(plan.room, 512) + plan.room);
  for (int64_t item = p.begin; item < p.end; item++) {
    text.reserve(plan.room);
    char *at = text.data.get() + text.size;
    text.size = static_cast<size_t>(plan.put(plan.context, at, item) - text.data.get());
  }
}

}  // namespace

void write_items_in_pieces(output_sink &out, int64_t count, size_t room, item_formatter put,
                           const void *context) {
  const int threads = thread_count();
  // several pieces a thread in a batch, so that waiting for the batch's last piece costs little
  piece_plan plan = {count,
                     room,
                     put,
                     context,
                     piece_count(count, kPieceItems),
                     std::min(kPiecesPerThread * threads, kMostPieces)};
  // two sets of buffers: one being written out while the other is filled
  std::vector<piece_text> texts(static_cast<size_t>(2 * plan.batch));
  const int64_t batches = (plan.pieces + plan.batch - 1) / plan.batch;
  auto pieces_in = [&](int64_t b) { return std::min(plan.batch, plan.pieces - b * plan.batch); };
  for (int64_t b = 0; b <= batches; b++) {
    piece_text *filling = texts.data() + (b % 2) * plan.batch;
    piece_text *written = texts.data() + ((b + 1) % 2) * plan.batch;
    const int64_t formatted = b < batches ? pieces_in(b) : 0;
    const int64_t writer = b > 0 ? 1 : 0;
    // the writer goes first, so that it runs the whole time the batch is formatted, and on this
    // thread, where a broken pipe's signal belongs
    run_tasks_first_here(writer + formatted, threads, [&](int64_t task, int) {
      if (task < writer) {
        for (int64_t k = 0; k < pieces_in(b - 1); k++)
          out.write_unbuffered(written[k].data.get(), written[k].size);
      } else {
        format_piece(plan, b * plan.batch + task - writer, filling[task - writer]);
      }
    });
  }
}

}  // namespace tavrel
