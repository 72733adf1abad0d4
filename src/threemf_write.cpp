// The 3MF writer: the model part's XML made as libzip reads it, packed with the package's two
// other parts into a zip archive in memory, then written through an output sink.
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "error_mode.h"
#include "format.h"
#include "output_formats.h"
#include "sink.h"
#include "stl.h"

using namespace tavrel;

namespace {

const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>\n";

const char kRelationships[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

const char kModelStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">Tavrel " TAVREL_VERSION "</metadata>\n"
    " <resources>\n"
    "  <object id=\"1\" type=\"model\">\n"
    "   <mesh>\n"
    "    <vertices>\n";

const char kModelMiddle[] =
    "    </vertices>\n"
    "    <triangles>\n";

const char kModelEnd[] =
    "    </triangles>\n"
    "   </mesh>\n"
    "  </object>\n"
    " </resources>\n"
    " <build>\n"
    "  <item objectid=\"1\"/>\n"
    " </build>\n"
    "</model>\n";

// zlib's fastest level: a seventh of the time of its default, for a third more bytes (1M facets:
// 0.5 s and 15 MB against 5 s and 11 MB)
constexpr zip_uint32_t kDeflateLevel = 1;
constexpr size_t kChunk = size_t{1} << 18;          // model text made at a time
constexpr size_t kLineRoom = 3 * kNumberRoom + 64;  // one vertex or triangle line

// what the model part's text comes to next
enum class model_part { start, vertices, middle, triangles, end, done };

// The model part's text, made a chunk at a time as libzip reads it: the start, one line per
// shared vertex, the middle, one line per facet, the end.
struct model_text {
  const stl_file *stl;
  model_part next = model_part::start;
  int item = 0;  // the next vertex or triangle line to make
  std::vector<char> chunk = std::vector<char>(kChunk + kLineRoom);
  size_t begin = 0;  // what libzip has not read yet of the chunk
  size_t end = 0;
  zip_error_t error = {};  // what a command refused, for libzip to ask
};

char *put_vertex_line(char *at, const stl_vertex &v) {
  at = put_text(at, "     <vertex x=\"");
  at = format_float_shortest(at, v.x);
  at = put_text(at, "\" y=\"");
  at = format_float_shortest(at, v.y);
  at = put_text(at, "\" z=\"");
  at = format_float_shortest(at, v.z);
  return put_text(at, "\"/>\n");
}

char *put_triangle_line(char *at, const v_indices_struct &t) {
  at = put_text(at, "     <triangle v1=\"");
  at = format_int(at, t.vertex[0]);
  at = put_text(at, "\" v2=\"");
  at = format_int(at, t.vertex[1]);
  at = put_text(at, "\" v3=\"");
  at = format_int(at, t.vertex[2]);
  return put_text(at, "\"/>\n");
}

// the next chunk of the text; empty once all of it is made
void make_chunk(model_text &m) {
  char *const first = m.chunk.data();
  char *const last = first + kChunk;
  char *at = first;
  const int vertices = m.stl->stats.shared_vertices;
  const int facets = m.stl->stats.number_of_facets;
  while (at < last && m.next != model_part::done) {
    switch (m.next) {
      case model_part::start:
        at = put_text(at, kModelStart);
        m.next = model_part::vertices;
        break;
      case model_part::vertices:
        for (; m.item < vertices && at < last; m.item++) {
          at = put_vertex_line(at, m.stl->v_shared[m.item]);
        }
        if (m.item == vertices) m.next = model_part::middle;
        break;
      case model_part::middle:
        at = put_text(at, kModelMiddle);
        m.item = 0;
        m.next = model_part::triangles;
        break;
      case model_part::triangles:
        for (; m.item < facets && at < last; m.item++) {
          at = put_triangle_line(at, m.stl->v_indices[m.item]);
        }
        if (m.item == facets) m.next = model_part::end;
        break;
      case model_part::end:
        at = put_text(at, kModelEnd);
        m.next = model_part::done;
        break;
      case model_part::done: break;
    }
  }
  m.begin = 0;
  m.end = static_cast<size_t>(at - first);
}

// libzip's source of the model part: read once from the start, size unknown
zip_int64_t read_model(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command) {
  auto &m = *static_cast<model_text *>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // from the start, should libzip read it again
      m.next = model_part::start;
      m.item = 0;
      m.begin = m.end = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto *out = static_cast<char *>(data);
      zip_uint64_t given = 0;
      while (given < length) {
        if (m.begin == m.end) make_chunk(m);
        if (m.begin == m.end) break;
        size_t part = static_cast<size_t>(std::min<zip_uint64_t>(length - given, m.end - m.begin));
        std::memcpy(out + given, m.chunk.data() + m.begin, part);
        m.begin += part;
        given += part;
      }
      return static_cast<zip_int64_t>(given);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&m.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      zip_stat_init(static_cast<zip_stat_t *>(data));
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&m.error, data, length);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct archive_discarder {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct source_freer {
  void operator()(zip_source_t *source) const { zip_source_free(source); }
};
using open_archive = std::unique_ptr<zip_t, archive_discarder>;
using owned_source = std::unique_ptr<zip_source_t, source_freer>;

[[noreturn]] void fail_packing(const char *file, const char *reason) {
  end_with(stderr, std::string("stl_write_3mf: Couldn't write ") + file + ": " + reason + "\n");
}

// the text of an error of libzip's that the caller holds, which it then releases
[[noreturn]] void fail_packing(const char *file, zip_error_t *error) {
  std::string reason = zip_error_strerror(error);
  zip_error_fini(error);
  fail_packing(file, reason.c_str());
}

// every part dated 1980-01-01 00:00, the first day a zip entry can hold, in any time zone: the
// same mesh gives the same bytes
time_t part_time() {
  std::tm day = {};
  day.tm_year = 80;
  day.tm_mday = 1;
  day.tm_isdst = -1;
  return std::mktime(&day);
}

void add_part(zip_t *archive, const char *name, zip_source_t *source, const char *file) {
  if (source == nullptr) fail_packing(file, zip_strerror(archive));
  zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail_packing(file, zip_strerror(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_mtime(archive, entry, part_time(), 0) != 0) {
    fail_packing(file, zip_strerror(archive));
  }
}

template <size_t N>
void add_text_part(zip_t *archive, const char *name, const char (&text)[N], const char *file) {
  add_part(archive, name, zip_source_buffer(archive, text, N - 1, 0), file);
}

// the package's parts packed into a zip archive held by the returned source
owned_source pack(model_text &model, const char *file) {
  zip_error_t error;
  zip_error_init(&error);
  owned_source bytes(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (bytes == nullptr) fail_packing(file, &error);
  open_archive archive(zip_open_from_source(bytes.get(), ZIP_TRUNCATE, &error));
  if (archive == nullptr) fail_packing(file, &error);
  // the archive releases the source it was opened from: this keeps it for the bytes
  zip_source_keep(bytes.get());
  add_text_part(archive.get(), "[Content_Types].xml", kContentTypes, file);
  add_text_part(archive.get(), "_rels/.rels", kRelationships, file);
  add_part(archive.get(), "3D/3dmodel.model",
           zip_source_function(archive.get(), read_model, &model), file);
  if (zip_close(archive.get()) != 0) fail_packing(file, zip_strerror(archive.get()));
  archive.release();
  return bytes;
}

void copy_to(zip_source_t *bytes, output_sink &out, const char *file) {
  if (zip_source_open(bytes) != 0) fail_packing(file, zip_error_strerror(zip_source_error(bytes)));
  for (;;) {
    char *at = out.room(kChunk);
    zip_int64_t got = zip_source_read(bytes, at, kChunk);
    if (got < 0) fail_packing(file, zip_error_strerror(zip_source_error(bytes)));
    if (got == 0) break;
    out.advance(at + got);
  }
  zip_source_close(bytes);
}

}  // namespace

bool tavrel::writes_3mf() { return true; }

void stl_write_3mf(const stl_file *stl, const char *file) {
  guarded(stl, "stl_write_3mf", [&] {
    output_sink out("stl_write_3mf", file);
    model_text model{stl};
    owned_source bytes = pack(model, file);
    copy_to(bytes.get(), out, file);
    out.close();
  });
}
