// Reading PLY: the header's elements and properties, then the body, ascii or binary of either
// byte order, keeping x, y and z of the vertices and the corner lists of the faces.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "format_readers.h"
#include "mesh_input.h"
#include "text_input.h"

namespace tavrel {
namespace {

// Turns a PLY file into facets in three steps: the header becomes a list of elements and
// properties in file order, the vertex and face elements are found and checked, and the body is
// read element by element into an indexed mesh that is appended to the record at the end. The body
// readers are templates over a source of values, one for ascii words and one for binary bytes, so
// both formats share the same loops and checks. A source only moves forward, so elements of no
// interest must still be skipped in header order.
enum class ply_type : uint8_t { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

struct type_name {
  std::string_view name;
  ply_type type;
};

// A type has two spellings here, so "uchar" and "uint8" are read alike. parse_type compares
// exactly, case included.
constexpr type_name kTypeNames[] = {
    {"char", ply_type::int8},       {"int8", ply_type::int8},       {"uchar", ply_type::uint8},
    {"uint8", ply_type::uint8},     {"short", ply_type::int16},     {"int16", ply_type::int16},
    {"ushort", ply_type::uint16},   {"uint16", ply_type::uint16},   {"int", ply_type::int32},
    {"int32", ply_type::int32},     {"uint", ply_type::uint32},     {"uint32", ply_type::uint32},
    {"float", ply_type::float32},   {"float32", ply_type::float32}, {"double", ply_type::float64},
    {"float64", ply_type::float64},
};

// Bytes of one value in a binary body. The default covers int32, uint32 and float32; a new type of
// another width needs its own case.
size_t size_of(ply_type type) {
  switch (type) {
    case ply_type::int8:
    case ply_type::uint8: return 1;
    case ply_type::int16:
    case ply_type::uint16: return 2;
    case ply_type::float64: return 8;
    default: return 4;
  }
}

// Rests on the order of the enumerators: the integer types stand before float32 and float64, and a
// type added to ply_type has to keep to that.
bool is_integer(ply_type type) { return type < ply_type::float32; }

// For "list uchar int vertex_indices" count_type is uint8 and type is int32, and a record holds
// one count followed by that many items. A scalar leaves count_type unused.
struct ply_property {
  std::string name;
  ply_type type = ply_type::float32;  // of the value, or of a list's items
  bool list = false;
  ply_type count_type = ply_type::uint8;  // of a list's count
};

// The properties keep the order of their header lines, which is the order of the values in a
// record. The line number is kept because the roles are checked after the whole header has been
// read.
struct ply_element {
  std::string name;
  uint64_t count = 0;
  long line = 0;  // of its element line
  std::vector<ply_property> properties;
};

// the format line, which detection found as the second line, always sets it
enum class ply_format { ascii, little_endian, big_endian };

struct ply_header {
  ply_format format = ply_format::ascii;
  std::vector<ply_element> elements;
  uint64_t body_offset = 0;  // the first byte after the end_header line
};

// ---------------------------------------------------------------- header

std::string_view header_word(text_input &in, const char *line) {
  std::string_view word;
  // in.word stays within the current line, so false means that the line has no further word.
  if (!in.word(word)) in.fail(std::string(line) + " line cut short");
  return word;
}

ply_type parse_type(text_input &in, std::string_view word) {
  for (const type_name &known : kTypeNames) {
    if (known.name == word) return known.type;
  }
  in.fail("unknown property type " + quoted(word));
}

// Takes just the word after "format": of "format ascii 1.0" the version is left unread.
void read_format(text_input &in, ply_header &header) {
  std::string_view word = header_word(in, "format");
  if (word == "ascii") {
    header.format = ply_format::ascii;
  } else if (word == "binary_little_endian") {
    header.format = ply_format::little_endian;
  } else if (word == "binary_big_endian") {
    header.format = ply_format::big_endian;
  } else {
    in.fail("unknown PLY format " + quoted(word));
  }
}

void read_element(text_input &in, ply_header &header) {
  ply_element element;
  element.name = header_word(in, "element");
  // The full 64 bits are allowed here; the tighter limit on vertices is checked once the roles are
  // known.
  element.count = in.to_count(header_word(in, "element"), UINT64_MAX, "element count");
  element.line = in.line();
  header.elements.push_back(std::move(element));
}

void read_property(text_input &in, ply_header &header) {
  // Must come first: a property belongs to the last element declared, and back() of an empty
  // vector is undefined.
  if (header.elements.empty()) in.fail("property before any element");
  ply_property property;
  std::string_view word = header_word(in, "property");
  // A list line has two types before the name, a scalar line one. For a list, word moves on to the
  // item type, so the code after the branch serves both kinds.
  if (word == "list") {
    property.list = true;
    property.count_type = parse_type(in, header_word(in, "property"));
    word = header_word(in, "property");
  }
  property.type = parse_type(in, word);
  property.name = header_word(in, "property");
  header.elements.back().properties.push_back(std::move(property));
}

ply_header read_header(text_input &in) {
  ply_header header;
  in.next_line();  // "ply"
  for (;;) {
    if (!in.next_line()) in.fail("file ends in the PLY header");
    std::string_view keyword;
    // A blank line is passed over like a comment, as in.word finds nothing on it.
    if (!in.word(keyword) || keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "end_header") break;
    if (keyword == "format") {
      read_format(in, header);
    } else if (keyword == "element") {
      read_element(in, header);
    } else if (keyword == "property") {
      read_property(in, header);
    } else {
      in.fail("unknown PLY header line " + quoted(keyword));
    }
  }
  // Taken while end_header is still the current line. The binary source seeks to this offset, so
  // it does not matter how far the text reader has read ahead.
  header.body_offset = in.offset_after_line();
  return header;
}

// ---------------------------------------------------------------- roles of the elements

// the vertex element and its x, y and z, the face element and its corner list
struct mesh_roles {
  size_t vertex = SIZE_MAX;
  size_t face = SIZE_MAX;
  size_t coordinate[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  size_t corners = SIZE_MAX;
};

// Gives the first match, so where a name is repeated the later property is one to skip.
size_t property_named(const ply_element &element, std::string_view name) {
  for (size_t k = 0; k < element.properties.size(); k++) {
    if (element.properties[k].name == name) return k;
  }
  return SIZE_MAX;
}

void check_vertex_element(const char *file, const ply_element &element, mesh_roles &roles) {
  const std::string place = "line " + std::to_string(element.line);
  // Corners are stored as uint32_t, so vertices beyond this limit could not all be named by an
  // index.
  if (element.count > UINT32_MAX) fail_input(file, place, "more than 4294967295 vertices");
  for (int axis = 0; axis < 3; axis++) {
    const char name[2] = {static_cast<char>('x' + axis), '\0'};
    size_t k = property_named(element, name);
    if (k == SIZE_MAX)
      fail_input(file, place, std::string("element vertex has no property ") + name);
    if (element.properties[k].list) {
      fail_input(file, place, std::string("property ") + name + " of element vertex is a list");
    }
    roles.coordinate[axis] = k;
  }
}

void check_face_element(const char *file, const ply_element &element, mesh_roles &roles) {
  const std::string place = "line " + std::to_string(element.line);
  size_t k = property_named(element, "vertex_indices");
  // vertex_indices wins where an element has both names.
  if (k == SIZE_MAX) k = property_named(element, "vertex_index");
  if (k == SIZE_MAX || !element.properties[k].list) {
    fail_input(file, place, "element face has no vertex_indices list");
  }
  const ply_property &list = element.properties[k];
  // The count and the indexes are both read as whole numbers, so a float type is refused for
  // either.
  if (!is_integer(list.type) || !is_integer(list.count_type)) {
    fail_input(file, place, "list " + list.name + " of element face is not of integers");
  }
  roles.corners = k;
}

// Neither element is required: an absent one leaves SIZE_MAX in its role, which no element number
// equals, so read_body does not take its branch.
mesh_roles find_roles(const char *file, const ply_header &header) {
  mesh_roles roles;
  for (size_t e = 0; e < header.elements.size(); e++) {
    const ply_element &element = header.elements[e];
    // Points at the member to fill, so that one test for a repeated element serves both names.
    size_t *role = element.name == "vertex" ? &roles.vertex
                   : element.name == "face" ? &roles.face
                                            : nullptr;
    if (role == nullptr) continue;
    if (*role != SIZE_MAX) {
      fail_input(file, "line " + std::to_string(element.line), "second element " + element.name);
    }
    *role = e;
    if (role == &roles.vertex) check_vertex_element(file, element, roles);
    if (role == &roles.face) check_face_element(file, element, roles);
  }
  return roles;
}

// ---------------------------------------------------------------- sources of values

// the shortest record of an element in a body of the format: in ascii a word and a separator
// for each property, in binary each value's bytes (a list's count only)
uint64_t shortest_record(const ply_element &element, bool ascii) {
  uint64_t bytes = 0;
  for (const ply_property &p : element.properties) {
    // Three float properties need at least 6 bytes in ascii and 12 in binary. A list may be empty,
    // so only its count is sure to be there: 2 bytes in ascii, 1 in binary for a uchar count.
    bytes += ascii ? 2 : size_of(p.list ? p.count_type : p.type);
  }
  return bytes;
}

// the message of a body that ends in the instance-th record of element
std::string file_ends_in(const ply_element &element, uint64_t instance) {
  return "file ends in element " + element.name + " " + std::to_string(instance) + " of " +
         std::to_string(element.count);
}

// The values of an ascii body: words, on as many lines as they take.
class ascii_source {
 public:
  explicit ascii_source(text_input &in) : in_(in) {}

