// Number formatting for the text writers and dumps: each formatter writes one conversion of
// formatted output (POSIX locale) at out, with no terminating NUL, and returns the end. A float
// is formatted as the double it widens to, digits correctly rounded (ties to even), NaN and
// infinity spelt as the C library spells them.
#ifndef TAVREL_FORMAT_H
#define TAVREL_FORMAT_H

#include <cstddef>
#include <cstring>

#include "stl.h"

namespace tavrel {

constexpr size_t kNumberRoom = 48;  // the longest result of any one call, width <= 16

char *format_exponent(char *out, float value);  // "% .8E"
// "%f" (precision 6), "% f" (6, blank_sign), "%1.1f" (1); precision 0 to 9
char *format_fixed(char *out, float value, int precision, bool blank_sign);
char *format_int(char *out, int value, int width = 0);  // "%d", "%5d" (width 5)

// "%f %f %f" of a vertex's x, y and z
inline char *format_vertex(char *out, const stl_vertex &v) {
  out = format_fixed(out, v.x, 6, false);
  *out++ = ' ';
  out = format_fixed(out, v.y, 6, false);
  *out++ = ' ';
  return format_fixed(out, v.z, 6, false);
}

// a literal text without its NUL
template <size_t N>
inline char *put_text(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

}  // namespace tavrel

#endif  // TAVREL_FORMAT_H
