// STL writers, report, DXF writer, diagnostic dumps, and the output sink and number formatters.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "internal.h"
#include "stl.h"

namespace {

// ---------------------------------------------------------------- number formatting

__extension__ typedef unsigned __int128 u128;

constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; i++) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

template <size_t N>
constexpr std::array<u128, N> powers_of(unsigned base) {
  std::array<u128, N> powers{};
  u128 power = 1;
  for (size_t i = 0; i < N; i++, power *= base) powers[i] = power;
  return powers;
}

// 5^53 and 10^38 are the largest that the conversions of a float need
constexpr auto kPowersOf5 = powers_of<54>(5);
constexpr auto kPowersOf10 = powers_of<39>(10);

uint64_t power_of_10(int n) { return static_cast<uint64_t>(kPowersOf10[n]); }

// exactly n decimal digits of v (below 10^n), with leading zeros; in 32-bit steps where v has
// 32 bits
template <typename Unsigned>
char *put_digits(char *out, Unsigned v, int n) {
  char *end = out + n;
  char *at = end;
  for (; n >= 2; n -= 2, v /= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (v % 100)], 2);
  }
  if (n == 1) *--at = static_cast<char>('0' + v % 10);
  return end;
}

int decimal_length(uint64_t v) {
  int n = 1;
  while (n < 20 && v >= power_of_10(n)) n++;
  return n;
}

char *put_unsigned(char *out, uint64_t v) { return put_digits(out, v, decimal_length(v)); }

// digits of a 32-bit value: its bit length times 1233 / 4096 (just above log10 2) is the number
// of digits or one less, which one comparison tells
int decimal_length32(uint32_t v) {
  const uint32_t w = v | 1;
  const int guess = ((32 - __builtin_clz(w)) * 1233) >> 12;
  return guess + 1 - (w < power_of_10(guess));
}

// values up to 2^128 (a float above 2^64 printed in full)
char *put_unsigned(char *out, u128 v) {
  if (v <= UINT64_MAX) return put_unsigned(out, static_cast<uint64_t>(v));
  u128 high = v / kPowersOf10[19];
  out = put_unsigned(out, high);
  return put_digits(out, static_cast<uint64_t>(v - high * kPowersOf10[19]), 19);
}

// a finite float is mantissa * 2^exponent exactly
struct binary_value {
  uint32_t mantissa;
  int exponent;
};

bool is_special(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u; }

bool is_nan(uint32_t bits) { return (bits & 0x007fffffu) != 0; }

binary_value decompose(uint32_t bits) {
  uint32_t fraction = bits & 0x007fffffu;
  int biased = static_cast<int>((bits >> 23) & 0xffu);
  if (biased == 0) return {fraction, -149};
  return {fraction | 0x00800000u, biased - 150};
}

// what an integer quotient left behind, against half of its last unit
enum class dropped { nothing, under_half, half, over_half };

struct quotient {
  uint64_t value;
  dropped rest;
};

dropped compare_to_half(u128 remainder, u128 half) {
  if (remainder == 0) return dropped::nothing;
  if (remainder < half) return dropped::under_half;
  return remainder == half ? dropped::half : dropped::over_half;
}

uint64_t round_half_even(quotient q) {
  bool up = q.rest == dropped::over_half || (q.rest == dropped::half && (q.value & 1) != 0);
  return q.value + (up ? 1 : 0);
}

// (high * 2^64 + low) / 2^shift, 0 < shift < 192, for a quotient below 2^64
quotient shift_down(u128 high, uint64_t low, int shift) {
  if (shift < 64) {
    uint64_t below = low & ((uint64_t{1} << shift) - 1);
    u128 value = (high << (64 - shift)) | (low >> shift);
    return {static_cast<uint64_t>(value), compare_to_half(below, u128{1} << (shift - 1))};
  }
  int high_shift = shift - 64;
  if (high_shift == 0) return {static_cast<uint64_t>(high), compare_to_half(low, u128{1} << 63)};
  u128 below = high & ((u128{1} << high_shift) - 1);
  u128 half = u128{1} << (high_shift - 1);
  dropped rest = compare_to_half(below, half);
  // the low word only tells a remainder of exactly half from one above it
  if (low != 0 && rest == dropped::half) rest = dropped::over_half;
  if (low != 0 && rest == dropped::nothing) rest = dropped::under_half;
  return {static_cast<uint64_t>(high >> high_shift), rest};
}

