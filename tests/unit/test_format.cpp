// Tests of the number formatters used by the writers, against the C library's formatted output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "format.h"
#include "test_helpers.h"

namespace {

// the conversions the writers use, each with the format string it stands for
struct Conversion {
  const char *format;
  char *(*put)(char *, float);
};

const Conversion kConversions[] = {
    {"% .8E", [](char *out, float v) { return tavrel::format_exponent(out, v); }},
    {"%f", [](char *out, float v) { return tavrel::format_fixed(out, v, 6, false); }},
    {"% f", [](char *out, float v) { return tavrel::format_fixed(out, v, 6, true); }},
    {"%1.1f", [](char *out, float v) { return tavrel::format_fixed(out, v, 1, false); }},
};

std::string ours(const Conversion &c, float value) {
  char buffer[tavrel::kNumberRoom + 16];
  std::memset(buffer, '#', sizeof buffer);
  char *end = c.put(buffer, value);
  EXPECT_LE(end - buffer, static_cast<ptrdiff_t>(tavrel::kNumberRoom)) << c.format;
  return std::string(buffer, end);
}

std::string libc(const char *format, double value) {
  char buffer[512];
  int length = std::snprintf(buffer, sizeof buffer, format, value);
  return std::string(buffer, static_cast<size_t>(length));
}

// every conversion of every value agrees with snprintf; stops after a few mismatches
template <typename Next>
void expect_same_as_libc(const char *what, long count, Next next) {
  int mismatches = 0;
  for (long i = 0; i < count && mismatches < 10; i++) {
    uint32_t bits = next();
    float value = float_of(bits);
    for (const Conversion &c : kConversions) {
      std::string expected = libc(c.format, static_cast<double>(value));
      std::string got = ours(c, value);
      if (got != expected) {
        ADD_FAILURE() << what << ": bits 0x" << std::hex << bits << " under " << c.format
                      << ": got \"" << got << "\", expected \"" << expected << "\"";
        mismatches++;
      }
    }
  }
}

// the exact decimal value of v has a 5 at the given digit after the point and nothing after it
bool is_exact_tie(double v, const char *format_of_all_digits, size_t digit) {
  std::string all = libc(format_of_all_digits, v);
  size_t place = all.find('.') + digit;
  if (place >= all.size() || all[place] != '5') return false;
  size_t rest = all.find_first_not_of('0', place + 1);
  return rest == std::string::npos || all[rest] == 'E';
}

}  // namespace

