// What the tests of the OFF, PLY, OBJ and 3MF readers share: the facets a file of polygons must
// give, the check that reading it gives them with the statistics of a binary STL of the same
// facets, the check of a bad file's message in both error modes, and binary values and zip
// packages to build files from.
#ifndef TAVREL_TEST_MESH_FILES_H
#define TAVREL_TEST_MESH_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl.h"
#include "stl_files.h"
#include "test_helpers.h"

// polygons as lists of vertex indexes from 0
using Polygons = std::vector<std::vector<int>>;

// The facets the readers must make of polygons: a fan from each polygon's first corner, the
// stored normal the unit normal of the public operations, attribute bytes 0.
inline std::vector<stl_facet> fan_facets(const std::vector<V> &vertices, const Polygons &polygons) {
  std::vector<stl_facet> facets;
  for (const std::vector<int> &p : polygons) {
    for (size_t k = 2; k < p.size(); k++) {
      stl_facet f = make_facet(vertices[p[0]], vertices[p[k - 1]], vertices[p[k]]);
      float n[3];
      stl_calculate_normal(n, &f);
      stl_normalize_vector(n);
      f.normal = {n[0], n[1], n[2]};
      facets.push_back(f);
    }
  }
  return facets;
}

inline bool same_float_bits(float a, float b) { return bits_of(a) == bits_of(b); }

inline bool same_point_bits(const stl_vertex &a, const stl_vertex &b) {
  return same_float_bits(a.x, b.x) && same_float_bits(a.y, b.y) && same_float_bits(a.z, b.z);
}

// normal, corners and attribute bytes bit for bit
inline bool same_facet_bits(const stl_facet &a, const stl_facet &b) {
  return std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0 &&
         std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0 && a.extra[0] == b.extra[0] &&
         a.extra[1] == b.extra[1];
}

// The statistics reading leaves that a binary STL of the same facets must share.
inline void expect_same_reading_statistics(const stl_stats &got, const stl_stats &stl) {
  EXPECT_TRUE(same_point_bits(got.min, stl.min));
  EXPECT_TRUE(same_point_bits(got.max, stl.max));
  EXPECT_TRUE(same_point_bits(got.size, stl.size));
  EXPECT_TRUE(same_float_bits(got.bounding_diameter, stl.bounding_diameter));
  EXPECT_TRUE(same_float_bits(got.shortest_edge, stl.shortest_edge));
  EXPECT_EQ(got.number_of_facets, stl.number_of_facets);
  EXPECT_EQ(got.original_num_facets, stl.original_num_facets);
  EXPECT_EQ(got.volume, -1.0f);
}

// Reading path gives the record type and exactly the facets, an empty header, fresh neighbour
// records, and the statistics of reading a binary STL of those facets.
inline void expect_reads_as(const ScratchDir &dir, const std::string &path, stl_type type,
                            const std::vector<stl_facet> &facets) {
  Opened in(path);
  Opened as_stl(dir.write("same-facets.stl", binary_stl(facets)));
  EXPECT_EQ(in.stl.stats.type, type);
  EXPECT_EQ(std::string(in.stl.stats.header, sizeof in.stl.stats.header), std::string(81, '\0'));
  ASSERT_EQ(in.stl.stats.number_of_facets, static_cast<int>(facets.size()));
  for (size_t i = 0; i < facets.size(); i++) {
    EXPECT_TRUE(same_facet_bits(in.stl.facet_start[i], facets[i])) << "facet " << i;
    for (int k = 0; k < 3; k++) EXPECT_EQ(in.stl.neighbors_start[i].neighbor[k], -1);
  }
  EXPECT_GE(in.stl.stats.facets_malloced, in.stl.stats.number_of_facets);
  EXPECT_EQ(in.stl.fp, nullptr);
  expect_same_reading_statistics(in.stl.stats, as_stl.stl.stats);
}

// text that a POSIX extended regular expression matches literally
inline std::string literal_pattern(const std::string &text) {
  std::string pattern;
  for (char c : text) {
    if (std::strchr(".[](){}*+?|^$\\", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Reading path ends with message: recorded on a record that returns its errors (nothing
// printed), and printed on standard error with exit status 1 by default.
inline void expect_read_fails(const std::string &path, const std::string &message) {
  stl_file stl;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  stl_open_returning_errors(&stl, path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stl.error, 1);
  const char *recorded = stl_error_message(&stl);
  EXPECT_EQ(std::string(recorded != nullptr ? recorded : "(none)"), message);
  stl_close(&stl);
  EXPECT_EQ(stl.facet_start, nullptr);
  EXPECT_EXIT(stl_open(&stl, path.c_str()), testing::ExitedWithCode(1),
              "^" + literal_pattern(message) + "\n$");
}

// Values in a byte order, as a binary PLY body holds them.
class BinaryValues {
 public:
  explicit BinaryValues(bool big_endian) : big_endian_(big_endian) {}

  template <typename T>
  BinaryValues &put(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (big_endian_ != (std::endian::native == std::endian::big)) {
      std::reverse(bytes, bytes + sizeof(T));
    }
    text_.append(reinterpret_cast<const char *>(bytes), sizeof(T));
    return *this;
  }
  const std::string &bytes() const { return text_; }

 private:
  bool big_endian_;
  std::string text_;
};

inline uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_le16(std::string &out, uint16_t u) {
  out.push_back(static_cast<char>(u & 0xff));
  out.push_back(static_cast<char>(u >> 8));
}

// A zip archive of the named parts, stored without compression.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>> &parts) {
  std::string archive, directory;
  for (const auto &[name, content] : parts) {
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    const uint32_t crc = crc32_of(content);
    const uint32_t size = static_cast<uint32_t>(content.size());
    auto common = [&](std::string &out) {
      put_le16(out, 20);    // version needed
      put_le16(out, 0);     // flags
      put_le16(out, 0);     // stored
      put_le16(out, 0);     // time
      put_le16(out, 0x21);  // date: 1980-01-01
      put_le32(out, crc);
      put_le32(out, size);
      put_le32(out, size);
      put_le16(out, static_cast<uint16_t>(name.size()));
      put_le16(out, 0);  // extra field
    };
    archive += "PK\x03\x04";
    common(archive);
    archive += name + content;
    directory += "PK\x01\x02";
    put_le16(directory, 20);  // version made by
    common(directory);
    put_le16(directory, 0);  // comment
    put_le16(directory, 0);  // disk
    put_le16(directory, 0);  // internal attributes
    put_le32(directory, 0);  // external attributes
    put_le32(directory, offset);
    directory += name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(archive.size());
  archive += directory;
  archive += "PK\x05\x06";
  put_le16(archive, 0);
  put_le16(archive, 0);
  put_le16(archive, static_cast<uint16_t>(parts.size()));
  put_le16(archive, static_cast<uint16_t>(parts.size()));
  put_le32(archive, static_cast<uint32_t>(directory.size()));
  put_le32(archive, directory_offset);
  put_le16(archive, 0);
  return archive;
}

// A 3MF package whose model part holds the text of model (its resources and build).
inline std::string threemf_package(const std::string &model) {
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"model\" "
      "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  const std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  const std::string part =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">" +
      model + "</model>";
  return stored_zip(
      {{"[Content_Types].xml", types}, {"_rels/.rels", relationships}, {"3D/3dmodel.model", part}});
}

#endif  // TAVREL_TEST_MESH_FILES_H