// floor(m * 2^e * 10^k) exactly, with what it dropped; k is chosen so that it is below 10^10
quotient scale_by_power_of_10(uint32_t m, int e, int k) {
  if (k < 0) {
    // a value of 10^9 or more: m * 2^e is an integer below 2^128
    u128 numerator = u128{m} << e;
    u128 denominator = kPowersOf10[-k];
    u128 q = numerator / denominator;
    u128 remainder = numerator - q * denominator;
    return {static_cast<uint64_t>(q), compare_to_half(2 * remainder, denominator)};
  }
  if (e >= 0) return {(uint64_t{m} << e) * power_of_10(k), dropped::nothing};
  // m * 10^k * 2^e = (m * 5^k) / 2^(-e - k), with m * 5^k held in 192 bits
  u128 power = kPowersOf5[k];
  u128 low_product = u128{m} * static_cast<uint64_t>(power);
  u128 high = u128{m} * static_cast<uint64_t>(power >> 64) + (low_product >> 64);
  uint64_t low = static_cast<uint64_t>(low_product);
  int shift = -e - k;
  if (shift <= 0) return {low << -shift, dropped::nothing};
  return shift_down(high, low, shift);
}

// the quotient one decimal digit shorter
quotient drop_last_digit(quotient q) {
  uint64_t digit = q.value % 10;
  dropped rest;
  if (digit == 5) {
    rest = q.rest == dropped::nothing ? dropped::half : dropped::over_half;
  } else if (digit > 5) {
    rest = dropped::over_half;
  } else {
    rest = digit == 0 && q.rest == dropped::nothing ? dropped::nothing : dropped::under_half;
  }
  return {q.value / 10, rest};
}

// the digits of a finite value under "%.<precision>f", with a constant divisor per precision
template <size_t precision>
char *put_fixed(char *out, binary_value b) {
  constexpr uint64_t one = static_cast<uint64_t>(kPowersOf10[precision]);
  if (b.exponent >= 0) {
    // an integer: every fraction digit is 0
    out = put_unsigned(out, u128{b.mantissa} << b.exponent);
    if constexpr (precision == 0) return out;
    *out++ = '.';
    std::memset(out, '0', precision);
    return out + precision;
  }
  // m * 10^precision / 2^-e, with m * 10^precision below 2^54
  uint64_t scaled = uint64_t{b.mantissa} * one;
  int shift = -b.exponent;
  quotient q = shift >= 64 ? quotient{0, scaled == 0 ? dropped::nothing : dropped::under_half}
                           : shift_down(0, scaled, shift);
  uint64_t units = round_half_even(q);
  out = put_unsigned(out, units / one);
  if constexpr (precision == 0) return out;
  *out++ = '.';
  return put_digits(out, units % one, precision);
}

template <size_t... precision>
constexpr auto fixed_writers(std::index_sequence<precision...>) {
  return std::array<char *(*)(char *, binary_value), sizeof...(precision)>{
      &put_fixed<precision>...};
}

constexpr auto kFixedWriters = fixed_writers(std::make_index_sequence<10>());

// ---------------------------------------------------------------- output sink

