// Reading ASCII and binary STL files into the mesh record, merging a second file, releasing the record;
// the page advice for large blocks.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "internal.h"
#include "stl.h"

namespace {

constexpr long kHeaderSize = 80;
constexpr long kBinaryStart = 84;       // header plus the count field
constexpr long kRecordSize = 50;        // one binary facet record
constexpr long kMinBinarySize = 284;    // four facets
constexpr size_t kDetectWindow = 128;   // bytes examined from offset 84
constexpr size_t kChunkRecords = 1024;  // binary records per bulk read
constexpr size_t kFirstAsciiCapacity = 1024;
constexpr size_t kPlainWindow = 64;  // numbers shorter than this are read without refill checks

// the 32-bit value whose bits 0-7, 8-15, 16-23, 24-31 are bytes 0, 1, 2, 3
uint32_t stl_get_little_bits(const unsigned char *bytes) {
  uint32_t bits;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  return bits;
}

int stl_get_little_int(const unsigned char *bytes) {
  return std::bit_cast<int32_t>(stl_get_little_bits(bytes));
}

float stl_get_little_float(const unsigned char *bytes) {
  return std::bit_cast<float>(stl_get_little_bits(bytes));
}

[[noreturn]] void stl_fail_wrong_size(const char *file) {
  std::fflush(stdout);
  std::fprintf(stderr, "The file %s has the wrong size.\n", file);
  stl_exit_failure();
}

[[noreturn]] void stl_fail_with_error(const char *file, int error) {
  errno = error;
  stl_fail_open("stl_initialize", file, "reading");
}

// Opens without blocking on a fifo, then accepts only what can be sized by
// seeking: regular files and block devices.
FILE *stl_open_input(const char *file) {
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) stl_fail_open("stl_initialize", file, "reading");
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = ESPIPE;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
  }
  FILE *fp = error == 0 ? fdopen(fd, "rb") : nullptr;
  if (fp == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    stl_fail_with_error(file, error);
  }
  return fp;
}

long stl_file_size(FILE *fp, const char *file) {
  long size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size < 0) stl_fail_open("stl_initialize", file, "reading");
  return size;
}

// any byte above 127 among the (at most) 128 bytes after the binary header
stl_type stl_detect_type(FILE *fp, const char *file) {
  unsigned char chtest[kDetectWindow];
  size_t got = 0;
  if (std::fseek(fp, kBinaryStart, SEEK_SET) == 0) got = std::fread(chtest, 1, sizeof chtest, fp);
  if (std::ferror(fp)) stl_fail_open("stl_initialize", file, "reading");
  for (size_t i = 0; i < got; i++) {
    if (chtest[i] > 127) return binary;
  }
  return ascii;
}

// the first line, cut to 80 characters; the newline is not kept
void stl_read_ascii_header(stl_file *stl) {
  int stored = 0;
  while (stored < kHeaderSize) {
    int c = std::getc(stl->fp);
    if (c == EOF || c == '\n') break;
    stl->stats.header[stored++] = static_cast<char>(c);
  }
  stl->stats.header[stored] = '\0';
  stl->stats.header[kHeaderSize] = '\0';
}

// returns the facet count given by the file size
int stl_read_binary_header(stl_file *stl, const char *file, long file_size) {
  long body = file_size - kBinaryStart;
  if (file_size < kMinBinarySize || body % kRecordSize != 0) stl_fail_wrong_size(file);
  long count = body / kRecordSize;
  if (count > INT_MAX - stl->stats.number_of_facets) stl_fail_wrong_size(file);
  int num_facets = static_cast<int>(count);

  unsigned char head[kBinaryStart];
  if (std::fread(head, 1, sizeof head, stl->fp) != sizeof head) {
    if (std::ferror(stl->fp)) stl_fail_open("stl_initialize", file, "reading");
    stl_fail_wrong_size(file);
  }
  std::memcpy(stl->stats.header, head, kHeaderSize);
  stl->stats.header[kHeaderSize] = '\0';
  int header_num_facets = stl_get_little_int(head + kHeaderSize);
  if (header_num_facets != num_facets) {
    std::fprintf(stderr, "Warning: File size doesn't match number of facets in the header\n");
  }
  return num_facets;
}

