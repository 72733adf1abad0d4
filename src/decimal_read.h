// The decimal numbers of formatted input ("%f"): the longest text the conversion takes, and
// its correctly rounded float where one double operation gives it.
#ifndef TAVREL_DECIMAL_READ_H
#define TAVREL_DECIMAL_READ_H

#include <bit>
#include <cfloat>
#include <cstdint>

namespace tavrel {

inline bool is_decimal_digit(int c) { return c >= '0' && c <= '9'; }

static_assert(FLT_EVAL_METHOD == 0, "double operations must round to double");

// a decimal as significant digits times a power of ten
struct decimal_number {
  uint64_t mantissa = 0;  // the significant digits, when there are at most 19
  int64_t digits = 0;     // significant digits, leading zeros not counted
  int64_t scale = 0;      // the power of ten
  bool got_digit = false;
};

// the digits from p on, appended to the mantissa (which wraps past 19 digits)
inline const unsigned char *read_digits(const unsigned char *p, const unsigned char *limit,
                                        uint64_t &mantissa) {
  for (; p < limit && is_decimal_digit(*p); p++) mantissa = mantissa * 10 + (*p - '0');
  return p;
}

inline const unsigned char *skip_zeros(const unsigned char *p, const unsigned char *limit) {
  while (p < limit && *p == '0') p++;
  return p;
}

// Reads the longest decimal that %f takes (digits, at most one point, then an exponent
// mark with an optional sign and digits once a digit was seen) from [p, limit), the
// number's sign already read. Returns where it stopped, limit if it got there.
inline const unsigned char *read_decimal(const unsigned char *p, const unsigned char *limit,
                                         decimal_number &decimal) {
  const unsigned char *start = p;
  const unsigned char *significant = skip_zeros(p, limit);
  p = read_digits(significant, limit, decimal.mantissa);
  decimal.digits = p - significant;
  decimal.got_digit = p > start;
  if (p < limit && *p == '.') {
    const unsigned char *fraction = p + 1;
    significant = decimal.digits == 0 ? skip_zeros(fraction, limit) : fraction;
    p = read_digits(significant, limit, decimal.mantissa);
    decimal.digits += p - significant;
    decimal.scale = -(p - fraction);
    decimal.got_digit = decimal.got_digit || p > fraction;
  }
  if (decimal.got_digit && p < limit && (*p | 0x20) == 'e') {
    p++;
    bool negative = p < limit && *p == '-';
    if (p < limit && (*p == '-' || *p == '+')) p++;
    int64_t exponent = 0;
    for (; p < limit && is_decimal_digit(*p); p++) {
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
inline bool decimal_exactly(const decimal_number &decimal, float &value) {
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

}  // namespace tavrel

#endif  // TAVREL_DECIMAL_READ_H
