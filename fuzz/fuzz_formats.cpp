// Fuzz target: the input as an OFF, PLY, OBJ or 3MF file, read alone and merged after an STL
// file; a read either ends with a message naming the file or gives facets with their unit
// normals, zero attribute bytes and the statistics of a binary STL of the same facets.
//
// Input: a selector byte (bits 0-1: OFF, PLY, OBJ, 3MF; bits 2-3: the PLY format line put in
// front where the bytes do not start as PLY: ascii, binary little-endian or big-endian), then
// the file bytes. A start that the detection does not take as the format asked for gets the
// format's keyword line in front; 3MF bytes that are no zip become the model part of a package.
// A file that still does not start as the format (a NUL byte early on, a binary STL's size) is
// left to fuzz_read.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binary_layout.h"
#include "harness.h"
#include "stl_reading.h"

namespace {

const stl_type kFormats[] = {off_file, ply_file, obj_file, threemf_file};
const char *const kPlyFormats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

void put_le(std::string &out, uint32_t value, int bytes) {
  for (int b = 0; b < bytes; b++) out.push_back(static_cast<char>(value >> (8 * b)));
}

uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// a zip archive of the parts, stored without compression
std::string stored_zip(const std::vector<std::pair<std::string, std::string>> &parts) {
  std::string archive, directory;
  for (const auto &[name, content] : parts) {
    std::string common;
    put_le(common, 20, 2);    // version needed
    put_le(common, 0, 2);     // flags
    put_le(common, 0, 2);     // stored
    put_le(common, 0, 2);     // time
    put_le(common, 0x21, 2);  // date: 1980-01-01
    put_le(common, crc32_of(content), 4);
    put_le(common, static_cast<uint32_t>(content.size()), 4);
    put_le(common, static_cast<uint32_t>(content.size()), 4);
    put_le(common, static_cast<uint32_t>(name.size()), 2);
    put_le(common, 0, 2);  // extra field
    directory += "PK\x01\x02";
    put_le(directory, 20, 2);
    directory += common;
    put_le(directory, 0, 4);  // comment, disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, static_cast<uint32_t>(archive.size()), 4);
    directory += name;
    archive += "PK\x03\x04" + common + name + content;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(archive.size());
  archive += directory + "PK\x05\x06";
  put_le(archive, 0, 4);
  put_le(archive, static_cast<uint32_t>(parts.size()), 2);
  put_le(archive, static_cast<uint32_t>(parts.size()), 2);
  put_le(archive, static_cast<uint32_t>(directory.size()), 4);
  put_le(archive, directory_offset, 4);
  put_le(archive, 0, 2);
  return archive;
}

std::string threemf_package(const std::string &model) {
  return stored_zip(
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/"
        "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
        "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>"},
       {"_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://"
        "schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"http://schemas.microsoft.com/"
        "3dmanufacturing/2013/01/3dmodel\"/></Relationships>"},
       {"3D/3dmodel.model", model}});
}

// the file of the format asked for: the bytes, with the format's start put in front where
// the detection would not take them as that format
std::string file_of(stl_type format, uint8_t selector, const std::string &bytes) {
  if (reference::detected_type(bytes) == format) return bytes;
  switch (format) {
    case off_file: return "OFF\n" + bytes;
    case ply_file:
      return std::string("ply\nformat ") + kPlyFormats[(selector >> 2) % 3] + " 1.0\n" + bytes;
    case obj_file: return "v 0 0 0\n" + bytes;
    default: return threemf_package(bytes);
  }
}

bool same_value_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool same_point(const stl_vertex &a, const stl_vertex &b) {
  return same_value_bits(a.x, b.x) && same_value_bits(a.y, b.y) && same_value_bits(a.z, b.z);
}

// each facet as the readers must make it: the unit normal of its corners, attribute bytes 0,
// no neighbour
void check_facets(const stl_file *stl) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    stl_facet facet = stl->facet_start[i];
    float normal[3];
    stl_calculate_normal(normal, &facet);
    stl_normalize_vector(normal);
    const stl_normal &stored = facet.normal;
    if (!same_point({stored.x, stored.y, stored.z}, {normal[0], normal[1], normal[2]})) {
      fuzz::fail("facet %d: stored normal is not its unit normal", i);
    }
    if (facet.extra[0] != 0 || facet.extra[1] != 0) fuzz::fail("facet %d: attribute bytes", i);
    for (int n : stl->neighbors_start[i].neighbor) {
      if (n != -1) fuzz::fail("facet %d has a neighbour after reading", i);
    }
  }
}