// a new file gets the mode fopen would give it
mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// a link that procfs makes up (as /dev/stdout leads to) names an open file, not a path
bool lives_on_procfs(const std::string &path) {
  std::string directory = directory_of(path);
  struct statfs fs;
  if (statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return true;
  return fs.f_type == PROC_SUPER_MAGIC;
}

enum class target_kind { regular, missing, other };

struct output_target {
  target_kind kind;
  std::string path;  // the file's own name, symbolic links followed
  struct stat st;    // of a regular file
};

// what the name leads to, following symbolic links as opening it would
output_target find_target(const char *file) {
  output_target target = {target_kind::other, file, {}};
  for (int hops = 0; hops < 40; hops++) {
    if (lstat(target.path.c_str(), &target.st) != 0) {
      if (errno == ENOENT) target.kind = target_kind::missing;
      return target;
    }
    if (S_ISREG(target.st.st_mode)) {
      target.kind = target_kind::regular;
      return target;
    }
    if (!S_ISLNK(target.st.st_mode) || lives_on_procfs(target.path)) return target;
    std::string link(static_cast<size_t>(target.st.st_size) + PATH_MAX, '\0');
    ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
    if (length <= 0) return target;
    link.resize(static_cast<size_t>(length));
    target.path = link[0] == '/' ? link : directory_of(target.path) + link;
  }
  return target;
}

// the temporary takes over the target's owner, group and permission bits
bool take_over_attributes(int fd, const output_target &target) {
  if (target.kind != target_kind::regular) return fchmod(fd, creation_mode()) == 0;
  struct stat own;
  if (fstat(fd, &own) != 0) return false;
  if ((own.st_uid != target.st.st_uid || own.st_gid != target.st.st_gid) &&
      fchown(fd, target.st.st_uid, target.st.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, target.st.st_mode & 0777) == 0;
}

// a temporary file beside the target that can stand in for it, or -1 with errno set
int open_temporary(const output_target &target, std::string &temp) {
  std::string name = target.path.substr(target.path.rfind('/') + 1);
  // ".<name>.XXXXXX" must stay a valid file name
  temp = directory_of(target.path) + "." + name.substr(0, NAME_MAX - 8) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (!take_over_attributes(fd, target)) {
    int saved = errno;
    ::close(fd);
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------- writers

constexpr size_t kHeaderSize = 80;
constexpr size_t kRecordSize = 50;
constexpr size_t kLineRoom = 4 * stl_number_room + 64;  // one line of up to four numbers
constexpr size_t kFacetRoom = 8 * kLineRoom;            // the lines of one facet

// the four bytes of a 32-bit pattern, least significant first
void stl_put_little_bits(unsigned char *out, uint32_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int b = 0; b < 4; b++) out[b] = static_cast<unsigned char>(bits >> (8 * b));
  }
}

void stl_put_little_int(unsigned char *out, int value_in) {
  stl_put_little_bits(out, std::bit_cast<uint32_t>(value_in));
}

void stl_put_little_float(unsigned char *out, float value_in) {
  stl_put_little_bits(out, std::bit_cast<uint32_t>(value_in));
}

void stl_encode_binary_facet(const stl_facet &facet, unsigned char *record) {
  const stl_normal &n = facet.normal;
  stl_put_little_float(record + 0, n.x);
  stl_put_little_float(record + 4, n.y);
  stl_put_little_float(record + 8, n.z);
  for (int v = 0; v < 3; v++) {
    unsigned char *at = record + 12 + 12 * v;
    stl_put_little_float(at + 0, facet.vertex[v].x);
    stl_put_little_float(at + 4, facet.vertex[v].y);
    stl_put_little_float(at + 8, facet.vertex[v].z);
  }
  record[48] = static_cast<unsigned char>(facet.extra[0]);
  record[49] = static_cast<unsigned char>(facet.extra[1]);
}

// "% .8E % .8E % .8E\n"
char *put_exponent_line(char *out, float x, float y, float z) {
  out = stl_format_exponent(out, x);
  *out++ = ' ';
  out = stl_format_exponent(out, y);
  *out++ = ' ';
  out = stl_format_exponent(out, z);
  *out++ = '\n';
  return out;
}

char *put_ascii_facet(char *out, const stl_facet &f) {
  out = stl_put_text(out, "  facet normal ");
  out = put_exponent_line(out, f.normal.x, f.normal.y, f.normal.z);
  out = stl_put_text(out, "    outer loop\n");
  for (const stl_vertex &v : f.vertex) {
    out = stl_put_text(out, "      vertex ");
    out = put_exponent_line(out, v.x, v.y, v.z);
  }
  return stl_put_text(out, "    endloop\n  endfacet\n");
}

// "1%d\n%f\n2%d\n%f\n3%d\n%f\n"
char *put_dxf_corner(char *out, int corner, const stl_vertex &v) {
  const float values[3] = {v.x, v.y, v.z};
  for (int axis = 0; axis < 3; axis++) {
    *out++ = static_cast<char>('1' + axis);
    out = stl_format_int(out, corner);
    *out++ = '\n';
    out = stl_format_fixed(out, values[axis], 6, false);
    *out++ = '\n';
  }
  return out;
}

int stl_open_edges(const stl_neighbors &neighbors) {
  int open = 0;
  for (int k = 0; k < 3; k++) open += neighbors.neighbor[k] == -1 ? 1 : 0;
  return open;
}

void put_line(FILE *stream, const char *begin, const char *end) {
  std::fwrite(begin, 1, static_cast<size_t>(end - begin), stream);
}

}  // namespace

// ---------------------------------------------------------------- number formatting

char *stl_format_exponent(char *out, float value) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  *out++ = (bits >> 31) != 0 ? '-' : ' ';
  if (is_special(bits)) return is_nan(bits) ? stl_put_text(out, "NAN") : stl_put_text(out, "INF");
  binary_value b = decompose(bits);
  if (b.mantissa == 0) return stl_put_text(out, "0.00000000E+00");
  // floor(log10) of the value's top bit: the decimal exponent, or one less
  int exponent = ((b.exponent + static_cast<int>(std::bit_width(b.mantissa)) - 1) * 78913) >> 18;
  quotient q = scale_by_power_of_10(b.mantissa, b.exponent, 8 - exponent);
  if (q.value >= 1000000000) {
    q = drop_last_digit(q);
    exponent++;
  }
  uint64_t digits = round_half_even(q);
  if (digits == 1000000000) {
    digits = 100000000;
    exponent++;
  }
  out[0] = static_cast<char>('0' + digits / 100000000);
  out[1] = '.';
  out = put_digits(out + 2, digits % 100000000, 8);
  *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  return put_digits(out, static_cast<uint64_t>(magnitude), magnitude >= 100 ? 3 : 2);
}

