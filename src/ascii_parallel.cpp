// Reading an ascii file on several threads. The text is cut into stretches, each starting at a
// word facet, and the stretches are scanned at once, each from its start as the reader would
// scan it from there. In text order each is then taken as it is where it starts exactly where
// the one before stopped and its first facet does not depend on the one before; any other is
// scanned again from where the one before stopped, with that one's working facet, as the reader
// scans it. The facets, their order and everything counted from them are the reader's.
#include "ascii_parallel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "ascii_scan.h"
#include "bounds.h"
#include "fail.h"
#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr int64_t kLookBytes = 1 << 16;   // text searched at a time for a stretch's start
constexpr int64_t kMostStretches = 64;    // stretches scanned at once, whatever the threads
constexpr size_t kFirstCapacity = 1024;   // facets the array grows to first
constexpr int64_t kTouchGrain = 1 << 16;  // facets of fresh memory a task touches

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// whether text[at] starts the word facet (any case) with white space on either side
bool facet_word_at(const unsigned char *text, size_t length, size_t at) {
  static const char kWord[] = "facet";
  if (at == 0 || at + 5 >= length || !is_space(text[at - 1]) || !is_space(text[at + 5])) {
    return false;
  }
  for (size_t k = 0; k < 5; k++) {
    if ((text[at + k] | 0x20) != kWord[k]) return false;
  }
  return true;
}

// the first word facet that starts from from on and before limit, or limit
int64_t first_facet_word(int fd, int64_t from, int64_t limit) {
  std::vector<unsigned char> text;
  // each look starts a byte early and reaches past its end, for the white space about the word
  for (int64_t at = from; at < limit; at += kLookBytes) {
    const int64_t look = std::min(kLookBytes, limit - at);
    text.resize(static_cast<size_t>(look) + 7);
    const ssize_t got = pread(fd, text.data(), text.size(), static_cast<off_t>(at - 1));
    if (got <= 0) return limit;
    for (int64_t k = 1; k <= look; k++) {
      if (facet_word_at(text.data(), static_cast<size_t>(got), static_cast<size_t>(k))) {
        return at + k - 1;
      }
    }
  }
  return limit;
}

// where each stretch starts, then the end of the text: the first at 0, the others at a word
// facet from every stretch_bytes on
std::vector<int64_t> stretch_starts(int fd, int64_t size, int64_t stretch_bytes, int threads) {
  const int64_t looks = (size + stretch_bytes - 1) / stretch_bytes;
  std::vector<int64_t> found(static_cast<size_t>(std::max<int64_t>(looks - 1, 0)));
  run_tasks(looks - 1, threads, [&](int64_t k, int) {
    const int64_t from = (k + 1) * stretch_bytes;
    found[k] = first_facet_word(fd, from, std::min(size, from + stretch_bytes));
  });
  std::vector<int64_t> starts = {0};
  for (int64_t start : found) {
    if (start > starts.back() && start < size) starts.push_back(start);
  }
  if (size > 0) starts.push_back(size);
  return starts;
}

// The facets taken so far, appended to the record as the reader appends them, and where the
// next stretch must start to be taken as it is.
struct joined_text {
  joined_text(stl_file *record, const char *name, int descriptor, const std::vector<int64_t> &at,
              int first, const stl_facet &fresh)
      : stl(record),
        file(name),
        fd(descriptor),
        starts(at),
        first_facet(first),
        capacity(static_cast<size_t>(record->stats.facets_malloced)),
        working(fresh) {}

  stl_file *stl;
  const char *file;
  int fd;
  const std::vector<int64_t> &starts;
  int first_facet;
  int64_t next = 0;  // facets kept so far
  size_t capacity;
  stl_facet working;  // the working facet where the last stretch stopped
  int64_t expected = 0;
  bool ended = false;
  int64_t taken = 0;    // stretches taken so far
  int64_t touched = 0;  // the facet array is touched up to here

  // stretch k, scanned again where it does not join the text before it
  void take(int64_t k, ascii_stretch &found) {
    if (ended) return;
    const bool joins = k == 0 || (starts[k] == expected && found.first_whole);
    if (!joins) scan_ascii_stretch(found, fd, expected, starts[k + 1], working, false);
    if (found.read_failed) {
      errno = found.read_error;
      fail_open("stl_initialize", file, "reading");
    }
    append(found.facets);
    taken++;
    if (!found.facets.empty()) working = found.working;
    ended = found.reading_ended;
    expected = found.stop;
  }

