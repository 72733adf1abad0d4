// Telling the formats of an input apart: the binary STL count field, an ASCII solid start, the
// signatures and first words of the other formats, and the bytes after the binary STL header.
#include "input_format.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "binary_layout.h"
#include "fail.h"

namespace tavrel {
namespace {

constexpr size_t kDetectWindow = 128;  // bytes examined from offset 84
constexpr size_t kTextWindow = 65536;  // bytes in which the first word of OFF and OBJ is sought
constexpr size_t kNoNulBytes = 84;     // bytes of an OFF or OBJ start that hold no NUL

// a file's bytes from its start, a block at a time
struct byte_reader {
  FILE *fp;
  const char *file;
  unsigned char block[4096];
  size_t got = 0;
  size_t at = 0;

  bool refill() {
    got = std::fread(block, 1, sizeof block, fp);
    at = 0;
    if (std::ferror(fp)) fail_open("stl_initialize", file, "reading");
    return got > 0;
  }
  int next() {
    if (at == got && !refill()) return EOF;
    return block[at++];
  }
  // past the first newline; false at the end of the file
  bool skip_line() {
    for (;;) {
      const void *newline = std::memchr(block + at, '\n', got - at);
      if (newline != nullptr) {
        at = static_cast<size_t>(static_cast<const unsigned char *>(newline) - block) + 1;
        return true;
      }
      if (!refill()) return false;
    }
  }
};

// the white space of formatted input in the C locale
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// whether the next word, white space skipped first when asked, is one of words (lower case),
// compared ASCII-case-insensitively as a whole word
bool next_word_is(byte_reader &in, bool skip_space, std::initializer_list<const char *> words) {
  int c = in.next();
  while (skip_space && is_space(c)) c = in.next();
  char word[16];
  size_t length = 0;
  for (; c != EOF && !is_space(c); c = in.next()) {
    if (length == sizeof word) return false;
    word[length++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  for (const char *candidate : words) {
    if (std::strlen(candidate) == length && std::memcmp(word, candidate, length) == 0) {
      // "solid" must be followed by white space, not the end of the file
      return c != EOF || std::strcmp(candidate, "solid") != 0;
    }
  }
  return false;
}

// An ascii STL start: an optional UTF-8 byte-order mark, the word solid and white space, and
// after the first newline the word facet or endsolid.
bool starts_as_ascii_solid(FILE *fp, const char *file) {
  byte_reader in{fp, file, {}};
  std::rewind(fp);
  if (!in.refill()) return false;
  if (in.got >= 3 && in.block[0] == 0xEF && in.block[1] == 0xBB && in.block[2] == 0xBF) in.at = 3;
  if (!next_word_is(in, false, {"solid"})) return false;
  // the white space after solid may have been the newline itself
  if (in.block[in.at - 1] != '\n' && !in.skip_line()) return false;
  return next_word_is(in, true, {"facet", "endsolid"});
}

bool count_sizes_file(FILE *fp, const char *file, long file_size) {
  unsigned char count[4];
  bool sized = false;
  if (file_size >= kBinaryStart + kRecordSize && std::fseek(fp, kHeaderSize, SEEK_SET) == 0 &&
      std::fread(count, 1, sizeof count, fp) == sizeof count) {
    uint64_t c = get_little_bits(count);
    sized = c >= 1 && static_cast<uint64_t>(file_size) == kBinaryStart + kRecordSize * c;
  }
  if (std::ferror(fp)) fail_open("stl_initialize", file, "reading");
  return sized;
}

// up to size bytes from offset on; the number read
size_t read_at(FILE *fp, const char *file, long offset, unsigned char *bytes, size_t size) {
  size_t got = 0;
  if (std::fseek(fp, offset, SEEK_SET) == 0) got = std::fread(bytes, 1, size, fp);
  if (std::ferror(fp)) fail_open("stl_initialize", file, "reading");
  return got;
}

std::string_view text_of(const unsigned char *bytes, size_t from, size_t to) {
  return {reinterpret_cast<const char *>(bytes) + from, to - from};
}

// the line "ply" (with a carriage return or not), then the word format and a blank
bool starts_as_ply(const unsigned char *bytes, size_t size) {
  std::string_view text = text_of(bytes, 0, size);
  size_t at = text.starts_with("ply\r\n") ? 5 : text.starts_with("ply\n") ? 4 : 0;
  if (at == 0 || !text.substr(at).starts_with("format")) return false;
  at += 6;
  return at < size && (text[at] == ' ' || text[at] == '\t');
}

bool is_obj_record(std::string_view word) {
  for (std::string_view keyword :
       {"v", "vt", "vn", "vp", "f", "l", "p", "o", "g", "s", "mtllib", "usemtl"}) {
    if (word == keyword) return true;
  }
  return false;
}

// OFF or OBJ from the first word outside comments (lines from a '#') and blank lines, after an
// optional UTF-8 byte-order mark; ascii where it is neither
stl_type text_format(const unsigned char *bytes, size_t size) {
  if (std::memchr(bytes, 0, size < kNoNulBytes ? size : kNoNulBytes) != nullptr) return ascii;
  size_t at = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  for (;;) {
    while (at < size && is_space(bytes[at])) at++;
    if (at == size) return ascii;
    if (bytes[at] != '#') break;
    const void *newline = std::memchr(bytes + at, '\n', size - at);
    if (newline == nullptr) return ascii;
    at = static_cast<size_t>(static_cast<const unsigned char *>(newline) - bytes) + 1;
  }
  size_t end = at;
  while (end < size && !is_space(bytes[end])) end++;
  std::string_view word = text_of(bytes, at, end);
  if (parse_off_keyword(word).valid) return off_file;
  return is_obj_record(word) ? obj_file : ascii;
}

// the formats told by their first bytes: 3MF, PLY, OFF and OBJ; ascii for none of them
stl_type signature_format(FILE *fp, const char *file) {
  std::vector<unsigned char> start(kTextWindow);
  size_t got = read_at(fp, file, 0, start.data(), start.size());
  if (got >= 4 && std::memcmp(start.data(), "PK\x03\x04", 4) == 0) return threemf_file;
  if (starts_as_ply(start.data(), got)) return ply_file;
  return text_format(start.data(), got);
}

}  // namespace

off_keyword parse_off_keyword(std::string_view word) {
  auto take = [&word](std::string_view prefix) {
    if (!word.starts_with(prefix)) return false;
    word.remove_prefix(prefix.size());
    return true;
  };
  off_keyword keyword;
  take("ST");
  take("C");
  take("N");
  keyword.four = take("4");
  keyword.any_dimension = take("n");
  keyword.valid = word == "OFF";
  return keyword;
}

const char *format_name(stl_type type) {
  switch (type) {
    case ascii: return "ASCII STL";
    case off_file: return "OFF";
    case ply_file: return "PLY";
    case obj_file: return "OBJ";
    case threemf_file: return "3MF";
    default: return "Binary STL";
  }
}

const char *format_key(stl_type type) {
  switch (type) {
    case ascii: return "ascii";
    case off_file: return "off";
    case ply_file: return "ply";
    case obj_file: return "obj";
    case threemf_file: return "3mf";
    default: return "binary";
  }
}

file_kind detect_kind(FILE *fp, const char *file, long file_size) {
  if (count_sizes_file(fp, file, file_size)) return {binary, true};
  if (starts_as_ascii_solid(fp, file)) return {ascii, false};
  stl_type other = signature_format(fp, file);
  if (other != ascii) return {other, false};
  unsigned char chtest[kDetectWindow];
  size_t got = read_at(fp, file, kBinaryStart, chtest, sizeof chtest);
  for (size_t i = 0; i < got; i++) {
    if (chtest[i] > 127) return {binary, false};
  }
  return {ascii, false};
}

}  // namespace tavrel
