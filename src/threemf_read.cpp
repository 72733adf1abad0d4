// Reading 3MF packages with lib3mf: the meshes of the build's items, each placed by its item's
// transform and the transforms of the components that lead to it.
#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fail.h"
#include "format_readers.h"
#include "mesh_input.h"

namespace tavrel {
namespace {

constexpr int kMaxComponentDepth = 32;  // components within components, at most

// a lib3mf instance, released with its owner
struct handle {
  // Filled through its address by the lib3mf calls; while it is null there is nothing to release.
  NMR::PLib3MFBase *instance = nullptr;
  handle() = default;
  // Two copies would release the same instance twice.
  handle(const handle &) = delete;
  handle &operator=(const handle &) = delete;
  ~handle() {
    if (instance != nullptr) NMR::lib3mf_release(instance);
  }
};

// the end of a failed lib3mf call on instance, with lib3mf's message
[[noreturn]] void fail_call(const char *file, const std::string &place,
                            NMR::PLib3MFBase *instance) {
  DWORD code = 0;
  LPCSTR message = nullptr;
  // The message is kept by the instance that failed, so without an instance only the general text
  // below is left.
  if (instance != nullptr) NMR::lib3mf_getlasterror(instance, &code, &message);
  std::string what = message != nullptr && *message != '\0' ? message : "unreadable 3MF package";
  fail_input(file, place, what);
}

// instance must be the one the call was made on, since its last error becomes the message; null
// where the call had none.
void check(LIB3MFRESULT result, const char *file, const std::string &place,
           NMR::PLib3MFBase *instance) {
  if (result != LIB3MF_OK) fail_call(file, place, instance);
}

// an affine map: coordinate j is m[j][0] x + m[j][1] y + m[j][2] z + m[j][3]
struct affine {
  // The identity by default: the fourth number of each row, the shift, is left out and so is zero.
  double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

// Row j of the fields gives coordinate j, and column 3 is the shift. Every float is exact in
// double, so nothing is rounded here.
affine from_transform(const NMR::MODELTRANSFORM &t) {
  affine a;
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 4; i++) a.m[j][i] = static_cast<double>(t.m_fFields[j][i]);
  }
  return a;
}

// outer after inner
affine compose(const affine &outer, const affine &inner) {
  affine c;
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 4; i++) {
      // Only the shift column takes in the outer shift. With an outer scale of 2 and shift of 10
      // and an inner shift of 5, the sum is 10 + 2 * 5 = 20, as 2(x + 5) + 10 = 2x + 20.
      double sum = i == 3 ? outer.m[j][3] : 0.0;
      for (int k = 0; k < 3; k++) sum += outer.m[j][k] * inner.m[k][i];
      c.m[j][i] = sum;
    }
  }
  return c;
}

// Compares exactly, so a map that is off by a last bit is still applied.
bool is_identity(const affine &a) {
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 4; i++) {
      if (a.m[j][i] != (i == j ? 1.0 : 0.0)) return false;
    }
  }
  return true;
}

// the corner placed in double, then rounded to the nearest float
stl_vertex place_vertex(const affine &a, const float p[3]) {
  float out[3];
  for (int j = 0; j < 3; j++) {
    // Widened first, so the products and sums below are made in double and rounded once, at the
    // cast.
    const double x = p[0], y = p[1], z = p[2];
    out[j] = static_cast<float>(a.m[j][0] * x + a.m[j][1] * y + a.m[j][2] * z + a.m[j][3]);
  }
  return {out[0], out[1], out[2]};
}

// What every step of the walk needs, borrowed from read_threemf_facets. first refers to the
// caller's own variable, so all the meshes of the package share it.
struct package {
  stl_file *stl;
  const char *file;
  int &first;
};

// The name of an object in messages. The call's result is not checked, as this only labels an
// error; the id stays 0 if nothing is filled in.
std::string object_place(NMR::PLib3MFBase *object) {
  DWORD id = 0;
  NMR::lib3mf_resource_getresourceid(object, &id);
  return "object " + std::to_string(id);
}

// Appends one placed copy of a mesh object. The counts come first because they size the arrays
// that lib3mf then fills. A mesh reached by several items or components comes through here once
// for each, with its own placement.
void add_mesh(package &in, NMR::PLib3MFBase *object, const affine &placement) {
  const std::string place = object_place(object);
  DWORD vertex_count = 0, triangle_count = 0;
  check(NMR::lib3mf_meshobject_getvertexcount(object, &vertex_count), in.file, place, object);
  check(NMR::lib3mf_meshobject_gettrianglecount(object, &triangle_count), in.file, place, object);
  std::vector<NMR::MODELMESHVERTEX> points(vertex_count);
  std::vector<NMR::MODELMESHTRIANGLE> triangles(triangle_count);
  check(NMR::lib3mf_meshobject_getvertices(object, points.data(), vertex_count, nullptr), in.file,
        place, object);
  check(
      NMR::lib3mf_meshobject_gettriangleindices(object, triangles.data(), triangle_count, nullptr),
      in.file, place, object);
  // Under the identity the coordinates are copied bit for bit; the sums of place_vertex would turn
  // -0 into +0.
  const bool identity = is_identity(placement);
  std::vector<stl_vertex> vertices(vertex_count);
  for (size_t v = 0; v < vertices.size(); v++) {
    const float *p = points[v].m_fPosition;
    vertices[v] = identity ? stl_vertex{p[0], p[1], p[2]} : place_vertex(placement, p);
  }
  // Widened before multiplying: in 32 bits, 1431655766 triangles times 3 would wrap round to 2.
  std::vector<uint32_t> corners(3 * static_cast<size_t>(triangle_count));
  for (size_t t = 0; t < triangles.size(); t++) {
    for (int c = 0; c < 3; c++) {
      const DWORD index = triangles[t].m_nIndices[c];
      // lib3mf refuses such a package as it reads it; checked here all the same, so that no
      // version of it can make the facets index past the vertices
      if (index >= vertex_count) {
        fail_input(in.file, place, "vertex index " + std::to_string(index) + " out of range");
      }
      // Corner c of triangle t goes to 3t + c: corner 1 of triangle 2 is entry 7.
      corners[3 * t + static_cast<size_t>(c)] = index;
    }
  }
  // The indices count from 0 within this object, so they go together with this object's vertices
  // alone.
  append_facets(in.stl, in.file, vertices.data(), corners.data(), triangles.size(), in.first);
}