  static constexpr const char *kPlace = "line ";
  static constexpr bool kAscii = true;
  // Called before the values of each record, for the message of a body that ends early. The
  // element is held by pointer and must outlive the reading.
  void begin(const ply_element &element, uint64_t instance) {
    element_ = &element;
    instance_ = instance;
  }
  uint64_t bytes_left() const { return in_.bytes_left(); }
  uint64_t place() const { return static_cast<uint64_t>(in_.line()); }
  [[noreturn]] void fail(const std::string &what) const { in_.fail(what); }
  [[noreturn]] void fail_here(const std::string &what) const { in_.fail(what); }

  // The declared type is ignored in this method and the next two: the word itself decides, so a
  // coordinate declared int may be written 1.5 in an ascii body.
  float coordinate(ply_type) { return in_.to_float(word(), "coordinate"); }
  int64_t integer(ply_type) { return in_.to_integer(word(), "integer"); }
  uint64_t list_count(ply_type) { return in_.to_count(word(), UINT32_MAX, "list count"); }
  void skip(const ply_property &property) {
    // A list written "3 7 8 9" takes its count and then three words, a scalar one word. The
    // skipped items are not parsed.
    uint64_t values = property.list ? list_count(property.count_type) : 1;
    for (uint64_t v = 0; v < values; v++) word();
  }

