// Number formatting for the text writers and dumps: each formatter writes one conversion of
// formatted output (POSIX locale) at out, with no terminating NUL, and returns the end. A float
// is formatted as the double it widens to, digits correctly rounded (ties to even), NaN and
// infinity spelt as the C library spells them.
#ifndef TAVREL_FORMAT_H
#define TAVREL_FORMAT_H

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "stl.h"

namespace tavrel {

constexpr size_t kNumberRoom = 64;  // the longest result of any one call, width <= 16

// a literal text without its NUL
template <size_t N>
inline char *put_text(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

// The steps of the formatters: exact integer arithmetic on the float's mantissa and exponent.
// They live in this header so that a writer's calls, many per facet, can be inlined.
namespace format_steps {

__extension__ typedef unsigned __int128 u128;

inline constexpr auto kDigitPairs = [] {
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
inline constexpr auto kPowersOf5 = powers_of<54>(5);
inline constexpr auto kPowersOf10 = powers_of<39>(10);

inline uint64_t power_of_10(int n) { return static_cast<uint64_t>(kPowersOf10[n]); }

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

inline int decimal_length(uint64_t v) {
  int n = 1;
  while (n < 20 && v >= power_of_10(n)) n++;
  return n;
}

inline char *put_unsigned(char *out, uint64_t v) { return put_digits(out, v, decimal_length(v)); }

// digits of a 32-bit value: its bit length times 1233 / 4096 (just above log10 2) is the number
// of digits or one less, which one comparison tells
inline int decimal_length32(uint32_t v) {
  const uint32_t w = v | 1;
  const int guess = ((32 - __builtin_clz(w)) * 1233) >> 12;
  return guess + 1 - (w < power_of_10(guess));
}

// values up to 2^128 (a float above 2^64 printed in full)
inline char *put_unsigned(char *out, u128 v) {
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

inline bool is_special(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u; }

inline bool is_nan(uint32_t bits) { return (bits & 0x007fffffu) != 0; }

inline binary_value decompose(uint32_t bits) {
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

inline dropped compare_to_half(u128 remainder, u128 half) {
  if (remainder == 0) return dropped::nothing;
  if (remainder < half) return dropped::under_half;
  return remainder == half ? dropped::half : dropped::over_half;
}

inline uint64_t round_half_even(quotient q) {
  bool up = q.rest == dropped::over_half || (q.rest == dropped::half && (q.value & 1) != 0);
  return q.value + (up ? 1 : 0);
}

// (high * 2^64 + low) / 2^shift, 0 < shift < 192, for a quotient below 2^64
inline quotient shift_down(u128 high, uint64_t low, int shift) {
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
inline quotient scale_by_power_of_10(uint32_t m, int e, int k) {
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
inline quotient drop_last_digit(quotient q) {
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
inline char *put_fixed(char *out, binary_value b) {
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
inline constexpr auto fixed_writers(std::index_sequence<precision...>) {
  return std::array<char *(*)(char *, binary_value), sizeof...(precision)>{
      &put_fixed<precision>...};
}

inline constexpr auto kFixedWriters = fixed_writers(std::make_index_sequence<10>());

// units / 10^precision with its point, the fraction's digits all written
template <size_t precision>
inline char *put_point(char *out, uint64_t units) {
  constexpr uint64_t one = static_cast<uint64_t>(kPowersOf10[precision]);
  out = put_unsigned(out, units / one);
  *out++ = '.';
  return put_digits(out, units % one, precision);
}

// the precisions read back by exact arithmetic; smaller values take the C library's text
constexpr int kMostExactPrecision = 17;

// "%.<p>f" of a magnitude too small for exact arithmetic at the precisions it needs: the
// smallest p from 18 on that the C library's own conversion reads back
inline char *put_small_magnitude(char *out, float magnitude) {
  char text[96];
  for (int p = kMostExactPrecision + 1;; p++) {
    int length = std::snprintf(text, sizeof text, "%.*f", p, static_cast<double>(magnitude));
    if (std::strtof(text, nullptr) == magnitude || p >= 60) {
      std::memcpy(out, text, static_cast<size_t>(length));
      return out + length;
    }
  }
}

}  // namespace format_steps

// "% .8E"
inline char *format_exponent(char *out, float value) {
  using namespace format_steps;
  uint32_t bits = std::bit_cast<uint32_t>(value);
  *out++ = (bits >> 31) != 0 ? '-' : ' ';
  if (is_special(bits)) return is_nan(bits) ? put_text(out, "NAN") : put_text(out, "INF");
  binary_value b = decompose(bits);
  if (b.mantissa == 0) return put_text(out, "0.00000000E+00");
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

// "%f" (precision 6), "% f" (6, blank_sign), "%1.1f" (1); precision 0 to 9
inline char *format_fixed(char *out, float value, int precision, bool blank_sign) {
  using namespace format_steps;
  uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits >> 31) != 0) {
    *out++ = '-';
  } else if (blank_sign) {
    *out++ = ' ';
  }
  if (is_special(bits)) return is_nan(bits) ? put_text(out, "nan") : put_text(out, "inf");
  return kFixedWriters[precision](out, decompose(bits));
}

// "%f" where its text reads back as the same float, bit for bit; otherwise "%.<p>f" at the
// smallest precision p > 6 that does. NaN and infinity as "%f" spells them.
inline char *format_float_exact(char *out, float value) {
  using namespace format_steps;
  uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits >> 31) != 0) *out++ = '-';
  if (is_special(bits)) return is_nan(bits) ? put_text(out, "nan") : put_text(out, "inf");
  binary_value b = decompose(bits);
  // zero, and values of 2^15 and more (nine significant digits under "%f"), read back from it
  const int s = -b.exponent;
  if (s <= 8 || b.mantissa == 0) return put_fixed<6>(out, b);
  const bool narrow_below = b.mantissa == 0x00800000u && ((bits >> 23) & 0xffu) > 1;
  const bool even = (b.mantissa & 1) == 0;
  // The value is m / 2^s, so its digits at precision p are units = m * 5^p / 2^(s - p), rounded
  // to even, all in one word up to p = 17. The decimal reads back when it lies within half the
  // gap to the next float, which is 5^p / 2 in units of 2^-(s - p) (half that below a power of
  // two), its end included for an even mantissa.
  auto at_precision = [&](int p, uint64_t *units) {
    const uint64_t five_p = static_cast<uint64_t>(kPowersOf5[p]);
    const uint64_t scaled = uint64_t{b.mantissa} * five_p;
    const uint64_t one = uint64_t{1} << (s - p), half = one >> 1, rest = scaled & (one - 1);
    const uint64_t down = scaled >> (s - p);
    // without branches: which way a coordinate rounds is a coin toss
    const uint64_t up =
        static_cast<uint64_t>(rest > half) | (static_cast<uint64_t>(rest == half) & (down & 1));
    *units = down + up;
    const uint64_t take_above = 0 - up;
    const uint64_t distance =
        (2 * (one - rest) & take_above) | ((rest << (narrow_below ? 2 : 1)) & ~take_above);
    return (static_cast<unsigned>(distance < five_p) |
            (static_cast<unsigned>(distance == five_p) & static_cast<unsigned>(even))) != 0;
  };
  int p = 6;
  // the two precisions most coordinates of an everyday size need, decided together and written
  // without branches on which of them it is
  if (s <= 62 + 6) {
    uint64_t units6, units7;
    const bool ok6 = at_precision(6, &units6);
    const bool ok7 = at_precision(7, &units7);
    if (ok6 || ok7) {
      const uint64_t whole = ok6 ? units6 / 1000000 : units7 / 10000000;
      const uint64_t seventh = ok6 ? units6 % 1000000 * 10 : units7 % 10000000;
      out = put_unsigned(out, whole);
      *out++ = '.';
      put_digits(out, seventh, 7);
      return out + 7 - ok6;
    }
    p = 8;
  }
  for (; p <= kMostExactPrecision; p++) {
    uint64_t units;
    // past 2^-62 * 10^-p a value needs more digits than these
    if (s - p >= 63 || !at_precision(p, &units)) continue;
    switch (p) {
      case 8: return put_point<8>(out, units);
      case 9: return put_point<9>(out, units);
      case 10: return put_point<10>(out, units);
      case 11: return put_point<11>(out, units);
      case 12: return put_point<12>(out, units);
      case 13: return put_point<13>(out, units);
      case 14: return put_point<14>(out, units);
      case 15: return put_point<15>(out, units);
      case 16: return put_point<16>(out, units);
      default: return put_point<17>(out, units);
    }
  }
  return put_small_magnitude(out, std::bit_cast<float>(bits & 0x7fffffffu));
}

// The shortest text that reads back as the same float, bit for bit: the fewest significant
// digits, plain or with an exponent, whichever is shorter, plain where they tie (then with a
// whole number's exact digits), as std::to_chars gives it: "0.1", "1e-07", "-0", "123456792".
// NaN and infinity as "nan" and "inf".
inline char *format_float_shortest(char *out, float value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

// "%d", "%5d" (width 5)
inline char *format_int(char *out, int value, int width = 0) {
  using namespace format_steps;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int digits = decimal_length32(magnitude);
  for (int length = digits + (value < 0 ? 1 : 0); length < width; length++) *out++ = ' ';
  if (value < 0) *out++ = '-';
  return put_digits(out, magnitude, digits);
}

// "%f %f %f" of a vertex's x, y and z
inline char *format_vertex(char *out, const stl_vertex &v) {
  out = format_fixed(out, v.x, 6, false);
  *out++ = ' ';
  out = format_fixed(out, v.y, 6, false);
  *out++ = ' ';
  return format_fixed(out, v.z, 6, false);
}

// format_float_exact of a vertex's x, y and z, blank-separated
inline char *format_vertex_exact(char *out, const stl_vertex &v) {
  out = format_float_exact(out, v.x);
  *out++ = ' ';
  out = format_float_exact(out, v.y);
  *out++ = ' ';
  return format_float_exact(out, v.z);
}

// format_float_shortest of a vertex's x, y and z, blank-separated
inline char *format_vertex_shortest(char *out, const stl_vertex &v) {
  out = format_float_shortest(out, v.x);
  *out++ = ' ';
  out = format_float_shortest(out, v.y);
  *out++ = ' ';
  return format_float_shortest(out, v.z);
}

}  // namespace tavrel

#endif  // TAVREL_FORMAT_H