char *stl_format_fixed(char *out, float value, int precision, bool blank_sign) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits >> 31) != 0) {
    *out++ = '-';
  } else if (blank_sign) {
    *out++ = ' ';
  }
  if (is_special(bits)) return is_nan(bits) ? stl_put_text(out, "nan") : stl_put_text(out, "inf");
  return kFixedWriters[precision](out, decompose(bits));
}

char *stl_format_int(char *out, int value, int width) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int digits = decimal_length32(magnitude);
  for (int length = digits + (value < 0 ? 1 : 0); length < width; length++) *out++ = ' ';
  if (value < 0) *out++ = '-';
  return put_digits(out, magnitude, digits);
}

// ---------------------------------------------------------------- output sink

stl_sink::stl_sink(const char *operation, const char *file) : operation_(operation), file_(file) {
  output_target target = find_target(file);
  if (target.kind == target_kind::regular &&
      faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    stl_fail_open(operation, file, "writing");
  }
  std::string name = target.path.substr(target.path.rfind('/') + 1);
  bool new_file = target.kind == target_kind::missing && !name.empty() && name.size() <= NAME_MAX;
  // a file with other names (hard links) is written where it stands, so all of them see it
  bool single_file = target.kind == target_kind::regular && target.st.st_nlink == 1;
  if (new_file || single_file) {
    fd_ = open_temporary(target, temp_);
    if (fd_ >= 0) {
      target_ = target.path;
    } else {
      temp_.clear();
      // a new file needs the temporary's directory; an existing one can still be
      // overwritten where it stands (as when its owner could not be kept)
      if (target.kind == target_kind::missing) stl_fail_open(operation, file, "writing");
    }
  }
  if (fd_ < 0) {
    fd_ = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) stl_fail_open(operation, file, "writing");
  }
  buffer_ = static_cast<char *>(std::malloc(capacity));
  if (buffer_ == nullptr) {
    int saved = errno;
    discard();
    errno = saved;
    stl_fail_system(operation);
  }
}

