// Reading ASCII STL text: a scanner with the stream behaviour of the C library's formatted input,
// numbers converted in place, and the facets it keeps.
#include "ascii_scan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "ascii_parallel.h"
#include "bounds.h"
#include "decimal_read.h"
#include "fail.h"
#include "memory.h"
#include "worker_pool.h"

namespace tavrel {
namespace {

constexpr size_t kFirstAsciiCapacity = 1024;
constexpr size_t kPlainWindow = 64;  // numbers shorter than this are read without refill checks

// ascii text is read through a byte source: the input file, or text in memory for tests
struct byte_source {
  size_t (*read)(void *context, unsigned char *buffer, size_t size);  // 0 at the end of the text
  void *context;
};

// the white space of formatted input in the C locale
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(int c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// c folded to lower case when it is a letter; compared with lower-case letters only
int fold(int c) { return c | 0x20; }

enum class number_form { none, infinity, nan, hex, decimal };

// Answers the conversions of formatted input ("%*s", "%f", white space) over text read in
// blocks, with the stream behaviour of the C library's fscanf: reading past the last byte
// raises the end flag, and only the one byte just read is ever given back. The number

class ascii_scanner {
 public:
  ascii_scanner(byte_source source, size_t block)
      : source_(source), capacity_(block > 0 ? block : 1) {
    buffer_ = realloc_or_fail<unsigned char>(nullptr, capacity_, "stl_initialize");
    cur_ = lim_ = buffer_;
  }
  ~ascii_scanner() { std::free(buffer_); }
  ascii_scanner(const ascii_scanner &) = delete;
  ascii_scanner &operator=(const ascii_scanner &) = delete;

  // whether a read has met the end of the text, as feof would tell
  bool at_end() const { return at_end_; }

  // bytes of the text consumed so far
  size_t consumed() const { return read_total_ - static_cast<size_t>(lim_ - cur_); }

  // up to and including the first newline, or to the end
  void skip_line() {
    for (;;) {
      const void *newline = std::memchr(cur_, '\n', static_cast<size_t>(lim_ - cur_));
      if (newline != nullptr) {
        cur_ = static_cast<const unsigned char *>(newline) + 1;
        return;
      }
      cur_ = lim_;
      if (!refill()) return;
    }
  }

  // a white-space directive: any amount, none included
  void skip_space() {
    for (;;) {
      while (cur_ < lim_ && is_space(*cur_)) cur_++;
      if (cur_ < lim_ || !refill()) return;
    }
  }

  // "%*s": false when the text ends before a word
  bool skip_word() {
    skip_space();
    if (cur_ == lim_) return false;
    for (;;) {
      while (cur_ < lim_ && !is_space(*cur_)) cur_++;
      if (cur_ < lim_ || !refill()) return true;
    }
  }

  // What the next word is where a facet would start: the start of a solid, its end (endsolid,
  // or the two words end solid), or anything else, the end of the text included. Only white
  // space is consumed, and the end flag is left as it was.
  enum class marker { other, solid, endsolid, end_solid };
  marker peek_marker() {
    skip_space();
    if (cur_ == lim_) return marker::other;
    const bool was_at_end = at_end_;
    token_ = cur_;
    marker found = marker::other;
    if (take_word("solid")) {
      found = marker::solid;
    } else {
      cur_ = token_;
      if (take_word("endsolid")) {
        found = marker::endsolid;
      } else {
        cur_ = token_;
        if (take_word("end")) {
          skip_space();
          if (take_word("solid")) found = marker::end_solid;
        }
      }
    }
    cur_ = token_;
    token_ = nullptr;
    at_end_ = was_at_end;
    return found;
  }

  // a marker's words and the rest of their line
  void skip_marker(marker found) {
    skip_word();
    if (found == marker::end_solid) skip_word();
    skip_line();
  }

  // The header line, up to and including its newline, or to the end; but where the line holds
  // the word facet followed by blanks or tabs and the word normal (a file on one line), only up
  // to the first such facet.
  void skip_header_line() {
    bool word_start = true;
    for (;;) {
      if (cur_ == lim_ && !refill()) return;
      const unsigned char c = *cur_;
      if (c == '\n') {
        cur_++;
        return;
      }
      if (word_start && fold(c) == 'f' && facet_normal_follows()) return;
      word_start = is_space(c);
      cur_++;
    }
  }

  // "%f": stores the value only when the number converts
  bool scan_float(float &value) {
    skip_space();
    if (cur_ == lim_) return false;
    bool converted;
    if (static_cast<size_t>(lim_ - cur_) > kPlainWindow && scan_plain_decimal(value, converted)) {
      return converted;
    }
    token_ = cur_;
    number_form form = read_number();
    converted = form != number_form::none && convert(form, value);
    token_ = nullptr;
    return converted;
  }

 private:
  // Consumes the word at cur_ and tells whether it is word (lower case), compared
  // ASCII-case-insensitively as a whole word; the text read stays in the buffer from token_ on.
  bool take_word(const char *word) {
    for (; *word != '\0'; word++) {
      if (cur_ == lim_ && !refill()) return false;
      if (fold(*cur_) != *word || is_space(*cur_)) return false;
      cur_++;
    }
    return (cur_ < lim_ || refill()) ? is_space(*cur_) : true;
  }

  // whether the text at cur_ is the word facet, blanks or tabs, then the word normal; nothing
  // is consumed
  bool facet_normal_follows() {
    const bool was_at_end = at_end_;
    token_ = cur_;
    bool found = take_word("facet");
    if (found) {
      bool blank = false;
      while ((cur_ < lim_ || refill()) && (*cur_ == ' ' || *cur_ == '\t')) {
        blank = true;
        cur_++;
      }
      found = blank && take_word("normal");
    }
    cur_ = token_;
    token_ = nullptr;
    at_end_ = was_at_end;
    return found;
  }

  // false at the end of the text, with the end flag raised
  bool refill() {
    if (!source_done_) {
      size_t keep = token_ != nullptr ? static_cast<size_t>(lim_ - token_) : 0;
      if (keep == capacity_) {
        // a number longer than the buffer
        capacity_ *= 2;
        buffer_ = realloc_or_fail(buffer_, capacity_, "stl_initialize");
      } else if (keep > 0) {
        std::memmove(buffer_, token_, keep);
      }
      if (token_ != nullptr) token_ = buffer_;
      size_t got = source_.read(source_.context, buffer_ + keep, capacity_ - keep);
      read_total_ += got;
      cur_ = buffer_ + keep;
      lim_ = cur_ + got;
      if (got > 0) return true;
      source_done_ = true;
    }
    at_end_ = true;
    return false;
  }

  // The common case: a decimal that ends well before the end of the buffer, read
  // without a byte-by-byte look at the buffer's end. False, with nothing consumed, for
  // any other text.
  bool scan_plain_decimal(float &value, bool &converted) {
    const unsigned char *p = cur_;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (fold(*p) == 'n' || fold(*p) == 'i' || (*p == '0' && fold(p[1]) == 'x')) {
      return false;
    }
    const unsigned char *limit = cur_ + kPlainWindow;
    decimal_number decimal;
    const unsigned char *stop = read_decimal(p, limit, decimal);
    if (stop == limit) return false;
    token_ = cur_;
    cur_ = stop;
    float magnitude;
    if (!decimal.got_digit) {
      converted = false;
    } else if (decimal_exactly(decimal, magnitude)) {
      value = negative ? -magnitude : magnitude;
      converted = true;
    } else {
      converted = convert(number_form::decimal, value);
    }
    token_ = nullptr;
    return true;
  }

  int get() {
    if (cur_ == lim_ && !refill()) return -1;
    return *cur_++;
  }

  void unget(int c) {
    if (c >= 0) cur_--;
  }

  // the rest of a keyword, any case; a byte that does not match stays consumed
  bool expect(const char *rest) {
    for (; *rest != '\0'; rest++) {
      if (fold(get()) != *rest) return false;
    }
    return true;
  }

  // consumes the longest text that can begin a number, as the C library's %f does
  number_form read_number() {
    int c = get();
    if (c == '-' || c == '+') {
      c = get();
      if (c < 0) return number_form::none;
    }
    if (fold(c) == 'n') return expect("an") ? number_form::nan : number_form::none;
    if (fold(c) == 'i') {
      if (!expect("nf")) return number_form::none;
      c = get();
      if (fold(c) != 'i') {
        unget(c);
        return number_form::infinity;
      }
      return expect("nity") ? number_form::infinity : number_form::none;
    }
    bool hex = false;
    bool got_digit = false;
    bool got_dot = false;
    bool got_exponent = false;
    bool after_exponent_mark = false;
    int exponent_mark = 'e';
    if (c == '0') {
      c = get();
      if (fold(c) == 'x') {
        hex = true;
        exponent_mark = 'p';
        c = get();
      } else {
        got_digit = true;
      }
    }
    for (;;) {
      bool sign_allowed = after_exponent_mark;
      after_exponent_mark = false;
      if (is_digit(c) || (hex && !got_exponent && is_hex_digit(c))) {
        got_digit = true;
      } else if (sign_allowed && (c == '-' || c == '+')) {
      } else if (got_digit && !got_exponent && fold(c) == exponent_mark) {
        got_exponent = got_dot = after_exponent_mark = true;
      } else if (!got_dot && c == '.') {
        got_dot = true;
      } else {
        unget(c);
        break;
      }
      c = get();
      if (c < 0) break;
    }
    size_t length = static_cast<size_t>(cur_ - token_);
    size_t sign = *token_ == '-' || *token_ == '+' ? 1 : 0;
    if (length == sign || (hex && length == sign + 2)) return number_form::none;
    return hex ? number_form::hex : number_form::decimal;
  }

  // the value strtof gives for the token; false when it converts nothing
  bool convert(number_form form, float &value) {
    const char *begin = reinterpret_cast<const char *>(token_);
    const char *end = reinterpret_cast<const char *>(cur_);
    bool negative = *begin == '-';
    if (form == number_form::infinity) {
      value = negative ? -HUGE_VALF : HUGE_VALF;
      return true;
    }
    if (form == number_form::nan) {
      value = std::bit_cast<float>(negative ? 0xffc00000u : 0x7fc00000u);
      return true;
    }
    if (form == number_form::decimal) {
      const char *digits = begin + (*begin == '-' || *begin == '+' ? 1 : 0);
      float magnitude;
      decimal_number decimal;
      read_decimal(reinterpret_cast<const unsigned char *>(digits), cur_, decimal);
      if (!decimal.got_digit) return false;
      if (decimal_exactly(decimal, magnitude)) {
        value = negative ? -magnitude : magnitude;
        return true;
      }
      std::from_chars_result result = std::from_chars(digits, end, magnitude);
      if (result.ec == std::errc::invalid_argument) return false;
      if (result.ec == std::errc()) {
        // rounding to nearest is symmetric, so the sign can come afterwards
        value = negative ? -magnitude : magnitude;
        return true;
      }
    }
    // hex digits, and decimals that round to zero or overflow: the C library decides
    fallback_.assign(begin, end);
    char *stop = nullptr;
    float converted = std::strtof(fallback_.c_str(), &stop);
    if (stop == fallback_.c_str()) return false;
    value = converted;
    return true;
  }

  byte_source source_;
  unsigned char *buffer_;
  size_t capacity_;
  const unsigned char *cur_;
  const unsigned char *lim_;
  const unsigned char *token_ = nullptr;  // start of the number being read
  size_t read_total_ = 0;                 // bytes the source has given
  bool source_done_ = false;
  bool at_end_ = false;
  std::string fallback_;
};

// "%f %f %f\n" after a word: the number of values converted
int scan_triple(ascii_scanner &scanner, float &x, float &y, float &z) {
  if (!scanner.scan_float(x)) return 0;
  if (!scanner.scan_float(y)) return 1;
  if (!scanner.scan_float(z)) return 2;
  scanner.skip_space();
  return 3;
}

// reads one facet with the seven patterns into the working facet, counting the numbers
// converted (of twelve); returns whether it is kept: some number converted, and vertex 2
// complete or the text not yet at its end after it
bool scan_ascii_facet(ascii_scanner &scanner, stl_facet &facet, int &numbers) {
  stl_normal &n = facet.normal;
  stl_vertex *v = facet.vertex;
  numbers = 0;
  if (scanner.skip_word() && scanner.skip_word()) numbers += scan_triple(scanner, n.x, n.y, n.z);
  if (scanner.skip_word()) scanner.skip_word();
  if (scanner.skip_word()) numbers += scan_triple(scanner, v[0].x, v[0].y, v[0].z);
  if (scanner.skip_word()) numbers += scan_triple(scanner, v[1].x, v[1].y, v[1].z);
  int last = scanner.skip_word() ? scan_triple(scanner, v[2].x, v[2].y, v[2].z) : 0;
  bool complete = last == 3 || !scanner.at_end();
  numbers += last;
  scanner.skip_word();
  scanner.skip_word();
  return numbers > 0 && complete;
}

// Passes the lines between solids where a facet would start: a solid line is skipped, and after
// an endsolid line reading goes on only into a next solid. False where reading ends.
bool next_facet_starts(ascii_scanner &scanner) {
  using marker = ascii_scanner::marker;
  for (;;) {
    marker found = scanner.peek_marker();
    if (found == marker::other) return true;
    scanner.skip_marker(found);
    if (found == marker::solid) continue;
    found = scanner.peek_marker();
    if (found != marker::solid) return false;
    scanner.skip_marker(found);
  }
}

// hands every kept facet to keep, after the header line, until the first one
// not kept or the end of the text
template <typename Keep>
void scan_ascii_facets(ascii_scanner &scanner, Keep keep) {
  stl_facet facet;
  std::memset(&facet, 0, sizeof facet);
  scanner.skip_header_line();
  int numbers;
  while (!scanner.at_end() && next_facet_starts(scanner) &&
         scan_ascii_facet(scanner, facet, numbers)) {
    keep(facet);
  }
}

struct input_file {
  FILE *fp;
  const char *name;
};

size_t read_file_block(void *context, unsigned char *buffer, size_t size) {
  const input_file &input = *static_cast<const input_file *>(context);
  size_t got = std::fread(buffer, 1, size, input.fp);
  if (got < size && std::ferror(input.fp)) fail_open("stl_initialize", input.name, "reading");
  return got;
}

// the file from an offset on, read where it stands (pread), so that several scanners can read
// one file at once; a failed read ends the text there and is remembered
struct file_from_offset {
  int fd;
  int64_t offset;
  bool failed;
  int error;
};

size_t read_file_from_offset(void *context, unsigned char *buffer, size_t size) {
  file_from_offset &input = *static_cast<file_from_offset *>(context);
  for (;;) {
    const ssize_t got = pread(input.fd, buffer, size, static_cast<off_t>(input.offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      input.failed = true;
      input.error = errno;
    }
    if (got <= 0) return 0;
    input.offset += got;
    return static_cast<size_t>(got);
  }
}

struct text_block_source {
  const unsigned char *next;
  size_t left;
  size_t block;
};

size_t read_text_block(void *context, unsigned char *buffer, size_t size) {
  text_block_source &text = *static_cast<text_block_source *>(context);
  size_t got = std::min({size, text.left, text.block});
  if (got > 0) std::memcpy(buffer, text.next, got);
  text.next += got;
  text.left -= got;
  return got;
}

// appends facets until the first one not kept or the end of the text; the

}  // namespace

void read_ascii_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  struct stat st;
  if (thread_count() > 1 && fstat(fileno(stl->fp), &st) == 0 &&
      st.st_size >= 2 * kStretchBytes) {
    read_ascii_in_stretches(stl, file, first_facet, first, kStretchBytes);
    return;
  }
  std::rewind(stl->fp);
  input_file input = {stl->fp, file};
  ascii_scanner scanner({read_file_block, &input}, kAsciiBlockSize);
  size_t capacity = static_cast<size_t>(stl->stats.facets_malloced);
  int i = first_facet;
  running_bounds bounds(stl->stats, first);
  scan_ascii_facets(scanner, [&](const stl_facet &facet) {
    if (i == INT_MAX) {
      errno = ENOMEM;
      fail_system("stl_initialize");
    }
    if (static_cast<size_t>(i) >= capacity) {
      capacity = capacity < kFirstAsciiCapacity ? kFirstAsciiCapacity : capacity * 2;
      if (capacity > static_cast<size_t>(INT_MAX)) capacity = INT_MAX;
      stl->facet_start = realloc_or_fail(stl->facet_start, capacity, "stl_initialize");
    }
    stl->facet_start[i] = facet;
    bounds.add(facet);
    i++;
  });
  bounds.finish();
  stl->stats.number_of_facets = i;
  stl->stats.original_num_facets = i;
}

void scan_ascii_stretch(ascii_stretch &found, int fd, int64_t start, int64_t end,
                        const stl_facet &working, bool header) {
  file_from_offset input = {fd, start, false, 0};
  ascii_scanner scanner({read_file_from_offset, &input}, kStretchBlockSize);
  found.facets.clear();
  found.working = working;
  found.stop = 0;
  found.reading_ended = true;
  found.first_whole = true;
  if (header) scanner.skip_header_line();
  int numbers = 0;
  while (!scanner.at_end()) {
    // the marker check would skip this white space first; met the end of the text, it ends
    // the reading as the facet after it does
    scanner.skip_space();
    found.stop = start + static_cast<int64_t>(scanner.consumed());
    if (scanner.at_end()) break;
    if (found.stop >= end) {
      found.reading_ended = false;
      break;
    }
    if (!next_facet_starts(scanner) || !scan_ascii_facet(scanner, found.working, numbers)) break;
    if (found.facets.empty()) found.first_whole = numbers == 12;
    found.facets.push_back(found.working);
  }
  found.read_failed = input.failed;
  found.read_error = input.error;
}

std::vector<stl_facet> scan_ascii_text(const char *text, size_t length, size_t block_size) {
  block_size = std::max<size_t>(block_size, 1);
  text_block_source source = {reinterpret_cast<const unsigned char *>(text), length, block_size};
  ascii_scanner scanner({read_text_block, &source}, block_size);
  std::vector<stl_facet> facets;
  scan_ascii_facets(scanner, [&](const stl_facet &facet) { facets.push_back(facet); });
  return facets;
}

}  // namespace tavrel