  // Room for the facets that the next stretches are likely to hold, judged by the stretches
  // taken so far, with its memory touched on the threads: the system's first touch of fresh
  // memory is slow, and the appends, on one thread, would otherwise wait for all of it. The
  // array grows as the appends grow it; only the part soon written is touched ahead.
  void touch_ahead(int64_t stretches) {
    if (taken == 0) return;
    const int64_t likely = next / taken * stretches + 2 * static_cast<int64_t>(kFirstCapacity);
    const int64_t wanted = std::min<int64_t>(first_facet + next + likely, INT_MAX);
    if (static_cast<size_t>(wanted) > capacity) {
      while (capacity < static_cast<size_t>(wanted)) {
        capacity = capacity < kFirstCapacity ? kFirstCapacity : capacity * 2;
      }
      capacity = std::min<size_t>(capacity, INT_MAX);
      stl->facet_start = realloc_or_fail(stl->facet_start, capacity, "stl_initialize");
    }
    const int64_t from = std::max<int64_t>(touched, first_facet + next);
    if (wanted <= from) return;
    stl_facet *fresh = stl->facet_start + from;
    for_each_piece(wanted - from, kTouchGrain, [fresh](piece p, int64_t, int) {
      std::memset(static_cast<void *>(fresh + p.begin), 0,
                  static_cast<size_t>(p.end - p.begin) * sizeof(stl_facet));
    });
    touched = wanted;
  }

  void append(const std::vector<stl_facet> &facets) {
    if (facets.empty()) return;
    if (static_cast<int64_t>(facets.size()) > INT_MAX - first_facet - next) {
      errno = ENOMEM;
      fail_system("stl_initialize");
    }
    const size_t needed = static_cast<size_t>(first_facet + next) + facets.size();
    if (needed > capacity) {
      while (capacity < needed)
        capacity = capacity < kFirstCapacity ? kFirstCapacity : capacity * 2;
      capacity = std::min<size_t>(capacity, INT_MAX);
      stl->facet_start = realloc_or_fail(stl->facet_start, capacity, "stl_initialize");
    }
    std::memcpy(stl->facet_start + first_facet + next, facets.data(),
                facets.size() * sizeof(stl_facet));
    next += static_cast<int64_t>(facets.size());
  }
};

}  // namespace

void read_ascii_in_stretches(stl_file *stl, const char *file, int first_facet, int &first,
                             int64_t stretch_bytes) {
  const int fd = fileno(stl->fp);
  struct stat st;
  if (fstat(fd, &st) != 0) fail_open("stl_initialize", file, "reading");
  const int threads = thread_count();
  const std::vector<int64_t> starts =
      stretch_starts(fd, st.st_size, std::max<int64_t>(stretch_bytes, 1), threads);
  const int64_t stretches = static_cast<int64_t>(starts.size()) - 1;
  // every stretch is scanned with the working facet the reader starts with
  stl_facet fresh;
  std::memset(&fresh, 0, sizeof fresh);
  joined_text text(stl, file, fd, starts, first_facet, fresh);
  // a batch of stretches is scanned while the one before is joined; two sets of results
  const int64_t batch = std::min<int64_t>(threads, kMostStretches);
  std::vector<ascii_stretch> found(static_cast<size_t>(2 * batch));
  const int64_t batches = (stretches + batch - 1) / batch;
  for (int64_t b = 0; b <= batches && !text.ended; b++) {
    text.touch_ahead(2 * batch);
    ascii_stretch *scanning = found.data() + (b % 2) * batch;
    ascii_stretch *joining = found.data() + ((b + 1) % 2) * batch;
    const int64_t scanned = b < batches ? std::min(batch, stretches - b * batch) : 0;
    const int64_t joiner = b > 0 ? 1 : 0;
    run_tasks(joiner + scanned, threads, [&](int64_t task, int) {
      if (task < joiner) {
        for (int64_t k = (b - 1) * batch; k < std::min(b * batch, stretches); k++) {
          text.take(k, joining[k - (b - 1) * batch]);
        }
        return;
      }
      const int64_t k = b * batch + task - joiner;
      scan_ascii_stretch(scanning[task - joiner], fd, starts[k], starts[k + 1], fresh, k == 0);
    });
  }
  add_bounds(stl->stats, stl->facet_start + first_facet, text.next, first);
  stl->stats.number_of_facets = first_facet + static_cast<int>(text.next);
  stl->stats.original_num_facets = stl->stats.number_of_facets;
}

}  // namespace tavrel