// the statistics of reading a binary STL file of the same facets
void check_statistics(const stl_file *stl) {
  const stl_stats &s = stl->stats;
  std::string content(tavrel::kBinaryStart, '\0');
  tavrel::put_little_int(reinterpret_cast<unsigned char *>(content.data()) + tavrel::kHeaderSize,
                         s.number_of_facets);
  for (int i = 0; i < s.number_of_facets; i++) {
    unsigned char record[tavrel::kRecordSize];
    fuzz::reference_record(stl->facet_start[i], record);
    content.append(reinterpret_cast<const char *>(record), sizeof record);
  }
  std::string path = fuzz::scratch_path("same-facets.stl");
  fuzz::write_file(path, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});
  stl_file as_stl;
  std::memset(&as_stl, 0, sizeof as_stl);
  if (!fuzz::guarded(&as_stl, [&] { stl_open(&as_stl, path.c_str()); })) {
    fuzz::fail("the binary STL of the facets read did not read");
  }
  const stl_stats &t = as_stl.stats;
  if (t.number_of_facets != s.number_of_facets || s.original_num_facets != s.number_of_facets) {
    fuzz::fail("facet counts differ from the binary STL's");
  }
  if (!same_point(s.min, t.min) || !same_point(s.max, t.max) || !same_point(s.size, t.size) ||
      !same_value_bits(s.bounding_diameter, t.bounding_diameter) ||
      !same_value_bits(s.shortest_edge, t.shortest_edge)) {
    fuzz::fail("statistics differ from those of the binary STL of the same facets");
  }
  if (s.volume != -1.0f) fuzz::fail("volume set by reading");
  stl_close(&as_stl);
}

void check_header(const stl_file *stl) {
  for (char c : stl->stats.header) {
    if (c != '\0') fuzz::fail("header not empty");
  }
}

// the file merged after one facet of an STL file: its facets after that one, the same bits
void check_merge(const stl_file *alone, const std::string &path) {
  const std::string one_facet = fuzz::scratch_path("one.stl");
  const char text[] =
      "solid t\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
      "endloop\nendfacet\nendsolid t\n";
  fuzz::write_file(one_facet, {reinterpret_cast<const uint8_t *>(text), sizeof text - 1});
  stl_file merged;
  std::memset(&merged, 0, sizeof merged);
  if (!fuzz::guarded(&merged, [&] {
        stl_open(&merged, one_facet.c_str());
        stl_open_merge(&merged, path.c_str());
      })) {
    fuzz::fail("a file read alone did not merge");
  }
  const int n = alone->stats.number_of_facets;
  if (merged.stats.number_of_facets != n + 1)
    fuzz::fail("merged %d facets, not %d + 1", merged.stats.number_of_facets, n);
  if (merged.stats.type != alone->stats.type) fuzz::fail("merged type differs");
  for (int i = 0; i < n; i++) {
    fuzz::check_same_facets(alone->facet_start[i], merged.facet_start[i + 1], true, "merge", i);
  }
  stl_close(&merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::silence_stdout();
  fuzz::input_reader in(data, size);
  const uint8_t selector = in.byte();
  const stl_type format = kFormats[selector & 3];
  fuzz::bytes rest = in.rest();
  const std::string content =
      file_of(format, selector, std::string(reinterpret_cast<const char *>(rest.data), rest.size));
  // a NUL among the first bytes, or a start that makes a binary STL, leaves the file to fuzz_read
  if (reference::detected_type(content) != format) return 0;
  const std::string path = fuzz::scratch_path("mesh");
  fuzz::write_file(path, {reinterpret_cast<const uint8_t *>(content.data()), content.size()});

  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  if (!fuzz::guarded(&stl, [&] { stl_open(&stl, path.c_str()); })) {
    // a bad file's message names it
    const std::string start = "stl_initialize: " + path + ": ";
    if (std::strncmp(stl.error_message, start.c_str(), start.size()) != 0) {
      fuzz::fail("message does not name the file: %s", stl.error_message);
    }
    return 0;
  }
  if (stl.stats.type != format) fuzz::fail("read as format %d", static_cast<int>(stl.stats.type));
  if (stl.stats.facets_malloced < stl.stats.number_of_facets) fuzz::fail("capacity below count");
  check_header(&stl);
  check_facets(&stl);
  check_statistics(&stl);
  check_merge(&stl, path);
  fuzz::check_stl_round_trip(&stl);
  stl_close(&stl);
  return 0;
}
