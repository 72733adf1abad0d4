/* Compiles the public header as C and calls the library from C. */
#include <string.h>

#include "stl.h"

int main(void) {
  stl_file stl;
  float v[3] = {3.0f, 4.0f, 0.0f};
  memset(&stl, 0, sizeof stl);
  stl_normalize_vector(v);
  stl_close(&stl);
  return (v[0] > 0.59f && v[0] < 0.61f && sizeof(stl_facet) >= 50) ? 0 : 1;
}