stl_sink::~stl_sink() { discard(); }

void stl_sink::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  std::free(buffer_);
  buffer_ = nullptr;
}

void stl_sink::fail_write() {
  int saved = errno;
  discard();
  std::string message = std::string(operation_) + ": Couldn't write " + file_;
  errno = saved;
  stl_fail_system(message.c_str());
}

void stl_sink::write_all(const char *data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      fail_write();
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void stl_sink::flush() {
  write_all(buffer_, used_);
  used_ = 0;
}

void stl_sink::write(const void *data, size_t size) {
  if (capacity - used_ < size) {
    flush();
    if (size >= capacity) {
      write_all(static_cast<const char *>(data), size);
      return;
    }
  }
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
}

void stl_sink::close() {
  flush();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail_write();
  if (!temp_.empty()) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) fail_write();
    temp_.clear();
  }
  std::free(buffer_);
  buffer_ = nullptr;
}

// ---------------------------------------------------------------- writers

void stl_write_ascii(const stl_file *stl, const char *file, const char *label) {
  stl_sink out("stl_write_ascii", file);
  out.write_text("solid  ");
  out.write_text(label);
  out.write_text("\n");
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    out.advance(put_ascii_facet(out.room(kFacetRoom), stl->facet_start[i]));
  }
  out.write_text("endsolid  ");
  out.write_text(label);
  out.write_text("\n");
  out.close();
}

void stl_write_binary(const stl_file *stl, const char *file, const char *label) {
  stl_sink out("stl_write_binary", file);
  unsigned char head[kHeaderSize + 4] = {};
  std::memcpy(head, label, strnlen(label, kHeaderSize));
  stl_put_little_int(head + kHeaderSize, stl->stats.number_of_facets);
  out.write(head, sizeof head);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    char *record = out.room(kRecordSize);
    stl_encode_binary_facet(stl->facet_start[i], reinterpret_cast<unsigned char *>(record));
    out.advance(record + kRecordSize);
  }
  out.close();
}