void stl_initialize(stl_file *stl, const char *file) {
  stl_stats &stats = stl->stats;
  stats.degenerate_facets = 0;
  stats.edges_fixed = 0;
  stats.facets_added = 0;
  stats.facets_removed = 0;
  stats.facets_reversed = 0;
  stats.normals_fixed = 0;
  stats.number_of_parts = 0;
  stats.original_num_facets = 0;
  stats.volume = -1;

  stl->fp = stl_open_input(file);
  long file_size = stl_file_size(stl->fp, file);
  stats.type = stl_detect_type(stl->fp, file);
  std::rewind(stl->fp);

  // ascii facets are counted while they are read (stl_read)
  int num_facets = 0;
  if (stats.type == binary) {
    num_facets = stl_read_binary_header(stl, file, file_size);
  } else {
    stl_read_ascii_header(stl);
  }
  stats.number_of_facets += num_facets;
  stats.original_num_facets = stats.number_of_facets;
}

void stl_clear_neighbors(stl_neighbors *neighbors, int from, int to) {
  for (int i = from; i < to; i++) {
    neighbors[i].neighbor[0] = neighbors[i].neighbor[1] = neighbors[i].neighbor[2] = -1;
    neighbors[i].which_vertex_not[0] = neighbors[i].which_vertex_not[1] =
        neighbors[i].which_vertex_not[2] = 0;
  }
}

void stl_allocate(stl_file *stl, bool with_neighbors) {
  int n = stl->stats.number_of_facets;
  stl->facet_start = stl_calloc_or_fail<stl_facet>(n, "stl_initialize");
  if (with_neighbors) {
    stl->neighbors_start = stl_calloc_or_fail<stl_neighbors>(n, "stl_initialize");
    stl_clear_neighbors(stl->neighbors_start, 0, n);
  }
  stl->stats.facets_malloced = n;
}

// sizes both arrays to exactly number_of_facets records: facets past
// kept_facets are zero-filled, neighbour records from first_facet on are cleared; a record
// opened without neighbour records stays without them
void stl_resize_arrays(stl_file *stl, int kept_facets, int first_facet) {
  int n = stl->stats.number_of_facets;
  stl->facet_start = stl_realloc_or_fail(stl->facet_start, n, "stl_initialize");
  if (kept_facets < n) {
    std::memset(static_cast<void *>(stl->facet_start + kept_facets), 0,
                sizeof(stl_facet) * (n - kept_facets));
  }
  if (stl->neighbors_start != nullptr) {
    stl->neighbors_start = stl_realloc_or_fail(stl->neighbors_start, n, "stl_initialize");
    stl_clear_neighbors(stl->neighbors_start, first_facet, n);
  }
  stl->stats.facets_malloced = n;
}

void stl_reallocate(stl_file *stl, int first_facet) {
  stl_resize_arrays(stl, first_facet, first_facet);
}

// The bounds of the facets read so far, kept in a local record while a file is read so that
// the compiler holds them in registers. A coordinate replaces a bound only when strictly
// beyond it; the first facet of a file read with `first` set starts the bounds and gives the
// shortest edge. finish() stores them back.
class stl_bounds {
 public:
  stl_bounds(stl_stats &stats, int &first) : stats_(stats), first_(first) {
    min_ = stats.min;
    max_ = stats.max;
  }

  void add(const stl_facet &facet) {
    if (first_) start(facet);
    for (const stl_vertex &v : facet.vertex) {
      max_.x = v.x > max_.x ? v.x : max_.x;
      min_.x = v.x < min_.x ? v.x : min_.x;
      max_.y = v.y > max_.y ? v.y : max_.y;
      min_.y = v.y < min_.y ? v.y : min_.y;
      max_.z = v.z > max_.z ? v.z : max_.z;
      min_.z = v.z < min_.z ? v.z : min_.z;
    }
  }

  void finish() {
    stats_.min = min_;
    stats_.max = max_;
  }

 private:
  void start(const stl_facet &facet) {
    const stl_vertex &a = facet.vertex[0];
    const stl_vertex &b = facet.vertex[1];
    max_ = min_ = a;
    float dx = std::fabs(a.x - b.x);
    float dy = std::fabs(a.y - b.y);
    float dz = std::fabs(a.z - b.z);
    float extent = dx > dy ? dx : dy;
    stats_.shortest_edge = extent > dz ? extent : dz;
    first_ = 0;
  }

  stl_stats &stats_;
  int &first_;
  stl_vertex min_;
  stl_vertex max_;
};