 private:
  std::string_view word() {
    std::string_view w;
    // next_word goes on past line ends, unlike word in the header, so a record may spread over
    // several lines.
    if (!in_.next_word(w)) in_.fail(file_ends_in(*element_, instance_));
    return w;
  }

  text_input &in_;
  const ply_element *element_ = nullptr;
  uint64_t instance_ = 0;
};

// Copies through a local array because bytes may not be aligned for T. The order is reversed when
// the file's differs from the machine's: big-endian 00 00 01 00 on a little-endian machine becomes
// 00 01 00 00, which is 256.
template <typename T>
T load(const unsigned char *bytes, bool big_endian) {
  unsigned char ordered[sizeof(T)];
  std::memcpy(ordered, bytes, sizeof(T));
  if (big_endian != (std::endian::native == std::endian::big)) {
    std::reverse(ordered, ordered + sizeof(T));
  }
  T value;
  std::memcpy(&value, ordered, sizeof(T));
  return value;
}

// int64_t holds the range of each integer type, so signed and unsigned values can go through the
// same checks: the byte FF is -1 as int8 and 255 as uint8.
int64_t integer_value(const unsigned char *bytes, ply_type type, bool big_endian) {
  switch (type) {
    case ply_type::int8: return load<int8_t>(bytes, big_endian);
    case ply_type::uint8: return load<uint8_t>(bytes, big_endian);
    case ply_type::int16: return load<int16_t>(bytes, big_endian);
    case ply_type::uint16: return load<uint16_t>(bytes, big_endian);
    case ply_type::int32: return load<int32_t>(bytes, big_endian);
    default: return load<uint32_t>(bytes, big_endian);
  }
}

// a float as it stands, a double rounded to the nearest float, a whole number converted
float coordinate_value(const unsigned char *bytes, ply_type type, bool big_endian) {
  if (type == ply_type::float32) return load<float>(bytes, big_endian);
  if (type == ply_type::float64) return static_cast<float>(load<double>(bytes, big_endian));
  // A float has 24 significant bits, so a large whole number may be rounded: 16777217 becomes
  // 16777216.
  return static_cast<float>(integer_value(bytes, type, big_endian));
}

// The values of a binary body, read from the file a large block at a time.
class binary_source {
 public:
  binary_source(std::FILE *fp, const char *file, uint64_t offset, bool big_endian)
      : fp_(fp), file_(file), big_endian_(big_endian), buffer_(kBlock), offset_(offset) {
    // The file has to be seekable, both for its size and for the jumps of skip_bytes. The second
    // seek leaves it at the first byte of the body, where offset_ starts.
    long size = -1;
    if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
    if (size < 0 || std::fseek(fp, static_cast<long>(offset), SEEK_SET) != 0) {
      fail_open("stl_initialize", file, "reading");
    }
    file_size_ = static_cast<uint64_t>(size);
  }

