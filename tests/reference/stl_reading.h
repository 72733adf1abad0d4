// What reading an STL file must give, written independently of the reader: the kind the bytes
// make (the other formats included), and the facets the C library's formatted input finds in a text, for the unit tests and
// the fuzz targets to compare the reader with.
#ifndef TAVREL_REFERENCE_STL_READING_H
#define TAVREL_REFERENCE_STL_READING_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "stl.h"

namespace reference {

inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string lower(std::string word) {
  for (char &c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return word;
}

// the run of non-white bytes from at on
inline std::string word_at(const std::string &text, size_t at) {
  size_t end = at;
  while (end < text.size() && !is_space(static_cast<unsigned char>(text[end]))) end++;
  return text.substr(at, end - at);
}

// the size is 84 + 50 c for the count c >= 1 the bytes at offset 80 give, little-endian
inline bool sized_by_count(const std::string &content) {
  if (content.size() < 134) return false;
  uint64_t count = 0;
  for (int b = 3; b >= 0; b--) count = count << 8 | static_cast<unsigned char>(content[80 + b]);
  return count >= 1 && content.size() == 84 + 50 * count;
}

// an optional UTF-8 byte-order mark, solid and white space, and after the first newline the
// word facet or endsolid, in any case
inline bool starts_as_ascii_solid(const std::string &content) {
  size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (lower(word_at(content, at)) != "solid" || at + 5 >= content.size()) return false;
  size_t newline = content.find('\n', at + 5);
  if (newline == std::string::npos) return false;
  at = newline + 1;
  while (at < content.size() && is_space(static_cast<unsigned char>(content[at]))) at++;
  std::string next = lower(word_at(content, at));
  return next == "facet" || next == "endsolid";
}

inline bool is_obj_record(const std::string &word) {
  static const char *const kRecords[] = {"v", "vt", "vn", "vp", "f",      "l",
                                         "p", "o",  "g",  "s",  "mtllib", "usemtl"};
  for (const char *record : kRecords) {
    if (word == record) return true;
  }
  return false;
}

// The format other than STL that the start makes: 3MF for the zip signature, PLY for the line
// ply and the word format with a blank after it, and where the first 84 bytes hold no NUL, OFF
// or OBJ for the first word outside blank lines and lines from a '#' in the first 64 KiB
// ([ST][C][N][4][n]OFF, or an OBJ record); ascii for none of them.
inline stl_type other_format(const std::string &content) {
  if (content.compare(0, 4, std::string("PK\3\4", 4)) == 0) return threemf_file;
  for (const std::string start : {"ply\nformat", "ply\r\nformat"}) {
    if (content.size() > start.size() && content.compare(0, start.size(), start) == 0 &&
        (content[start.size()] == ' ' || content[start.size()] == '\t')) {
      return ply_file;
    }
  }
  if (content.substr(0, 84).find('\0') != std::string::npos) return ascii;
  const std::string text = content.substr(0, 65536);
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    while (at < text.size() && is_space(static_cast<unsigned char>(text[at]))) at++;
    if (at == text.size()) return ascii;
    if (text[at] != '#') break;
    at = text.find('\n', at);
    if (at == std::string::npos) return ascii;
  }
  const std::string word = word_at(text, at);
  static const std::regex kOffKeyword("(ST)?C?N?4?n?OFF");
  if (std::regex_match(word, kOffKeyword)) return off_file;
  return is_obj_record(word) ? obj_file : ascii;
}

// the format the rules make of the bytes: binary STL sized by its count, an ASCII solid start,
// the other formats, then binary STL where a byte of the window after the header is above 127
inline stl_type detected_type(const std::string &content) {
  if (sized_by_count(content)) return binary;
  if (starts_as_ascii_solid(content)) return ascii;
  stl_type other = other_format(content);
  if (other != ascii) return other;
  for (size_t i = 84; i < content.size() && i < 84 + 128; i++) {
    if (static_cast<unsigned char>(content[i]) > 127) return binary;
  }
  return ascii;
}

inline bool detected_binary(const std::string &content) { return detected_type(content) == binary; }

// a binary file the reader accepts: sized by its count, or of at least four records
inline bool binary_size_ok(const std::string &content) {
  size_t size = content.size();
  return sized_by_count(content) || (size >= 284 && (size - 84) % 50 == 0);
}

// Where facets start in a text: after the first line, or at the first word facet that the
// first line holds followed by blanks or tabs and the word normal.
inline long first_facet_offset(const std::string &text) {
  size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  for (size_t k = 0; k + 5 <= line.size(); k++) {
    if (k > 0 && !is_space(static_cast<unsigned char>(line[k - 1]))) continue;
    if (lower(line.substr(k, 5)) != "facet") continue;
    size_t at = k + 5;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    if (at == k + 5 || lower(word_at(line, at)) != "normal") continue;
    return static_cast<long>(k);
  }
  return end == std::string::npos ? static_cast<long>(text.size()) : static_cast<long>(end + 1);
}

// the next word, lower case, as %s reads it; "" where it holds a NUL byte or is longer than
// the markers (so that it is none of them), or at the end of the text
inline std::string next_word(FILE *fp) {
  char word[16] = "";
  int before = 0, after = 0;
  if (std::fscanf(fp, " %n%15s%n", &before, word, &after) != 1) return "";
  int c = std::getc(fp);
  bool whole = c == EOF || is_space(c);
  if (c != EOF) std::ungetc(c, fp);
  if (!whole || std::strlen(word) != static_cast<size_t>(after - before)) return "";
  return lower(word);
}

// the next word where a facet would start, read and put back: 1 for solid, 2 for endsolid, 3
// for the two words end solid, 0 for anything else
inline int marker_at(FILE *fp) {
  long at = std::ftell(fp);
  std::string first = next_word(fp);
  int marker = 0;
  if (first == "solid") marker = 1;
  if (first == "endsolid") marker = 2;
  if (first == "end" && next_word(fp) == "solid") marker = 3;
  std::fseek(fp, at, SEEK_SET);
  return marker;
}

// the marker's words and the rest of their line
inline void skip_marker(FILE *fp, int marker) {
  std::fscanf(fp, "%*s");
  if (marker == 3) std::fscanf(fp, "%*s");
  if (std::fscanf(fp, "%*[^\n]") != EOF) std::getc(fp);
}

// the lines between solids: false where reading ends
inline bool next_facet_starts(FILE *fp) {
  for (;;) {
    int marker = marker_at(fp);
    if (marker == 0) return true;
    skip_marker(fp, marker);
    if (marker == 1) continue;
    marker = marker_at(fp);
    if (marker != 1) return false;
    skip_marker(fp, marker);
  }
}

// The facets of a text file as the C library's formatted input reads them: from the first
// facet on, the lines between solids passed over, the seven patterns into one working facet,
// kept while a facet converts some number and either completes its last vertex or leaves text
// after it.
inline std::vector<stl_facet> ascii_facets(FILE *fp, const std::string &text) {
  std::vector<stl_facet> kept;
  std::fseek(fp, first_facet_offset(text), SEEK_SET);
  stl_facet f;
  std::memset(&f, 0, sizeof f);
  auto count = [](int converted) { return converted > 0 ? converted : 0; };
  stl_vertex *v = f.vertex;
  while (!std::feof(fp) && !std::ferror(fp) && next_facet_starts(fp)) {
    int numbers =
        count(std::fscanf(fp, "%*s %*s %f %f %f\n", &f.normal.x, &f.normal.y, &f.normal.z));
    std::fscanf(fp, "%*s %*s");
    numbers += count(std::fscanf(fp, "%*s %f %f %f\n", &v[0].x, &v[0].y, &v[0].z));
    numbers += count(std::fscanf(fp, "%*s %f %f %f\n", &v[1].x, &v[1].y, &v[1].z));
    int last = count(std::fscanf(fp, "%*s %f %f %f\n", &v[2].x, &v[2].y, &v[2].z));
    bool complete = last == 3 || (!std::feof(fp) && !std::ferror(fp));
    numbers += last;
    std::fscanf(fp, "%*s");
    std::fscanf(fp, "%*s");
    if (numbers == 0 || !complete) break;
    kept.push_back(f);
  }
  return kept;
}

}  // namespace reference

#endif  // TAVREL_REFERENCE_STL_READING_H