void stl_decode_binary_facet(const unsigned char *record, stl_facet &facet) {
  float values[12];
  for (int k = 0; k < 12; k++) values[k] = stl_get_little_float(record + 4 * k);
  facet.normal = {values[0], values[1], values[2]};
  for (int v = 0; v < 3; v++) {
    facet.vertex[v] = {values[3 + 3 * v], values[4 + 3 * v], values[5 + 3 * v]};
  }
  facet.extra[0] = static_cast<char>(record[48]);
  facet.extra[1] = static_cast<char>(record[49]);
}

void stl_read_binary_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  unsigned char buffer[kChunkRecords * kRecordSize];
  int i = first_facet;
  while (i < stl->stats.number_of_facets) {
    size_t wanted = static_cast<size_t>(stl->stats.number_of_facets - i);
    if (wanted > kChunkRecords) wanted = kChunkRecords;
    size_t got = std::fread(buffer, kRecordSize, wanted, stl->fp);
    if (got != wanted) {
      // the file shrank after it was sized, or could not be read
      if (std::ferror(stl->fp)) stl_fail_open("stl_initialize", file, "reading");
      stl_fail_wrong_size(file);
    }
    stl_bounds bounds(stl->stats, first);
    for (size_t r = 0; r < got; r++, i++) {
      stl_facet &facet = stl->facet_start[i];
      stl_decode_binary_facet(buffer + r * kRecordSize, facet);
      bounds.add(facet);
    }
    bounds.finish();
  }
}

// ascii text is read through a byte source: the input file, or text in memory for tests
struct stl_byte_source {
  size_t (*read)(void *context, unsigned char *buffer, size_t size);  // 0 at the end of the text
  void *context;
};

// the white space of formatted input in the C locale
bool stl_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool stl_is_digit(int c) { return c >= '0' && c <= '9'; }

bool stl_is_hex_digit(int c) { return stl_is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// c folded to lower case when it is a letter; compared with lower-case letters only
int stl_fold(int c) { return c | 0x20; }

enum class stl_number_form { none, infinity, nan, hex, decimal };

static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

// a decimal as significant digits times a power of ten
struct stl_decimal {
  uint64_t mantissa = 0;  // the significant digits, when there are at most 19
  int64_t digits = 0;     // significant digits, leading zeros not counted
  int64_t scale = 0;      // the power of ten
  bool got_digit = false;
};

// the digits from p on, appended to the mantissa (which wraps past 19 digits)
const unsigned char *stl_read_digits(const unsigned char *p, const unsigned char *limit,
                                     uint64_t &mantissa) {
  for (; p < limit && stl_is_digit(*p); p++) mantissa = mantissa * 10 + (*p - '0');
  return p;
}

const unsigned char *stl_skip_zeros(const unsigned char *p, const unsigned char *limit) {
  while (p < limit && *p == '0') p++;
  return p;
}

// Reads the longest decimal that %f takes (digits, at most one point, then an exponent
// mark with an optional sign and digits once a digit was seen) from [p, limit), the
// number's sign already read. Returns where it stopped, limit if it got there.
const unsigned char *stl_read_decimal(const unsigned char *p, const unsigned char *limit,
                                      stl_decimal &decimal) {
  const unsigned char *start = p;
  const unsigned char *significant = stl_skip_zeros(p, limit);
  p = stl_read_digits(significant, limit, decimal.mantissa);
  decimal.digits = p - significant;
  decimal.got_digit = p > start;
  if (p < limit && *p == '.') {
    const unsigned char *fraction = p + 1;
    significant = decimal.digits == 0 ? stl_skip_zeros(fraction, limit) : fraction;
    p = stl_read_digits(significant, limit, decimal.mantissa);
    decimal.digits += p - significant;
    decimal.scale = -(p - fraction);
    decimal.got_digit = decimal.got_digit || p > fraction;
  }
  if (decimal.got_digit && p < limit && stl_fold(*p) == 'e') {
    p++;
    bool negative = p < limit && *p == '-';
    if (p < limit && (*p == '-' || *p == '+')) p++;
    int64_t exponent = 0;
    for (; p < limit && stl_is_digit(*p); p++) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    decimal.scale += negative ? -exponent : exponent;
  }
  return p;
}

// The correctly rounded float of a decimal when it follows from one double operation:
// up to 19 significant digits making at most 2^53, a power of ten up to 10^22 (all exact
// doubles), so the one rounding gives a double from 1e-22 to 2^53 * 1e22, inside the
// normal float range; then rounding that to float is exact unless it is a midpoint
// between two floats. False otherwise.
bool stl_decimal_exactly(const stl_decimal &decimal, float &value) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (decimal.digits == 0) {
    value = 0.0f;
    return true;
  }
  if (decimal.digits > 19 || decimal.mantissa > (uint64_t{1} << 53) || decimal.scale < -22 ||
      decimal.scale > 22) {
    return false;
  }
  double exact = static_cast<double>(decimal.mantissa);
  double rounded = decimal.scale < 0 ? exact / kPowersOfTen[-decimal.scale]
                                     : exact * kPowersOfTen[decimal.scale];
  // the 29 bits a float has fewer than a double, exactly one half
  uint64_t bits = std::bit_cast<uint64_t>(rounded);
  if ((bits & ((uint64_t{1} << 29) - 1)) == uint64_t{1} << 28) return false;
  value = static_cast<float>(rounded);
  return true;
}