  static constexpr const char *kPlace = "byte ";
  static constexpr bool kAscii = false;
  void begin(const ply_element &element, uint64_t instance) {
    element_ = &element;
    instance_ = instance;
  }
  uint64_t bytes_left() const { return file_size_ - position(); }
  uint64_t place() const { return value_offset_; }
  // at the last value taken
  [[noreturn]] void fail(const std::string &what) const {
    fail_input(file_, kPlace + std::to_string(value_offset_), what);
  }
  // at the next byte to be read
  [[noreturn]] void fail_here(const std::string &what) const {
    fail_input(file_, kPlace + std::to_string(position()), what);
  }

  float coordinate(ply_type type) {
    return coordinate_value(take(size_of(type)), type, big_endian_);
  }
  int64_t integer(ply_type type) { return integer_value(take(size_of(type)), type, big_endian_); }
  uint64_t list_count(ply_type type) {
    int64_t count = integer(type);
    // The cast would turn a negative count into a huge one: -1 would become 18446744073709551615.
    if (count < 0) fail("negative list count " + std::to_string(count));
    return static_cast<uint64_t>(count);
  }
  void skip(const ply_property &property) {
    uint64_t values = property.list ? list_count(property.count_type) : 1;
    // The product cannot overflow: a count is below 2^32 and a value has at most 8 bytes.
    skip_bytes(values * size_of(property.type));
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  uint64_t position() const { return offset_ + at_; }

  // The pointer holds until the next refill, so a value must be decoded before another is taken.
  // One refill is enough, as a value has at most 8 bytes and the buffer holds 1048576.
  const unsigned char *take(size_t bytes) {
    // Noted before at_ moves, so that fail names the first byte of the value and not the one after
    // it.
    value_offset_ = position();
    if (got_ - at_ < bytes) refill();
    if (got_ - at_ < bytes) fail(file_ends_in(*element_, instance_));
    const unsigned char *value = buffer_.data() + at_;
    at_ += bytes;
    return value;
  }

  // the bytes not yet taken moved to the front, and as many more read as fit
  void refill() {
    const size_t keep = got_ - at_;
    std::memmove(buffer_.data(), buffer_.data() + at_, keep);
    // offset_ gains exactly what at_ gives up, so position() is the same before and after a
    // refill.
    offset_ += at_;
    at_ = 0;
    got_ = keep + std::fread(buffer_.data() + keep, 1, buffer_.size() - keep, fp_);
    if (std::ferror(fp_)) fail_open("stl_initialize", file_, "reading");
  }

  void skip_bytes(uint64_t bytes) {
    value_offset_ = position();
    // Checked before the seek, since fseek can go past the end of a file without failing.
    if (bytes > bytes_left()) fail(file_ends_in(*element_, instance_));
    if (bytes <= got_ - at_) {
      at_ += bytes;
      return;
    }
    const uint64_t beyond = bytes - (got_ - at_);
    // With offset_ 100, at_ 10, got_ 50 and 60 bytes to skip, 40 are in the buffer, beyond is 20
    // and offset_ becomes 170, which is position 110 plus 60. The buffer is then marked empty, so
    // the next take reads from there.
    offset_ += got_ + beyond;
    at_ = got_ = 0;
    if (std::fseek(fp_, static_cast<long>(offset_), SEEK_SET) != 0) {
      fail_open("stl_initialize", file_, "reading");
    }
  }

  std::FILE *fp_;
  const char *file_;
  bool big_endian_;
  std::vector<unsigned char> buffer_;
  uint64_t offset_;  // file offset of buffer_[0]
  size_t at_ = 0;
  size_t got_ = 0;
  uint64_t file_size_ = 0;
  uint64_t value_offset_ = 0;
  const ply_element *element_ = nullptr;
  uint64_t instance_ = 0;
};

// ---------------------------------------------------------------- the body

template <typename Source>
void check_fits(Source &source, const ply_element &element) {
  const bool ascii = Source::kAscii;
  // Runs before the element is read, so a count the file cannot hold fails before memory is
  // reserved for it. The test divides because count times shortest could overflow. Two ascii
  // records of three one-digit numbers take 11 bytes, and (11 + 1) / 6 allows 2.
  const uint64_t shortest = shortest_record(element, ascii);
  const uint64_t left = source.bytes_left();
  // the last word of an ascii body needs no separator after it
  if (shortest > 0 && element.count > (left + (ascii ? 1 : 0)) / shortest) {
    source.fail_here("element " + element.name + " of " + std::to_string(element.count) +
                     " records does not fit the " + std::to_string(left) + " bytes left");
  }
}

template <typename Source>
void read_vertices(Source &source, const ply_element &element, const mesh_roles &roles,
                   std::vector<stl_vertex> &vertices) {
  // The inverse of roles.coordinate: the axis each property fills, or -1 for one to skip.
  // Properties x, y, z, red give 0, 1, 2, -1. Values can then be taken in file order, whatever the
  // order of the axes.
  std::vector<int> axis_of(element.properties.size(), -1);
  for (int axis = 0; axis < 3; axis++) axis_of[roles.coordinate[axis]] = axis;
  vertices.reserve(element.count);
  for (uint64_t i = 0; i < element.count; i++) {
    source.begin(element, i);
    float xyz[3] = {0, 0, 0};
    for (size_t k = 0; k < element.properties.size(); k++) {
      const ply_property &property = element.properties[k];
      if (axis_of[k] < 0) {
        source.skip(property);
      } else {
        xyz[axis_of[k]] = source.coordinate(property.type);
      }
    }
    vertices.push_back({xyz[0], xyz[1], xyz[2]});
  }
}

// one face's corners; an index past the vertices is an error now where they are known, and
// noted for the check at the end where they come later
template <typename Source>
void read_corners(Source &source, const ply_property &list, size_t vertex_count, bool known,
                  std::vector<uint32_t> &polygon, largest_index &forward) {
  const uint64_t count = source.list_count(list.count_type);
  polygon.clear();
  for (uint64_t c = 0; c < count; c++) {
    int64_t index = source.integer(list.type);
    // Tested on the 64-bit value, because the cast to uint32_t could wrap a bad index into range.
    if (index < 0 || index > static_cast<int64_t>(UINT32_MAX) ||
        (known && static_cast<uint64_t>(index) >= vertex_count)) {
      source.fail("vertex index " + std::to_string(index) + " out of range");
    }
    if (!known) forward.note(static_cast<uint64_t>(index), index, source.place());
    polygon.push_back(static_cast<uint32_t>(index));
  }
}

template <typename Source>
void read_faces(Source &source, const ply_element &element, const mesh_roles &roles, bool known,
                indexed_mesh &mesh, largest_index &forward) {
  std::vector<uint32_t> polygon;
  const ply_property &list = element.properties[roles.corners];
  // The least a triangle can take: "3 0 1 2" and its line end are 8 bytes in ascii, a uchar count
  // and three int indexes 13 in binary.
  const uint64_t triangle_bytes =
      Source::kAscii ? 8 : size_of(list.count_type) + 3 * size_of(list.type);
  reserve_triangles(mesh, element.count, source.bytes_left(), triangle_bytes);
  for (uint64_t i = 0; i < element.count; i++) {
    source.begin(element, i);
    for (size_t k = 0; k < element.properties.size(); k++) {
      const ply_property &property = element.properties[k];
      if (k != roles.corners) {
        source.skip(property);
        continue;
      }
      read_corners(source, property, mesh.vertices.size(), known, polygon, forward);
      add_polygon(mesh, polygon.data(), polygon.size());
    }
  }
}

template <typename Source>
void skip_element(Source &source, const ply_element &element) {
  // Such records take no bytes and check_fits does not bound their number, so a huge count would
  // loop with nothing to read.
  if (element.properties.empty()) return;
  for (uint64_t i = 0; i < element.count; i++) {
    source.begin(element, i);
    for (const ply_property &property : element.properties) source.skip(property);
  }
}

template <typename Source>
void read_body(Source &source, const char *file, const ply_header &header, const mesh_roles &roles,
               indexed_mesh &mesh) {
  largest_index forward;
  for (size_t e = 0; e < header.elements.size(); e++) {
    const ply_element &element = header.elements[e];
    check_fits(source, element);
    if (e == roles.vertex) {
      read_vertices(source, element, roles, mesh.vertices);
    } else if (e == roles.face) {
      // Without a vertex element the count is known to be 0, so any index is refused at once. With
      // faces as element 0 and vertices as element 1 this is false, and the indexes wait for the
      // check after the loop.
      const bool known = roles.vertex == SIZE_MAX || roles.vertex < e;
      read_faces(source, element, roles, known, mesh, forward);
    } else {
      skip_element(source, element);
    }
  }
  if (forward.beyond(mesh.vertices.size())) {
    fail_input(file, Source::kPlace + std::to_string(forward.place),
               "vertex index " + std::to_string(forward.written) + " out of range");
  }
}

}  // namespace

// The header must be read first, as it decides which source reads the body and where that starts.
// No facet is appended until the whole body has been read and its indexes checked.
void read_ply_facets(stl_file *stl, const char *file, int &first) {
  text_input in(stl->fp, file);
  const ply_header header = read_header(in);
  const mesh_roles roles = find_roles(file, header);
  indexed_mesh mesh;
  if (header.format == ply_format::ascii) {
    ascii_source source(in);
    read_body(source, file, header, roles, mesh);
  } else {
    binary_source source(stl->fp, file, header.body_offset,
                         header.format == ply_format::big_endian);
    read_body(source, file, header, roles, mesh);
  }
  append_facets(stl, file, mesh.vertices.data(), mesh.corners.data(), mesh.corners.size() / 3,
                first);
}

}  // namespace tavrel