// Declared ahead because add_components and add_object call each other.
void add_object(package &in, NMR::PLib3MFBase *object, const affine &placement, int depth);

void add_components(package &in, NMR::PLib3MFBase *object, const affine &placement, int depth) {
  const std::string place = object_place(object);
  // The item's own object has depth 0, so components are followed from depths 0 to 31 and a mesh
  // may still lie at depth 32. The limit also bounds the recursion should objects lead back to
  // themselves.
  if (depth == kMaxComponentDepth) {
    fail_input(in.file, place,
               "components nested deeper than " + std::to_string(kMaxComponentDepth));
  }
  DWORD count = 0;
  check(NMR::lib3mf_componentsobject_getcomponentcount(object, &count), in.file, place, object);
  for (DWORD k = 0; k < count; k++) {
    // Declared inside the loop, so both are released before the next component is fetched, and
    // child before component.
    handle component, child;
    check(NMR::lib3mf_componentsobject_getcomponent(object, k, &component.instance), in.file, place,
          object);
    check(NMR::lib3mf_component_getobjectresource(component.instance, &child.instance), in.file,
          place, component.instance);
    BOOL has_transform = false;
    NMR::MODELTRANSFORM transform;
    check(NMR::lib3mf_component_hastransform(component.instance, &has_transform), in.file, place,
          component.instance);
    // Stays the identity for a component without a transform.
    affine inner;
    if (has_transform) {
      check(NMR::lib3mf_component_gettransform(component.instance, &transform), in.file, place,
            component.instance);
      inner = from_transform(transform);
    }
    // The component's own transform acts first, then the placement of everything above it.
    add_object(in, child.instance, compose(placement, inner), depth + 1);
  }
}

// Sends an object to the reader of its kind. One that is neither a mesh nor made of components
// adds no facets.
void add_object(package &in, NMR::PLib3MFBase *object, const affine &placement, int depth) {
  BOOL is_mesh = false, is_components = false;
  check(NMR::lib3mf_object_ismeshobject(object, &is_mesh), in.file, object_place(object), object);
  check(NMR::lib3mf_object_iscomponentsobject(object, &is_components), in.file,
        object_place(object), object);
  if (is_mesh) add_mesh(in, object, placement);
  if (is_components) add_components(in, object, placement, depth);
}

void add_item(package &in, NMR::PLib3MFBase *item) {
  handle object;
  check(NMR::lib3mf_builditem_getobjectresource(item, &object.instance), in.file, "build item",
        item);
  BOOL has_transform = false;
  check(NMR::lib3mf_builditem_hasobjecttransform(item, &has_transform), in.file, "build item",
        item);
  // An item without a transform leaves its object where the mesh's coordinates put it.
  affine placement;
  if (has_transform) {
    NMR::MODELTRANSFORM transform;
    check(NMR::lib3mf_builditem_getobjecttransform(item, &transform), in.file, "build item", item);
    placement = from_transform(transform);
  }
  add_object(in, object.instance, placement, 0);
}

std::vector<BYTE> whole_file(std::FILE *fp, const char *file) {
  std::vector<BYTE> bytes;
  BYTE block[1 << 16];
  // The read starts at the beginning, wherever earlier reads of fp left the position.
  std::rewind(fp);
  for (size_t got; (got = std::fread(block, 1, sizeof block, fp)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  // fread returns 0 both at the end of the file and on an error; only this tells them apart.
  if (std::ferror(fp)) fail_open("stl_initialize", file, "reading");
  return bytes;
}

}  // namespace

void read_threemf_facets(stl_file *stl, const char *file, int &first) {
  std::vector<BYTE> bytes = whole_file(stl->fp, file);
  // Released in reverse order when the function returns: items, reader, then the model they came
  // from.
  handle model, reader, items;
  // No instance exists if this call fails, so there is none to ask for a message.
  check(NMR::lib3mf_createmodel(&model.instance), file, "3MF package", nullptr);
  check(NMR::lib3mf_model_queryreader(model.instance, "3mf", &reader.instance), file, "3MF package",
        model.instance);
  // Parses the whole package from memory; the steps after it only query the model this has filled.
  check(NMR::lib3mf_reader_readfrombuffer(reader.instance, bytes.data(), bytes.size()), file,
        "3MF package", reader.instance);
  check(NMR::lib3mf_model_getbuilditems(model.instance, &items.instance), file, "3MF package",
        model.instance);
  package in{stl, file, first};
  for (;;) {
    BOOL more = false;
    // The iterator starts before the first item, so it has to move before getcurrent; a build
    // without items ends the loop at once.
    check(NMR::lib3mf_builditemiterator_movenext(items.instance, &more), file, "build item",
          items.instance);
    if (!more) break;
    // A fresh handle for each pass, so each item is released before the next is fetched.
    handle item;
    check(NMR::lib3mf_builditemiterator_getcurrent(items.instance, &item.instance), file,
          "build item", items.instance);
    add_item(in, item.instance);
  }
}

}  // namespace tavrel