void stl_stats_out(const stl_file *stl, FILE *file, const char *input_file) {
  const stl_stats &s = stl->stats;
  std::fprintf(file,
               "\n================= Results produced by Tavrel version 0.95 ================\n");
  std::fprintf(file, "Input file         : %s\n", input_file);
  if (s.type == ascii) {
    std::fprintf(file, "File type          : ASCII STL file\n");
  } else {
    std::fprintf(file, "File type          : Binary STL file\n");
  }
  std::fprintf(file, "Header             : %s\n", s.header);
  std::fprintf(file, "============== Size ==============\n");
  std::fprintf(file, "Min X = % f, Max X = % f\n", static_cast<double>(s.min.x),
               static_cast<double>(s.max.x));
  std::fprintf(file, "Min Y = % f, Max Y = % f\n", static_cast<double>(s.min.y),
               static_cast<double>(s.max.y));
  std::fprintf(file, "Min Z = % f, Max Z = % f\n", static_cast<double>(s.min.z),
               static_cast<double>(s.max.z));
  std::fprintf(file, "========= Facet Status ========== Original ============ Final ====\n");
  std::fprintf(file, "Number of facets                 : %5d               %5d\n",
               s.original_num_facets, s.number_of_facets);
  std::fprintf(file, "Facets with 1 disconnected edge  : %5d               %5d\n",
               s.facets_w_1_bad_edge, s.connected_facets_2_edge - s.connected_facets_3_edge);
  std::fprintf(file, "Facets with 2 disconnected edges : %5d               %5d\n",
               s.facets_w_2_bad_edge, s.connected_facets_1_edge - s.connected_facets_2_edge);
  std::fprintf(file, "Facets with 3 disconnected edges : %5d               %5d\n",
               s.facets_w_3_bad_edge, s.number_of_facets - s.connected_facets_1_edge);
  std::fprintf(file, "Total disconnected facets        : %5d               %5d\n",
               s.facets_w_1_bad_edge + s.facets_w_2_bad_edge + s.facets_w_3_bad_edge,
               s.number_of_facets - s.connected_facets_3_edge);
  std::fprintf(file, "=== Processing Statistics ===     ===== Other Statistics =====\n");
  std::fprintf(file, "Number of parts       : %5d        Volume   : % f\n", s.number_of_parts,
               static_cast<double>(s.volume));
  std::fprintf(file, "Degenerate facets     : %5d\n", s.degenerate_facets);
  std::fprintf(file, "Edges fixed           : %5d\n", s.edges_fixed);
  std::fprintf(file, "Facets removed        : %5d\n", s.facets_removed);
  std::fprintf(file, "Facets added          : %5d\n", s.facets_added);
  std::fprintf(file, "Facets reversed       : %5d\n", s.facets_reversed);
  std::fprintf(file, "Backwards edges       : %5d\n", s.backwards_edges);
  std::fprintf(file, "Normals fixed         : %5d\n", s.normals_fixed);
}

void stl_write_dxf(const stl_file *stl, const char *file, const char *label) {
  stl_sink out("stl_write_dxf", file);
  out.write_text("999\n");
  out.write_text(label);
  out.write_text(
      "\n"
      "0\nSECTION\n2\nHEADER\n0\nENDSEC\n"
      "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\n0\n70\n0\n62\n"
      "7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
      "0\nSECTION\n2\nBLOCKS\n0\nENDSEC\n"
      "0\nSECTION\n2\nENTITIES\n");
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet &f = stl->facet_start[i];
    char *at = stl_put_text(out.room(kFacetRoom), "0\n3DFACE\n8\n0\n");
    at = put_dxf_corner(at, 0, f.vertex[0]);
    at = put_dxf_corner(at, 1, f.vertex[1]);
    at = put_dxf_corner(at, 2, f.vertex[2]);
    // a triangle is a four-cornered face whose last corner repeats the third
    out.advance(put_dxf_corner(at, 3, f.vertex[2]));
  }
  out.write_text("0\nENDSEC\n0\nEOF\n");
  out.close();
}

void stl_print_edges(const stl_file *stl, FILE *file) {
  if (stl->edge_start == nullptr) return;
  int edges_allocated = 3 * stl->stats.number_of_facets;
  for (int i = 0; i < edges_allocated; i++) {
    const stl_edge &e = stl->edge_start[i];
    char line[kLineRoom * 2];
    char *at = stl_format_int(line, e.facet_number);
    for (float value : {e.p1.x, e.p1.y, e.p1.z, e.p2.x, e.p2.y, e.p2.z}) {
      at = stl_put_text(at, ", ");
      at = stl_format_fixed(at, value, 6, false);
    }
    *at++ = '\n';
    put_line(file, line, at);
  }
}

void stl_print_neighbors(const stl_file *stl, const char *file) {
  stl_sink out("stl_print_neighbors", file);
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_neighbors &n = stl->neighbors_start[i];
    char *at = stl_format_int(out.room(kLineRoom), i);
    for (int k = 0; k < 3; k++) {
      at = stl_put_text(at, ", ");
      at = stl_format_int(at, n.neighbor[k]);
      *at++ = ',';
      at = stl_format_int(at, n.which_vertex_not[k]);
    }
    *at++ = '\n';
    out.advance(at);
  }
  out.close();
}

