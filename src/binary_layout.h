// The binary STL layout shared by the reader and the writer: an 80-byte header, a 32-bit facet
// count, then 50-byte records, every value little-endian whatever the host.
#ifndef TAVREL_BINARY_LAYOUT_H
#define TAVREL_BINARY_LAYOUT_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "stl.h"

namespace tavrel {

constexpr int kHeaderSize = 80;   // header bytes
constexpr int kBinaryStart = 84;  // header plus the count field
constexpr int kRecordSize = 50;   // one facet: normal, three corners, two attribute bytes

// the 32-bit value whose bits 0-7, 8-15, 16-23, 24-31 are bytes 0, 1, 2, 3
inline uint32_t get_little_bits(const unsigned char *bytes) {
  uint32_t bits;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  return bits;
}

inline int get_little_int(const unsigned char *bytes) {
  return std::bit_cast<int32_t>(get_little_bits(bytes));
}

inline float get_little_float(const unsigned char *bytes) {
  return std::bit_cast<float>(get_little_bits(bytes));
}

// the four bytes of a 32-bit pattern, least significant first
inline void put_little_bits(unsigned char *out, uint32_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (int b = 0; b < 4; b++) out[b] = static_cast<unsigned char>(bits >> (8 * b));
  }
}

inline void put_little_int(unsigned char *out, int value) {
  put_little_bits(out, std::bit_cast<uint32_t>(value));
}

inline void put_little_float(unsigned char *out, float value) {
  put_little_bits(out, std::bit_cast<uint32_t>(value));
}

inline void decode_binary_facet(const unsigned char *record, stl_facet &facet) {
  float values[12];
  for (int k = 0; k < 12; k++) values[k] = get_little_float(record + 4 * k);
  facet.normal = {values[0], values[1], values[2]};
  for (int v = 0; v < 3; v++) {
    facet.vertex[v] = {values[3 + 3 * v], values[4 + 3 * v], values[5 + 3 * v]};
  }
  facet.extra[0] = static_cast<char>(record[48]);
  facet.extra[1] = static_cast<char>(record[49]);
}

inline void encode_binary_facet(const stl_facet &facet, unsigned char *record) {
  const stl_normal &n = facet.normal;
  put_little_float(record + 0, n.x);
  put_little_float(record + 4, n.y);
  put_little_float(record + 8, n.z);
  for (int v = 0; v < 3; v++) {
    unsigned char *at = record + 12 + 12 * v;
    put_little_float(at + 0, facet.vertex[v].x);
    put_little_float(at + 4, facet.vertex[v].y);
    put_little_float(at + 8, facet.vertex[v].z);
  }
  record[48] = static_cast<unsigned char>(facet.extra[0]);
  record[49] = static_cast<unsigned char>(facet.extra[1]);
}

}  // namespace tavrel

#endif  // TAVREL_BINARY_LAYOUT_H