TEST(FormatFloat, TableOfEdgeCases) {
  struct Case {
    const char *what;
    uint32_t bits;
    const char *exponent;     // "% .8E"
    const char *fixed;        // "%f"
    const char *blank;        // "% f"
    const char *short_fixed;  // "%1.1f"
  };
  const Case cases[] = {
      {"zero", 0x00000000, " 0.00000000E+00", "0.000000", " 0.000000", "0.0"},
      {"negative zero keeps its sign", 0x80000000, "-0.00000000E+00", "-0.000000", "-0.000000",
       "-0.0"},
      {"one", bits_of(1.0f), " 1.00000000E+00", "1.000000", " 1.000000", "1.0"},
      {"0.1 shows its binary value", bits_of(0.1f), " 1.00000001E-01", "0.100000", " 0.100000",
       "0.1"},
      {"smallest subnormal", 0x00000001, " 1.40129846E-45", "0.000000", " 0.000000", "0.0"},
      {"negative tiny rounds to negative zero", 0x80000001, "-1.40129846E-45", "-0.000000",
       "-0.000000", "-0.0"},
      {"largest subnormal", 0x007fffff, " 1.17549421E-38", "0.000000", " 0.000000", "0.0"},
      {"smallest normal", 0x00800000, " 1.17549435E-38", "0.000000", " 0.000000", "0.0"},
      {"largest float prints 39 digits", 0x7f7fffff, " 3.40282347E+38",
       "340282346638528859811704183484516925440.000000",
       " 340282346638528859811704183484516925440.000000",
       "340282346638528859811704183484516925440.0"},
      {"negative large value", bits_of(-3e20f), "-3.00000006E+20", "-300000006012263202816.000000",
       "-300000006012263202816.000000", "-300000006012263202816.0"},
      {"2^64 needs more than 64 bits", bits_of(18446744073709551616.0f), " 1.84467441E+19",
       "18446744073709551616.000000", " 18446744073709551616.000000", "18446744073709551616.0"},
      {"just below 1: %f carries into the units", 0x3f7ffffe, " 9.99999881E-01", "1.000000",
       " 1.000000", "1.0"},
      {"99999.99 carries through the point", bits_of(99999.99f), " 9.99999922E+04", "99999.992188",
       " 99999.992188", "100000.0"},
      {"just below 1e-23: % .8E carries into the exponent", 0x19416d9a, " 1.00000000E-23",
       "0.000000", " 0.000000", "0.0"},
      {"tie at the sixth decimal goes to even (down)", bits_of(1.0f / 128), " 7.81250000E-03",
       "0.007812", " 0.007812", "0.0"},
      {"tie at the sixth decimal goes to even (up)", bits_of(3.0f / 128), " 2.34375000E-02",
       "0.023438", " 0.023438", "0.0"},
      {"ties at one decimal: 0.25 down, 0.75 up", bits_of(0.25f), " 2.50000000E-01", "0.250000",
       " 0.250000", "0.2"},
      {"0.75", bits_of(0.75f), " 7.50000000E-01", "0.750000", " 0.750000", "0.8"},
      {"tie at the ninth digit goes to even (down)", bits_of(1000000.125f), " 1.00000012E+06",
       "1000000.125000", " 1000000.125000", "1000000.1"},
      {"tie at the ninth digit goes to even (up)", bits_of(1000000.375f), " 1.00000038E+06",
       "1000000.375000", " 1000000.375000", "1000000.4"},
      {"quiet NaN", 0x7fc00000, " NAN", "nan", " nan", "nan"},
      {"NaN with sign and payload", 0xffc00abc, "-NAN", "-nan", "-nan", "-nan"},
      {"signalling NaN", 0x7f800001, " NAN", "nan", " nan", "nan"},
      {"infinity", 0x7f800000, " INF", "inf", " inf", "inf"},
      {"negative infinity", 0xff800000, "-INF", "-inf", "-inf", "-inf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float v = float_of(c.bits);
    EXPECT_EQ(ours(kConversions[0], v), c.exponent);
    EXPECT_EQ(ours(kConversions[1], v), c.fixed);
    EXPECT_EQ(ours(kConversions[2], v), c.blank);
    EXPECT_EQ(ours(kConversions[3], v), c.short_fixed);
  }
}

TEST(FormatFloat, RandomBitPatternsMatchLibc) {
  std::mt19937 random(20240601);
  expect_same_as_libc("any bit pattern", 1000000, [&] { return static_cast<uint32_t>(random()); });
}

TEST(FormatFloat, SubnormalsNaNsAndInfinitiesMatchLibc) {
  std::mt19937 random(7);
  // sign and payload at random, the exponent field all zeros or all ones
  expect_same_as_libc("subnormal, NaN or infinity", 300000, [&] {
    uint32_t bits = static_cast<uint32_t>(random());
    uint32_t field = (bits & 0x40000000u) != 0 ? 0x7f800000u : 0;
    if ((bits & 0x3f) == 0) bits &= 0x80000000u;  // zeros and infinities too
    return (bits & 0x807fffffu) | field;
  });
}

// values whose fraction digits all show under %f, where the rounding of each digit matters
TEST(FormatFloat, EverydayMagnitudesMatchLibc) {
  std::mt19937 random(99);
  expect_same_as_libc("value between 2^-24 and 2^40", 600000, [&] {
    uint32_t bits = static_cast<uint32_t>(random());
    uint32_t exponent = 103 + (bits >> 23) % 64;
    return (bits & 0x807fffffu) | (exponent << 23);
  });
}

// values exactly halfway between two results, and their float neighbours
TEST(FormatFloat, TiesAndTheirNeighboursMatchLibc) {
  struct TieFamily {
    const char *what;
    const char *all_digits;  // prints the exact value
    size_t digit;            // where its deciding 5 stands, counted after the point
    int scale;               // odd numerators below 2^24 divided by 2^scale
  };
  const TieFamily families[] = {
      {"%f ties: odd / 2^7", "%.40f", 7, 7},
      {"%1.1f ties: odd / 2^2", "%.40f", 2, 2},
      {"% .8E ties: odd / 2^3 of ten digits", "%.40E", 9, 3},
  };
  std::mt19937 random(5);
  for (const TieFamily &family : families) {
    SCOPED_TRACE(family.what);
    long ties = 0;
    expect_same_as_libc(family.what, 100000, [&] {
      uint32_t odd = (static_cast<uint32_t>(random()) >> 8) | 1u;
      float tie = static_cast<float>(odd) / static_cast<float>(1u << family.scale);
      if (is_exact_tie(tie, family.all_digits, family.digit)) ties++;
      uint32_t bits = bits_of(tie) + static_cast<uint32_t>(random() % 5) - 2;  // within 2 ulps
      if (random() % 2 == 0) bits |= 0x80000000u;
      return bits;
    });
    EXPECT_GT(ties, 25000) << "the family holds exact ties";
  }
}

TEST(FormatInt, MatchesLibcWithAndWithoutWidth) {
  const int edges[] = {0, 1, -1, 9, 10, -10, 99999, 100000, -9999, -10000, INT_MAX, INT_MIN};
  std::mt19937 random(3);
  auto check = [](int value) {
    for (int width : {0, 5}) {
      char ours_text[tavrel::kNumberRoom];
      char *end = tavrel::format_int(ours_text, value, width);
      char expected[32];
      std::snprintf(expected, sizeof expected, width == 0 ? "%d" : "%5d", value);
      ASSERT_EQ(std::string(ours_text, end), expected) << "width " << width;
    }
  };
  for (int value : edges) check(value);
  for (int i = 0; i < 200000; i++) {
    // every length of number from 1 to 10 digits
    int value = static_cast<int>(static_cast<uint32_t>(random()) >> (random() % 32));
    check(random() % 2 == 0 ? value : static_cast<int>(0u - static_cast<uint32_t>(value)));
  }
}

namespace {

// "%f" where strtof reads it back to the same bits, else "%.*f" at the smallest precision above
// 6 that it reads back from; NaN and infinity as "%f" prints them
std::string libc_exact(float value) {
  char text[128];
  for (int p = 6;; p++) {
    std::snprintf(text, sizeof text, "%.*f", p, static_cast<double>(value));
    if (!std::isfinite(value) || bits_of(std::strtof(text, nullptr)) == bits_of(value)) {
      return text;
    }
  }
}

std::string ours_exact(float value) {
  char buffer[tavrel::kNumberRoom + 16];
  char *end = tavrel::format_float_exact(buffer, value);
  EXPECT_LE(end - buffer, static_cast<ptrdiff_t>(tavrel::kNumberRoom));
  return std::string(buffer, end);
}

}  // namespace

TEST(FormatFloatExact, SmallestPrecisionThatReadsBack) {
  struct Case {
    const char *what;
    float value;
    const char *text;
  };
  const Case cases[] = {
      {"a value %f keeps prints as %f", 0.1f, "0.100000"},
      {"a value %f loses takes the digits it needs", 1e-7f, "0.0000001"},
      {"pi to the float's precision", 3.14159274f, "3.1415927"},
      {"a part scaled to metres", 0.0123456f, "0.0123456"},
      {"below a power of two the gap is half as wide", float_of(0x3e800000), "0.250000"},
      {"negative zero", -0.0f, "-0.000000"},
      {"large values read back from %f", 123456.789f, "123456.789062"},
  };
  for (const Case &c : cases) EXPECT_EQ(ours_exact(c.value), c.text) << c.what;
  std::mt19937 random(11);
  int mismatches = 0;
  for (long i = 0; i < 400000 && mismatches < 10; i++) {
    // every exponent, and most of all the magnitudes of everyday and scaled-down parts
    uint32_t bits = static_cast<uint32_t>(random());
    if (i % 2 == 0) bits = (bits & 0x807fffffu) | ((100 + random() % 40) << 23);
    float value = float_of(bits);
    std::string expected = libc_exact(value);
    std::string got = ours_exact(value);
    if (got != expected) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << ": got \"" << got << "\", expected \""
                    << expected << "\"";
      mismatches++;
    }
  }
}

