// Tests of the outputs named by extension: the choice of format, and the PLY, OBJ and 3MF files
// read back, every coordinate bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if TAVREL_TEST_READS_3MF
#include <Model/COM/NMR_DLLInterfaces.h>
#endif

#include "binary_layout.h"
#include "mesh_fixture.h"
#include "output_formats.h"
#include "scratch_dir.h"
#include "stl.h"

using tavrel::output_format;

namespace {

// ---------------------------------------------------------------- the format a name picks

TEST(OutputFormats, ExtensionPicksTheFormat) {
  struct Case {
    const char *name;
    bool known;
    output_format format;
  };
  const Case cases[] = {
      {"part.stl", true, output_format::stl},
      {"PART.PLY", true, output_format::ply},  // any case
      {"part.Obj", true, output_format::obj},
      {"part.3mf", true, output_format::threemf},
      {"part.off", true, output_format::off},
      {"part.wrl", true, output_format::vrml},
      {"part.dxf", true, output_format::dxf},
      {"dir.v2/part.tar.ply", true, output_format::ply},  // the last dot of the last component
      {"part.stl.gz", false, output_format::stl},
      {"dir.stl/part", false, output_format::stl},  // a dot in a directory is no extension
      {"dir/.ply", false, output_format::stl},      // a hidden file's dot starts no extension
      {".ply", false, output_format::stl},
      {"part.", false, output_format::stl},
      {"part", false, output_format::stl},
      {"-", false, output_format::stl},  // standard output has no format of its own
      {"part.vrml", false, output_format::stl},
  };
  for (const Case &c : cases) {
    output_format format = output_format::stl;
    EXPECT_EQ(tavrel::format_of_name(c.name, &format), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.name;
    }
  }
  EXPECT_EQ(tavrel::known_extensions(), ".stl, .ply, .obj, .3mf, .off, .wrl, .dxf");
}

TEST(OutputFormats, IndexedFormatsTakeTheSharedVertices) {
  for (output_format f : {output_format::ply, output_format::obj, output_format::threemf,
                          output_format::off, output_format::vrml}) {
    EXPECT_TRUE(tavrel::takes_shared_vertices(f));
  }
  EXPECT_FALSE(tavrel::takes_shared_vertices(output_format::stl));
  EXPECT_FALSE(tavrel::takes_shared_vertices(output_format::dxf));
}

// only 3MF depends on the build, and a build without it says so
TEST(OutputFormats, BuildWithout3mfRefusesIt) {
  EXPECT_STREQ(tavrel::unsupported_reason(output_format::threemf, false),
               "this build of Tavrel has no 3MF support");
  EXPECT_EQ(tavrel::unsupported_reason(output_format::threemf, true), nullptr);
  for (output_format f : {output_format::stl, output_format::ply, output_format::obj,
                          output_format::off, output_format::vrml, output_format::dxf}) {
    EXPECT_EQ(tavrel::unsupported_reason(f, false), nullptr);
  }
}

// ---------------------------------------------------------------- the meshes written

// the largest magnitude of any coordinate: every finite float, or what lib3mf reads (1e9)
constexpr float kAnyFinite = 3.4028235e38f;
constexpr float kLib3mfLimit = 1e9f;

// a closed tetrahedron whose coordinates "%f" would lose: tiny, huge, subnormal, -0, many digits
std::vector<stl_facet> awkward_tetrahedron(float limit) {
  V a{0.1f, 1e-7f, -0.0f}, b{123456.78f, 1.0000001f, limit};
  V c{float_of(0x00000001), -2.5f, 0.333333343f}, d{-7.0f, 16777216.0f, 0.0123456f};
  return {make_facet(a, c, b), make_facet(a, d, c), make_facet(a, b, d), make_facet(b, c, d)};
}

// separate facets of random coordinates up to limit, past every buffer of the writers
std::vector<stl_facet> random_facets(int count, float limit) {
  std::mt19937 random(3);
  auto coordinate = [&random, limit] {
    for (;;) {
      float f = float_of(static_cast<uint32_t>(random()));
      if (std::fabs(f) <= limit) return f;
    }
  };
  std::vector<stl_facet> facets;
  for (int i = 0; i < count; i++) {
    V p[3];
    for (V &v : p) v = {coordinate(), coordinate(), coordinate()};
    facets.push_back(make_facet(p[0], p[1], p[2]));
  }
  return facets;
}

// a mesh with its shared vertices, connected where the facets share edges
class IndexedMesh : public TestMesh {
 public:
  explicit IndexedMesh(const std::vector<stl_facet> &facets) : TestMesh(facets) {
    link_edges_bitwise(stl);
    stl_generate_shared_vertices(&stl);
  }
};

// What a reader found in a file: the vertices and the triangles' indexes, counted from 0.
struct ReadMesh {
  std::vector<stl_vertex> vertices;
  std::vector<v_indices_struct> triangles;
};

float text_float(const std::string &word) {
  char *end = nullptr;
  float value = std::strtof(word.c_str(), &end);
  EXPECT_EQ(*end, '\0') << word;
  return value;
}

void expect_same_mesh(const ReadMesh &read, const stl_file &stl) {
  ASSERT_EQ(read.vertices.size(), static_cast<size_t>(stl.stats.shared_vertices));
  ASSERT_EQ(read.triangles.size(), static_cast<size_t>(stl.stats.number_of_facets));
  for (size_t k = 0; k < read.vertices.size(); k++) {
    ASSERT_TRUE(same_vertex(read.vertices[k], stl.v_shared[k])) << "vertex " << k;
  }
  for (size_t i = 0; i < read.triangles.size(); i++) {
    for (int j = 0; j < 3; j++) {
      ASSERT_EQ(read.triangles[i].vertex[j], stl.v_indices[i].vertex[j]) << "triangle " << i;
    }
  }
}

std::string ply_header(const stl_file &stl, const char *format) {
  return std::string("ply\nformat ") + format +
         " 1.0\ncomment Created by Tavrel version " TAVREL_VERSION "\nelement vertex " +
         std::to_string(stl.stats.shared_vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
         std::to_string(stl.stats.number_of_facets) +
         "\nproperty list uchar int vertex_indices\nend_header\n";
}

// a binary PLY file after its header: 12 bytes a vertex, 13 a face, nothing more
ReadMesh read_binary_ply(const std::string &body, const stl_file &stl) {
  ReadMesh read;
  const size_t vertices = static_cast<size_t>(stl.stats.shared_vertices);
  const size_t faces = static_cast<size_t>(stl.stats.number_of_facets);
  EXPECT_EQ(body.size(), 12 * vertices + 13 * faces);
  if (body.size() != 12 * vertices + 13 * faces) return read;
  const auto *at = reinterpret_cast<const unsigned char *>(body.data());
  for (size_t k = 0; k < vertices; k++, at += 12) {
    read.vertices.push_back({tavrel::get_little_float(at), tavrel::get_little_float(at + 4),
                             tavrel::get_little_float(at + 8)});
  }
  for (size_t i = 0; i < faces; i++, at += 13) {
    EXPECT_EQ(at[0], 3) << "face " << i;
    read.triangles.push_back({{tavrel::get_little_int(at + 1), tavrel::get_little_int(at + 5),
                               tavrel::get_little_int(at + 9)}});
  }
  return read;
}

// the lines of a text PLY body: "x y z", then "3 a b c"
ReadMesh read_text_ply(const std::string &body, const stl_file &stl) {
  ReadMesh read;
  std::vector<std::string> lines = lines_of(body);
  const size_t vertices = static_cast<size_t>(stl.stats.shared_vertices);
  EXPECT_EQ(lines.size(), vertices + static_cast<size_t>(stl.stats.number_of_facets));
  for (size_t n = 0; n < lines.size(); n++) {
    std::istringstream words(lines[n]);
    std::string x, y, z, count;
    if (n < vertices) {
      words >> x >> y >> z;
      read.vertices.push_back({text_float(x), text_float(y), text_float(z)});
    } else {
      v_indices_struct t;
      words >> count >> t.vertex[0] >> t.vertex[1] >> t.vertex[2];
      EXPECT_EQ(count, "3") << lines[n];
      read.triangles.push_back(t);
    }
    EXPECT_TRUE(words && words.eof()) << lines[n];
  }
  return read;
}

// an OBJ file: its comment line, "v x y z" lines, then "f a b c" lines counted from 1
ReadMesh read_obj(const std::string &text) {
  ReadMesh read;
  std::vector<std::string> lines = lines_of(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return read;
  EXPECT_EQ(lines[0], "# Created by Tavrel version " TAVREL_VERSION);
  for (size_t n = 1; n < lines.size(); n++) {
    std::istringstream words(lines[n]);
    std::string kind, x, y, z;
    words >> kind;
    if (kind == "v") {
      EXPECT_TRUE(read.triangles.empty()) << "a vertex after the faces: " << lines[n];
      words >> x >> y >> z;
      read.vertices.push_back({text_float(x), text_float(y), text_float(z)});
    } else {
      EXPECT_EQ(kind, "f") << lines[n];
      v_indices_struct t;
      words >> t.vertex[0] >> t.vertex[1] >> t.vertex[2];
      for (int &index : t.vertex) {
        EXPECT_GE(index, 1) << lines[n];
        index--;
      }
      read.triangles.push_back(t);
    }
    EXPECT_TRUE(words && words.eof()) << lines[n];
  }
  return read;
}

struct MeshCase {
  const char *what;
  std::vector<stl_facet> facets;
};

std::vector<MeshCase> mesh_cases(float limit) {
  return {
      {"closed tetrahedron of awkward coordinates", awkward_tetrahedron(limit)},
      {"8000 separate facets of random coordinates", random_facets(8000, limit)},
      {"no facets", {}},
  };
}

TEST(PlyWriter, BinaryHeaderCountsAndBitIdenticalVertices) {
  for (const MeshCase &c : mesh_cases(kAnyFinite)) {
    SCOPED_TRACE(c.what);
    IndexedMesh mesh(c.facets);
    ScratchDir dir;
    const std::string path = dir.path_of("out.ply");
    stl_write_ply(&mesh.stl, path.c_str(), 0);
    const std::string bytes = read_file(path);
    const std::string header = ply_header(mesh.stl, "binary_little_endian");
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    expect_same_mesh(read_binary_ply(bytes.substr(header.size()), mesh.stl), mesh.stl);
  }
}

TEST(PlyWriter, TextHeaderCountsAndVerticesThatReadBack) {
  for (const MeshCase &c : mesh_cases(kAnyFinite)) {
    SCOPED_TRACE(c.what);
    IndexedMesh mesh(c.facets);
    ScratchDir dir;
    const std::string path = dir.path_of("out.ply");
    stl_write_ply(&mesh.stl, path.c_str(), 1);
    const std::string text = read_file(path);
    const std::string header = ply_header(mesh.stl, "ascii");
    ASSERT_EQ(text.substr(0, header.size()), header);
    expect_same_mesh(read_text_ply(text.substr(header.size()), mesh.stl), mesh.stl);
  }
}

TEST(ObjWriter, FacesCountFromOneAndVerticesReadBack) {
  for (const MeshCase &c : mesh_cases(kAnyFinite)) {
    SCOPED_TRACE(c.what);
    IndexedMesh mesh(c.facets);
    ScratchDir dir;
    const std::string path = dir.path_of("out.obj");
    stl_write_obj(&mesh.stl, path.c_str());
    expect_same_mesh(read_obj(read_file(path)), mesh.stl);
  }
}

// the texts whole, for a mesh small enough to read: the shortest digits, OBJ counting from 1
TEST(IndexedWriters, TextsOfTheTetrahedron) {
  IndexedMesh mesh(tetrahedron());
  ScratchDir dir;
  const std::string ply = dir.path_of("t.ply"), obj = dir.path_of("t.obj");
  stl_write_ply(&mesh.stl, ply.c_str(), 1);
  stl_write_obj(&mesh.stl, obj.c_str());
  EXPECT_EQ(read_file(ply), ply_header(mesh.stl, "ascii") +
                                "0 0 0\n0 1 0\n1 0 0\n0 0 1\n"
                                "3 0 1 2\n3 0 2 3\n3 0 3 1\n3 2 1 3\n");
  EXPECT_EQ(read_file(obj),
            "# Created by Tavrel version " TAVREL_VERSION "\n"
            "v 0 0 0\nv 0 1 0\nv 1 0 0\nv 0 0 1\n"
            "f 1 2 3\nf 1 3 4\nf 1 4 2\nf 3 2 4\n");
}

// ---------------------------------------------------------------- 3MF

#if TAVREL_TEST_READS_3MF

// lib3mf's objects, released at the end of the scope
class Lib3mf {
 public:
  ~Lib3mf() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) NMR::lib3mf_release(*it);
  }
  template <typename T>
  T *hold(T *object) {
    if (object != nullptr) held_.push_back(object);
    return object;
  }

 private:
  std::vector<NMR::PLib3MFBase *> held_;
};

// a 3MF file as lib3mf reads it in its strict mode: no warnings, millimetres, one build item of
// the one mesh object
ReadMesh read_3mf(const std::string &path) {
  ReadMesh read;
  Lib3mf held;
  NMR::PLib3MFModel *model = nullptr;
  NMR::PLib3MFModelReader *reader = nullptr;
  EXPECT_EQ(NMR::lib3mf_createmodel(&model), 0);
  held.hold(model);
  EXPECT_EQ(NMR::lib3mf_model_queryreader(model, "3mf", &reader), 0);
  held.hold(reader);
  EXPECT_EQ(NMR::lib3mf_reader_setstrictmodeactive(reader, true), 0);
  EXPECT_EQ(NMR::lib3mf_reader_readfromfileutf8(reader, path.c_str()), 0);
  DWORD warnings = 1, unit = 0;
  NMR::lib3mf_reader_getwarningcount(reader, &warnings);
  EXPECT_EQ(warnings, 0u);
  NMR::lib3mf_model_getunit(model, &unit);
  EXPECT_EQ(unit, static_cast<DWORD>(NMR::MODELUNIT_MILLIMETER));

  NMR::PLib3MFModelBuildItemIterator *items = nullptr;
  EXPECT_EQ(NMR::lib3mf_model_getbuilditems(model, &items), 0);
  held.hold(items);
  BOOL more = false;
  NMR::lib3mf_builditemiterator_movenext(items, &more);
  EXPECT_TRUE(more) << "no build item";
  if (!more) return read;
  NMR::PLib3MFModelBuildItem *item = nullptr;
  NMR::lib3mf_builditemiterator_getcurrent(items, &item);
  held.hold(item);
  NMR::PLib3MFModelObjectResource *object = nullptr;
  NMR::lib3mf_builditem_getobjectresource(item, &object);
  held.hold(object);
  NMR::lib3mf_builditemiterator_movenext(items, &more);
  EXPECT_FALSE(more) << "more than one build item";

  DWORD vertices = 0, triangles = 0;
  NMR::lib3mf_meshobject_getvertexcount(object, &vertices);
  NMR::lib3mf_meshobject_gettrianglecount(object, &triangles);
  std::vector<NMR::MODELMESHVERTEX> points(vertices);
  std::vector<NMR::MODELMESHTRIANGLE> indexes(triangles);
  if (vertices > 0) NMR::lib3mf_meshobject_getvertices(object, points.data(), vertices, nullptr);
  if (triangles > 0) {
    NMR::lib3mf_meshobject_gettriangleindices(object, indexes.data(), triangles, nullptr);
  }
  for (const NMR::MODELMESHVERTEX &p : points) {
    read.vertices.push_back({p.m_fPosition[0], p.m_fPosition[1], p.m_fPosition[2]});
  }
  for (const NMR::MODELMESHTRIANGLE &t : indexes) {
    read.triangles.push_back({{static_cast<int>(t.m_nIndices[0]),
                               static_cast<int>(t.m_nIndices[1]),
                               static_cast<int>(t.m_nIndices[2])}});
  }
  return read;
}

// lib3mf reads no coordinate beyond 1e9 in magnitude, so the meshes stay within
TEST(ThreemfWriter, LibraryReadsBackEveryVertexBitForBit) {
  for (const MeshCase &c : mesh_cases(kLib3mfLimit)) {
    SCOPED_TRACE(c.what);
    IndexedMesh mesh(c.facets);
    ScratchDir dir;
    const std::string path = dir.path_of("out.3mf");
    stl_write_3mf(&mesh.stl, path.c_str());
    expect_same_mesh(read_3mf(path), mesh.stl);
  }
}

#else

TEST(ThreemfWriter, LibraryReadsBackEveryVertexBitForBit) {
  GTEST_SKIP() << "a build without 3MF support: no lib3mf to read the files back";
}

#endif

// the parts carry a fixed date, so a mesh gives the same bytes at any time
TEST(ThreemfWriter, SameMeshSameBytes) {
  if (!tavrel::writes_3mf()) GTEST_SKIP() << "a build without 3MF support";
  IndexedMesh mesh(awkward_tetrahedron(kLib3mfLimit));
  ScratchDir dir;
  const std::string first = dir.path_of("first.3mf"), second = dir.path_of("second.3mf");
  stl_write_3mf(&mesh.stl, first.c_str());
  setenv("TZ", "Pacific/Kiritimati", 1);
  stl_write_3mf(&mesh.stl, second.c_str());
  unsetenv("TZ");
  EXPECT_EQ(read_file(first), read_file(second));
  EXPECT_EQ(read_file(first).substr(0, 4), std::string("PK\3\4", 4));
}

// a build without 3MF support writes nothing and says why, on a record that returns its errors
TEST(ThreemfWriter, BuildWithoutSupportRecordsWhy) {
  if (tavrel::writes_3mf()) GTEST_SKIP() << "this build writes 3MF";
  IndexedMesh mesh(tetrahedron());
  mesh.stl.error_mode = stl_return_errors;
  ScratchDir dir;
  const std::string path = dir.path_of("out.3mf");
  stl_write_3mf(&mesh.stl, path.c_str());
  EXPECT_STREQ(stl_error_message(&mesh.stl),
               "stl_write_3mf: this build of Tavrel has no 3MF support");
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