void stl_write_quad_object(const stl_file *stl, const char *file) {
  // colour by the number of open edges: 0, 1, 2, 3
  static const float colors[4][3] = {
      {0.0f, 0.0f, 1.0f},  // connect_color
      {0.0f, 1.0f, 0.0f},  // uncon_1_color
      {1.0f, 1.0f, 1.0f},  // uncon_2_color
      {1.0f, 0.0f, 0.0f},  // uncon_3_color
  };
  stl_sink out("stl_write_quad_object", file);
  out.write_text("CQUAD\n");
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const float *color = colors[stl_open_edges(stl->neighbors_start[i])];
    const stl_facet &f = stl->facet_start[i];
    char *at = out.room(kFacetRoom);
    for (int corner : {0, 1, 2, 2}) {
      at = stl_format_vertex(at, f.vertex[corner]);
      at = stl_put_text(at, "   ");
      for (int c = 0; c < 3; c++) {
        *at++ = ' ';
        at = stl_format_fixed(at, color[c], 1, false);
      }
      at = stl_put_text(at, " 1\n");
    }
    out.advance(at);
  }
  out.close();
}

void stl_write_vertex(const stl_file *stl, int facet, int vertex) {
  const stl_vertex &v = stl->facet_start[facet].vertex[vertex];
  char line[kLineRoom];
  char *at = stl_put_text(line, "  vertex ");
  at = stl_format_int(at, vertex);
  *at++ = '/';
  at = stl_format_int(at, facet);
  *at++ = ' ';
  put_line(stdout, line, put_exponent_line(at, v.x, v.y, v.z));
}

void stl_write_facet(const stl_file *stl, const char *label, int facet) {
  char line[kLineRoom];
  char *at = stl_put_text(line, "facet (");
  at = stl_format_int(at, facet);
  put_line(stdout, line, stl_put_text(at, ")/ "));
  std::fputs(label, stdout);
  std::fputc('\n', stdout);
  stl_write_vertex(stl, facet, 0);
  stl_write_vertex(stl, facet, 1);
  stl_write_vertex(stl, facet, 2);
}

void stl_write_edge(const stl_file *stl, const char *label, stl_hash_edge edge) {
  char line[kLineRoom];
  char *at = stl_put_text(line, "edge (");
  at = stl_format_int(at, edge.facet_number);
  at = stl_put_text(at, ")/(");
  at = stl_format_int(at, edge.which_edge);
  put_line(stdout, line, stl_put_text(at, ") "));
  std::fputs(label, stdout);
  std::fputc('\n', stdout);
  // the corners in the order the edge's key holds them
  if (edge.which_edge < 3) {
    stl_write_vertex(stl, edge.facet_number, edge.which_edge);
    stl_write_vertex(stl, edge.facet_number, (edge.which_edge + 1) % 3);
  } else {
    stl_write_vertex(stl, edge.facet_number, (edge.which_edge + 1) % 3);
    stl_write_vertex(stl, edge.facet_number, edge.which_edge % 3);
  }
}

void stl_write_neighbor(const stl_file *stl, int facet) {
  const stl_neighbors &n = stl->neighbors_start[facet];
  char line[kLineRoom];
  char *at = stl_put_text(line, "Neighbors ");
  at = stl_format_int(at, facet);
  at = stl_put_text(at, ": ");
  for (int k = 0; k < 3; k++) {
    if (k > 0) at = stl_put_text(at, ", ");
    at = stl_format_int(at, n.neighbor[k]);
  }
  at = stl_put_text(at, " ;  ");
  for (int k = 0; k < 3; k++) {
    if (k > 0) at = stl_put_text(at, ", ");
    at = stl_format_int(at, n.which_vertex_not[k]);
  }
  *at++ = '\n';
  put_line(stdout, line, at);
}