namespace {

std::string ours_shortest(float value) {
  char buffer[tavrel::kNumberRoom + 16];
  char *end = tavrel::format_float_shortest(buffer, value);
  EXPECT_LE(end - buffer, static_cast<ptrdiff_t>(tavrel::kNumberRoom));
  return std::string(buffer, end);
}

bool reads_back(const std::string &text, float value) {
  return bits_of(std::strtof(text.c_str(), nullptr)) == bits_of(value);
}

// a decimal d.dd...d * 10^exponent
struct Decimal {
  int digits;
  int exponent;
};

// the decimal of the fewest significant digits that reads back: at each count, the correctly
// rounded decimal of that many digits or one of its two neighbours (any other that reads back is
// farther from the value than one of them); a nonzero finite value
Decimal fewest_digits(float value) {
  for (int digits = 1;; digits++) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
    std::string mantissa(text, std::strchr(text, 'e'));
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    const long long units = std::llabs(std::stoll(mantissa));
    const int scale = std::atoi(std::strchr(text, 'e') + 1) - (digits - 1);
    for (long long candidate : {units - 1, units, units + 1}) {
      const std::string decimal = std::to_string(candidate);
      const std::string spelt =
          (std::signbit(value) ? "-" : "") + decimal + "e" + std::to_string(scale);
      if (candidate > 0 && reads_back(spelt, value)) {
        return {digits, scale + static_cast<int>(decimal.size()) - 1};
      }
    }
  }
}