// Answers the conversions of formatted input ("%*s", "%f", white space) over text read in
// blocks, with the stream behaviour of the C library's fscanf: reading past the last byte
// raises the end flag, and only the one byte just read is ever given back. The number
// being read stays in the buffer across refills so it can be converted in place.
class stl_ascii_scanner {
 public:
  stl_ascii_scanner(stl_byte_source source, size_t block)
      : source_(source), capacity_(block > 0 ? block : 1) {
    buffer_ = stl_realloc_or_fail<unsigned char>(nullptr, capacity_, "stl_initialize");
    cur_ = lim_ = buffer_;
  }
  ~stl_ascii_scanner() { std::free(buffer_); }
  stl_ascii_scanner(const stl_ascii_scanner &) = delete;
  stl_ascii_scanner &operator=(const stl_ascii_scanner &) = delete;

  // whether a read has met the end of the text, as feof would tell
  bool at_end() const { return at_end_; }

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
      while (cur_ < lim_ && stl_is_space(*cur_)) cur_++;
      if (cur_ < lim_ || !refill()) return;
    }
  }

  // "%*s": false when the text ends before a word
  bool skip_word() {
    skip_space();
    if (cur_ == lim_) return false;
    for (;;) {
      while (cur_ < lim_ && !stl_is_space(*cur_)) cur_++;
      if (cur_ < lim_ || !refill()) return true;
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
    stl_number_form form = read_number();
    converted = form != stl_number_form::none && convert(form, value);
    token_ = nullptr;
    return converted;
  }

 private:
  // false at the end of the text, with the end flag raised
  bool refill() {
    if (!source_done_) {
      size_t keep = token_ != nullptr ? static_cast<size_t>(lim_ - token_) : 0;
      if (keep == capacity_) {
        // a number longer than the buffer
        capacity_ *= 2;
        buffer_ = stl_realloc_or_fail(buffer_, capacity_, "stl_initialize");
      } else if (keep > 0) {
        std::memmove(buffer_, token_, keep);
      }
      if (token_ != nullptr) token_ = buffer_;
      size_t got = source_.read(source_.context, buffer_ + keep, capacity_ - keep);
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
    if (stl_fold(*p) == 'n' || stl_fold(*p) == 'i' || (*p == '0' && stl_fold(p[1]) == 'x')) {
      return false;
    }
    const unsigned char *limit = cur_ + kPlainWindow;
    stl_decimal decimal;
    const unsigned char *stop = stl_read_decimal(p, limit, decimal);
    if (stop == limit) return false;
    token_ = cur_;
    cur_ = stop;
    float magnitude;
    if (!decimal.got_digit) {
      converted = false;
    } else if (stl_decimal_exactly(decimal, magnitude)) {
      value = negative ? -magnitude : magnitude;
      converted = true;
    } else {
      converted = convert(stl_number_form::decimal, value);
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
      if (stl_fold(get()) != *rest) return false;
    }
    return true;
  }

  // consumes the longest text that can begin a number, as the C library's %f does
  stl_number_form read_number() {
    int c = get();
    if (c == '-' || c == '+') {
      c = get();
      if (c < 0) return stl_number_form::none;
    }
    if (stl_fold(c) == 'n') return expect("an") ? stl_number_form::nan : stl_number_form::none;
    if (stl_fold(c) == 'i') {
      if (!expect("nf")) return stl_number_form::none;
      c = get();
      if (stl_fold(c) != 'i') {
        unget(c);
        return stl_number_form::infinity;
      }
      return expect("nity") ? stl_number_form::infinity : stl_number_form::none;
    }
    bool hex = false;
    bool got_digit = false;
    bool got_dot = false;
    bool got_exponent = false;
    bool after_exponent_mark = false;
    int exponent_mark = 'e';
    if (c == '0') {
      c = get();
      if (stl_fold(c) == 'x') {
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
      if (stl_is_digit(c) || (hex && !got_exponent && stl_is_hex_digit(c))) {
        got_digit = true;
      } else if (sign_allowed && (c == '-' || c == '+')) {
      } else if (got_digit && !got_exponent && stl_fold(c) == exponent_mark) {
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
    if (length == sign || (hex && length == sign + 2)) return stl_number_form::none;
    return hex ? stl_number_form::hex : stl_number_form::decimal;
  }

  // the value strtof gives for the token; false when it converts nothing
  bool convert(stl_number_form form, float &value) {
    const char *begin = reinterpret_cast<const char *>(token_);
    const char *end = reinterpret_cast<const char *>(cur_);
    bool negative = *begin == '-';
    if (form == stl_number_form::infinity) {
      value = negative ? -HUGE_VALF : HUGE_VALF;
      return true;
    }
    if (form == stl_number_form::nan) {
      value = std::bit_cast<float>(negative ? 0xffc00000u : 0x7fc00000u);
      return true;
    }
    if (form == stl_number_form::decimal) {
      const char *digits = begin + (*begin == '-' || *begin == '+' ? 1 : 0);
      float magnitude;
      stl_decimal decimal;
      stl_read_decimal(reinterpret_cast<const unsigned char *>(digits), cur_, decimal);
      if (!decimal.got_digit) return false;
      if (stl_decimal_exactly(decimal, magnitude)) {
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

  stl_byte_source source_;
  unsigned char *buffer_;
  size_t capacity_;
  const unsigned char *cur_;
  const unsigned char *lim_;
  const unsigned char *token_ = nullptr;  // start of the number being read
  bool source_done_ = false;
  bool at_end_ = false;
  std::string fallback_;
};

// "%f %f %f\n" after a word: the number of values converted
int stl_scan_triple(stl_ascii_scanner &scanner, float &x, float &y, float &z) {
  if (!scanner.scan_float(x)) return 0;
  if (!scanner.scan_float(y)) return 1;
  if (!scanner.scan_float(z)) return 2;
  scanner.skip_space();
  return 3;
}

// reads one facet with the seven patterns into the working facet; returns
// whether it is kept: some number converted, and vertex 2 complete or the
// text not yet at its end after it
bool stl_scan_ascii_facet(stl_ascii_scanner &scanner, stl_facet &facet) {
  stl_normal &n = facet.normal;
  stl_vertex *v = facet.vertex;
  int numbers = 0;
  if (scanner.skip_word() && scanner.skip_word())
    numbers += stl_scan_triple(scanner, n.x, n.y, n.z);
  if (scanner.skip_word()) scanner.skip_word();
  if (scanner.skip_word()) numbers += stl_scan_triple(scanner, v[0].x, v[0].y, v[0].z);
  if (scanner.skip_word()) numbers += stl_scan_triple(scanner, v[1].x, v[1].y, v[1].z);
  int last = scanner.skip_word() ? stl_scan_triple(scanner, v[2].x, v[2].y, v[2].z) : 0;
  bool complete = last == 3 || !scanner.at_end();
  numbers += last;
  scanner.skip_word();
  scanner.skip_word();
  return numbers > 0 && complete;
}

// hands every kept facet to keep, after the header line, until the first one
// not kept or the end of the text
template <typename Keep>
void stl_scan_ascii_facets(stl_ascii_scanner &scanner, Keep keep) {
  stl_facet facet;
  std::memset(&facet, 0, sizeof facet);
  scanner.skip_line();
  while (!scanner.at_end() && stl_scan_ascii_facet(scanner, facet)) keep(facet);
}

struct stl_input_file {
  FILE *fp;
  const char *name;
};

size_t stl_read_file_block(void *context, unsigned char *buffer, size_t size) {
  const stl_input_file &input = *static_cast<const stl_input_file *>(context);
  size_t got = std::fread(buffer, 1, size, input.fp);
  if (got < size && std::ferror(input.fp)) stl_fail_open("stl_initialize", input.name, "reading");
  return got;
}

struct stl_text_block_source {
  const unsigned char *next;
  size_t left;
  size_t block;
};

size_t stl_read_text_block(void *context, unsigned char *buffer, size_t size) {
  stl_text_block_source &text = *static_cast<stl_text_block_source *>(context);
  size_t got = std::min({size, text.left, text.block});
  if (got > 0) std::memcpy(buffer, text.next, got);
  text.next += got;
  text.left -= got;
  return got;
}

// appends facets until the first one not kept or the end of the text; the
// facet array grows by doubling and is cut to size by the caller
void stl_read_ascii_facets(stl_file *stl, const char *file, int first_facet, int &first) {
  std::rewind(stl->fp);
  stl_input_file input = {stl->fp, file};
  stl_ascii_scanner scanner({stl_read_file_block, &input}, stl_ascii_block_size);
  size_t capacity = static_cast<size_t>(stl->stats.facets_malloced);
  int i = first_facet;
  stl_bounds bounds(stl->stats, first);
  stl_scan_ascii_facets(scanner, [&](const stl_facet &facet) {
    if (i == INT_MAX) {
      errno = ENOMEM;
      stl_fail_system("stl_initialize");
    }
    if (static_cast<size_t>(i) >= capacity) {
      capacity = capacity < kFirstAsciiCapacity ? kFirstAsciiCapacity : capacity * 2;
      if (capacity > static_cast<size_t>(INT_MAX)) capacity = INT_MAX;
      stl->facet_start = stl_realloc_or_fail(stl->facet_start, capacity, "stl_initialize");
    }
    stl->facet_start[i] = facet;
    bounds.add(facet);
    i++;
  });
  bounds.finish();
  stl->stats.number_of_facets = i;
  stl->stats.original_num_facets = i;
}

void stl_read(stl_file *stl, const char *file, int first_facet, int first) {
  if (stl->stats.type == binary) {
    if (std::fseek(stl->fp, kBinaryStart, SEEK_SET) != 0) {
      stl_fail_open("stl_initialize", file, "reading");
    }
    stl_read_binary_facets(stl, file, first_facet, first);
  } else {
    stl_read_ascii_facets(stl, file, first_facet, first);
    stl_resize_arrays(stl, stl->stats.number_of_facets, first_facet);
  }

  stl_stats &stats = stl->stats;
  stats.size.x = stats.max.x - stats.min.x;
  stats.size.y = stats.max.y - stats.min.y;
  stats.size.z = stats.max.z - stats.min.z;
  float sum = stats.size.x * stats.size.x + stats.size.y * stats.size.y;
  sum = sum + stats.size.z * stats.size.z;
  stats.bounding_diameter = std::sqrt(sum);
}

void stl_close_input(stl_file *stl) {
  std::fclose(stl->fp);
  stl->fp = nullptr;
}

void stl_open_with(stl_file *stl, const char *file, bool with_neighbors) {
  std::memset(stl, 0, sizeof *stl);
  stl_initialize(stl, file);
  stl_allocate(stl, with_neighbors);
  stl_read(stl, file, 0, 1);
  stl_close_input(stl);
}

}  // namespace

void stl_advise_huge_pages(void *block, size_t bytes) {
  constexpr size_t huge_page = size_t{1} << 21;
  if (block == nullptr || bytes < 4 * huge_page) return;
  // the whole block as malloc handed it out, so that its mapping is not split and realloc
  // can still move it in one piece
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  uintptr_t end = begin + malloc_usable_size(block);
  begin &= ~(page - 1);
  end = (end + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

void stl_open(stl_file *stl, const char *file) { stl_open_with(stl, file, true); }

void stl_open_without_neighbors(stl_file *stl, const char *file) {
  stl_open_with(stl, file, false);
}

void stl_open_merge(stl_file *stl, const char *file) {
  int first_facet = stl->stats.number_of_facets;
  stl_initialize(stl, file);
  stl_reallocate(stl, first_facet);
  stl_read(stl, file, first_facet, 0);
  stl_close_input(stl);
}

std::vector<stl_facet> stl_scan_ascii_text(const char *text, size_t length, size_t block_size) {
  block_size = std::max<size_t>(block_size, 1);
  stl_text_block_source source = {reinterpret_cast<const unsigned char *>(text), length,
                                  block_size};
  stl_ascii_scanner scanner({stl_read_text_block, &source}, block_size);
  std::vector<stl_facet> facets;
  stl_scan_ascii_facets(scanner, [&](const stl_facet &facet) { facets.push_back(facet); });
  return facets;
}

void stl_close(stl_file *stl) {
  std::free(stl->neighbors_start);
  std::free(stl->facet_start);
  std::free(stl->v_indices);
  std::free(stl->v_shared);
  stl->neighbors_start = nullptr;
  stl->facet_start = nullptr;
  stl->v_indices = nullptr;
  stl->v_shared = nullptr;
}