// the length of the shorter of the two spellings of the fewest digits: with an exponent of at
// least two digits, or plain (zeros filling the places up to the point, or after it)
size_t shortest_length(float value) {
  const Decimal d = fewest_digits(value);
  const size_t sign = std::signbit(value) ? 1 : 0;
  const size_t digits = static_cast<size_t>(d.digits);
  const size_t exponent_digits = std::abs(d.exponent) >= 100 ? 3 : 2;
  const size_t with_exponent = sign + digits + (digits > 1 ? 1 : 0) + 2 + exponent_digits;
  size_t plain;
  if (d.exponent >= d.digits - 1) {
    plain = sign + static_cast<size_t>(d.exponent) + 1;
  } else if (d.exponent >= 0) {
    plain = sign + digits + 1;
  } else {
    plain = sign + 2 + static_cast<size_t>(-d.exponent - 1) + digits;
  }
  return std::min(with_exponent, plain);
}

}  // namespace

// the shortest text that reads back: the fewest significant digits, plain or with an exponent,
// whichever is shorter, plain where they tie (then with the exact digits of a whole number)
TEST(FormatFloatShortest, ShortestTextThatReadsBack) {
  struct Case {
    const char *what;
    float value;
    const char *text;
  };
  const Case cases[] = {
      {"a tenth", 0.1f, "0.1"},
      {"what \"%f\" would print as 0", 1e-7f, "1e-07"},
      {"negative zero keeps its sign", -0.0f, "-0"},
      {"a whole number", 100.0f, "100"},
      {"a million is shorter with an exponent", 1e6f, "1e+06"},
      {"a tie keeps the whole number's exact digits", 968332410880.0f, "968332410880"},
      {"fewer characters plain than with an exponent", 123456792.0f, "123456792"},
      {"digits past the sixth decimal", 1.0000001f, "1.0000001"},
      {"a large coordinate", 123456.78f, "123456.78"},
      {"the largest float", 3.4028235e38f, "3.4028235e+38"},
      {"the smallest subnormal", float_of(0x00000001), "1e-45"},
      {"infinity", float_of(0xff800000), "-inf"},
      {"not a number", float_of(0x7fc00000), "nan"},
  };
  for (const Case &c : cases) EXPECT_EQ(ours_shortest(c.value), c.text) << c.what;
  std::mt19937 random(5);
  int mismatches = 0;
  for (long i = 0; i < 200000 && mismatches < 10; i++) {
    // every exponent, and most of all the magnitudes of everyday and scaled-down parts
    uint32_t bits = static_cast<uint32_t>(random());
    if (i % 2 == 0) bits = (bits & 0x807fffffu) | ((100 + random() % 40) << 23);
    const float value = float_of(bits);
    if (!std::isfinite(value) || value == 0) continue;
    const std::string got = ours_shortest(value);
    if (!reads_back(got, value) || got.size() != shortest_length(value)) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << ": \"" << got << "\" against "
                    << std::dec << shortest_length(value) << " characters";
      mismatches++;
    }
  }
}
