// Shared parts of the fuzz harnesses: scratch files, guarded library calls and the invariant checks.
#include "harness.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "binary_layout.h"
#include "stl_reading.h"

// present when the sanitizers are linked in
extern "C" void __sanitizer_report_error_summary(const char *summary) __attribute__((weak));

namespace fuzz {

namespace {

using tavrel::kBinaryStart;
using tavrel::kHeaderSize;
using tavrel::kRecordSize;

// Both STL writers get this text as their label, and check_binary_file expects it at the start of
// the binary header with zeros after it.
const char *const kLabel = "Processed by Tavrel version " TAVREL_VERSION;
// the reader's rules for binary files, stated here on their own
constexpr size_t kMinBinaryRecords = 4;

// Empty until scratch_path creates the directory, which happens once per process. The cleanup at
// exit reads the same string.
std::string &scratch_dir() {
  static std::string dir;
  return dir;
}

const char *const kScratchPrefix = "tavrel-fuzz-";

// The error_code overload is used so that a failed removal does not throw while the process is
// exiting.
void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

// a fuzzing job that is killed or crashes leaves its directory behind: the directories of
// processes that no longer run go when the next one starts
void remove_abandoned_scratch_dirs(const std::filesystem::path &temp) {
  std::error_code error;
  size_t prefix = std::strlen(kScratchPrefix);
  for (const auto &entry : std::filesystem::directory_iterator(temp, error)) {
    std::string name = entry.path().filename().string();
    // A name must have the prefix and then digits only: "tavrel-fuzz-123" is considered, while
    // "tavrel-fuzz-" and "tavrel-fuzz-12a" are left alone.
    if (name.compare(0, prefix, kScratchPrefix) != 0 || name.size() == prefix) continue;
    if (name.find_first_not_of("0123456789", prefix) != std::string::npos) continue;
    pid_t owner = static_cast<pid_t>(std::strtol(name.c_str() + prefix, nullptr, 10));
    // Signal 0 sends nothing and only asks whether the process exists. A refusal for lack of
    // permission still means that it runs, so only ESRCH lets the directory go.
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove_all(entry.path(), error);
  }
}

bool same_bits(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

// equal as numbers, a NaN matching a NaN of the same sign
bool same_number(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  // Unlike ==, this tells 0 from -0, so text output has to keep the sign of a zero.
  return same_bits(&a, &b, sizeof a);
}

int connections(const stl_neighbors &record) {
  return (record.neighbor[0] != -1) + (record.neighbor[1] != -1) + (record.neighbor[2] != -1);
}

// the neighbour's two vertices on the shared edge, in this facet's direction
void neighbor_edge(const stl_file *stl, int neighbor, int vnot, stl_vertex out[2]) {
  const stl_facet &other = stl->facet_start[neighbor];
  // vnot % 3 is the neighbour's corner off the shared edge, and values above 2 mean that both
  // facets run along the edge in the same direction. For 1 the neighbour's edge goes from vertex 2
  // to vertex 0 and is returned swapped, as 0 then 2; for 4 it is returned as 2 then 0.
  if (vnot > 2) {
    out[0] = other.vertex[(vnot + 1) % 3];
    out[1] = other.vertex[(vnot + 2) % 3];
  } else {
    out[0] = other.vertex[(vnot + 2) % 3];
    out[1] = other.vertex[(vnot + 1) % 3];
  }
}

// Corners are compared by bits, so one at 0 and one at -0 count as different, while NaN corners
// with equal bits count as the same.
bool is_degenerate(const stl_facet &f) {
  return same_bits(&f.vertex[0], &f.vertex[1], sizeof(stl_vertex)) ||
         same_bits(&f.vertex[1], &f.vertex[2], sizeof(stl_vertex)) ||
         same_bits(&f.vertex[0], &f.vertex[2], sizeof(stl_vertex));
}

// Matches do not overlap, since the search resumes after the whole needle: "aa" is found once in
// "aaa". The needle must not be empty, or the search would never advance.
size_t count_of(const std::string &text, const char *needle) {
  size_t count = 0;
  size_t length = std::strlen(needle);
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + length)) {
    count++;
  }
  return count;
}

// writers must not end the run on a file in the scratch directory
template <typename Write>
void write_or_fail(const char *what, Write write) {
  try {
    write();
  } catch (const tavrel::fatal_end &) {
    fail("%s ended the run on a scratch file", what);
  }
}

// The bytes are compared with records encoded independently before the library reads the file
// back, so a mistake shared by writer and reader shows in the first half.
void check_binary_file(const stl_file *stl, const std::string &path) {
  int n = stl->stats.number_of_facets;
  std::string content = read_file(path);
  // The exact size is settled first because the comparisons below read content at offsets computed
  // from n. Twelve facets need 84 + 12 * 50 = 684 bytes.
  if (content.size() != kBinaryStart + kRecordSize * static_cast<size_t>(n)) {
    fail("binary file of %zu bytes for %d facets", content.size(), n);
  }
  // Zero-filled, so the written header must also be zero from the end of the label up to the count
  // field.
  unsigned char head[kBinaryStart] = {};
  std::memcpy(head, kLabel, std::strlen(kLabel));
  tavrel::put_little_int(head + kHeaderSize, n);
  if (!same_bits(head, content.data(), kBinaryStart)) fail("binary header or count field wrong");
  for (int i = 0; i < n; i++) {
    unsigned char record[kRecordSize];
    reference_record(stl->facet_start[i], record);
    if (!same_bits(record, content.data() + kBinaryStart + kRecordSize * i, kRecordSize)) {
      fail("binary record %d differs from facet %d", i, i);
    }
  }

  stl_file back;
  std::memset(&back, 0, sizeof back);
  bool ok = guarded(&back, [&] { stl_open(&back, path.c_str()); });
  // A written file need not be detected as binary. When it is not, only a mesh without facets has
  // a required outcome, reading back as 0 facets.
  if (reference::detected_binary(content)) {
    bool readable = reference::binary_size_ok(content);
    // The match is required both ways: a file whose size the rules refuse must fail to read, not
    // merely be allowed to.
    if (ok != readable) fail("written binary file of %d facets: read %s", n, ok ? "ok" : "failed");
    if (ok) {
      if (back.stats.number_of_facets != n) {
        fail("binary file of %d facets read back as %d", n, back.stats.number_of_facets);
      }
      for (int i = 0; i < n; i++) {
        check_same_facets(stl->facet_start[i], back.facet_start[i], true, "binary read back", i);
      }
    }
  } else if (n == 0 && (!ok || back.stats.number_of_facets != 0)) {
    fail("empty binary file not read back as 0 facets");
  }
  // A failed read was already closed by guarded.
  if (ok) stl_close(&back);
}

// Text is judged only through the reader. Attribute bytes are not compared, and a NaN need keep
// only its sign.
void check_ascii_file(const stl_file *stl, const std::string &path) {
  int n = stl->stats.number_of_facets;
  stl_file back;
  std::memset(&back, 0, sizeof back);
  if (!guarded(&back, [&] { stl_open(&back, path.c_str()); })) fail("written ascii file not read");
  if (back.stats.type != ascii) fail("written ascii file read as binary");
  if (back.stats.number_of_facets != n) {
    fail("ascii file of %d facets read back as %d", n, back.stats.number_of_facets);
  }
  for (int i = 0; i < n; i++) {
    check_same_facets(stl->facet_start[i], back.facet_start[i], false, "ascii read back", i);
  }
  stl_close(&back);
}

}  // namespace

// Fills 50 bytes, which the caller must provide: twelve floats in bytes 0 to 47, then the two
// attribute bytes. The second vertex's y is value 7, so it lands in bytes 28 to 31.
void reference_record(const stl_facet &facet, unsigned char *record) {
  const float values[12] = {facet.normal.x,    facet.normal.y,    facet.normal.z,
                            facet.vertex[0].x, facet.vertex[0].y, facet.vertex[0].z,
                            facet.vertex[1].x, facet.vertex[1].y, facet.vertex[1].z,
                            facet.vertex[2].x, facet.vertex[2].y, facet.vertex[2].z};
  for (int k = 0; k < 12; k++) tavrel::put_little_float(record + 4 * k, values[k]);
  record[48] = static_cast<unsigned char>(facet.extra[0]);
  record[49] = static_cast<unsigned char>(facet.extra[1]);
}

stl_facet reference_facet(const unsigned char *record) {
  float v[12];
  for (int k = 0; k < 12; k++) v[k] = tavrel::get_little_float(record + 4 * k);
  stl_facet facet;
  // Clearing the whole struct first leaves no indeterminate bytes in whatever the assignments
  // below do not cover.
  std::memset(&facet, 0, sizeof facet);
  facet.normal = {v[0], v[1], v[2]};
  facet.vertex[0] = {v[3], v[4], v[5]};
  facet.vertex[1] = {v[6], v[7], v[8]};
  facet.vertex[2] = {v[9], v[10], v[11]};
  facet.extra[0] = static_cast<char>(record[48]);
  facet.extra[1] = static_cast<char>(record[49]);
  return facet;
}

// Looser than same_number, which also requires two NaNs to agree in sign.
bool same_value(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || same_bits(&a, &b, sizeof a);
}

// The wider reads all come through here, so an exhausted input still decodes, and the size cannot
// drop below zero.
uint8_t input_reader::byte() {
  if (rest_.size == 0) return 0;
  uint8_t b = rest_.data[0];
  rest_.data++;
  rest_.size--;
  return b;
}

uint16_t input_reader::u16() {
  // The low byte is read in its own statement because the operands of | have no fixed order of
  // evaluation. Bytes 34 12 (hex) give 0x1234.
  uint16_t low = byte();
  return static_cast<uint16_t>(low | byte() << 8);
}

float input_reader::f32() {
  uint32_t bits = 0;
  // The cast comes before the shift so that the fourth byte does not move into an int's sign bit.
  // Bytes 00 00 80 3f (hex) give 0x3f800000, which is 1.0; NaNs and infinities can come out as
  // well.
  for (int k = 0; k < 4; k++) bits |= static_cast<uint32_t>(byte()) << (8 * k);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void silence_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
}

// The same name gives the same path for the whole process, so each input overwrites the files of
// the one before.
std::string scratch_path(const char *name) {
  std::string &dir = scratch_dir();
  if (dir.empty()) {
    std::filesystem::path temp = std::filesystem::temp_directory_path();
    remove_abandoned_scratch_dirs(temp);
    dir = (temp / (kScratchPrefix + std::to_string(getpid()))).string();
    std::error_code error;
    // A dead process may have had this process's number. The sweep above skips such a directory
    // because its number now belongs to a running process, so it is removed here.
    std::filesystem::remove_all(dir, error);
    // create_directory also returns false for a directory that already exists, so success means a
    // new, empty one.
    if (!std::filesystem::create_directory(dir, error)) fail("cannot create %s", dir.c_str());
    // The string in scratch_dir was constructed before this registration, so at exit the handler
    // runs before the string is destroyed.
    std::atexit(remove_scratch_dir);
  }
  return dir + "/" + name;
}

void write_file(const std::string &path, bytes content) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) fail("cannot write %s", path.c_str());
  // An empty piece may have no data pointer, so nothing is written for it, but the file is still
  // created or truncated.
  if (content.size > 0 && std::fwrite(content.data, 1, content.size, fp) != content.size) {
    fail("cannot write %s", path.c_str());
  }
  // Buffered bytes may reach the disk only on closing, so a full disk can first show here.
  if (std::fclose(fp) != 0) fail("cannot write %s", path.c_str());
}

std::string read_file(const std::string &path) {
  std::string content;
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) fail("cannot read %s", path.c_str());
  char block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, fp)) > 0) content.append(block, got);
  std::fclose(fp);
  return content;
}

// Bytes are changed only as far as detection needs, in order: size, one attribute byte, then the
// count field. A 200-byte piece holds (200 - 84) / 50 = 2 whole records, is raised to 4 and padded
// to 284 bytes; a 300-byte piece is cut to 284.
std::string make_binary_file(bytes piece) {
  std::string content(reinterpret_cast<const char *>(piece.data), piece.size);
  // The size test keeps the unsigned subtraction from wrapping on a piece shorter than the header.
  size_t records =
      content.size() > kBinaryStart ? (content.size() - kBinaryStart) / kRecordSize : 0;
  records = std::max(records, kMinBinaryRecords);
  content.resize(kBinaryStart + records * kRecordSize, '\0');
  // Offset 48 is the first attribute byte, just after the record's twelve floats.
  if (!reference::detected_binary(content)) content[kBinaryStart + 48] = static_cast<char>(0x80);
  // a text start that reads as an ascii solid overrides the window
  if (!reference::detected_binary(content)) {
    tavrel::put_little_int(reinterpret_cast<unsigned char *>(content.data()) + kHeaderSize,
                           static_cast<int>(records));
  }
  return content;
}

void fail(const char *format, ...) {
  char message[512] = "tavrel fuzz invariant broken: ";
  size_t prefix = std::strlen(message);
  va_list args;
  va_start(args, format);
  // The message is built after the prefix in one fixed buffer, and a longer one is cut short
  // rather than overflowing it.
  std::vsnprintf(message + prefix, sizeof message - prefix, format, args);
  va_end(args);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  // a fuzzer run with -close_fd_mask=2 has no standard error, but the sanitizers' report stream
  if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(message);
  // abort skips the exit handlers, so the scratch directory stays until a later process sweeps it.
  std::abort();
}

// Run this before checks that follow neighbour numbers without testing them, such as
// check_exact_pairs.
void check_neighbors(const stl_file *stl, const char *stage) {
  const stl_stats &s = stl->stats;
  int n = s.number_of_facets;
  if (n < 0 || n > s.facets_malloced)
    fail("%s: %d facets, capacity %d", stage, n, s.facets_malloced);
  // Entry k counts the facets with at least k connected edges, as the library's counters do: a
  // facet with two neighbours adds one to entries 1 and 2. Entry 0 is not used.
  int at_least[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; i++) {
    const stl_neighbors &record = stl->neighbors_start[i];
    for (int j = 0; j < 3; j++) {
      int other = record.neighbor[j];
      if (other == -1) continue;
      int vnot = record.which_vertex_not[j];
      // The range tests have to precede the lookup of the neighbour's own record below.
      if (other < 0 || other >= n)
        fail("%s: facet %d edge %d names facet %d of %d", stage, i, j, other, n);
      if (other == i) fail("%s: facet %d is its own neighbour", stage, i);
      if (vnot < 0 || vnot > 5) fail("%s: facet %d edge %d has corner %d", stage, i, j, vnot);
      // Edge e joins corners e and e + 1, so the edge facing corner c is (c + 1) % 3. A value of 4
      // means corner 1 and therefore edge 2, from corner 2 to corner 0.
      int back_edge = (vnot % 3 + 1) % 3;
      const stl_neighbors &back = stl->neighbors_start[other];
      int back_vnot = back.which_vertex_not[back_edge];
      // The neighbour's record for that edge must name this facet, and its corner, by the same
      // rule, must face edge j.
      if (back.neighbor[back_edge] != i || back_vnot < 0 || back_vnot > 5 ||
          (back_vnot % 3 + 1) % 3 != j) {
        fail("%s: facet %d edge %d -> facet %d edge %d does not lead back", stage, i, j, other,
             back_edge);
      }
    }
    for (int k = 1; k <= connections(record); k++) at_least[k]++;
  }
  if (at_least[1] != s.connected_facets_1_edge || at_least[2] != s.connected_facets_2_edge ||
      at_least[3] != s.connected_facets_3_edge) {
    fail("%s: counters %d %d %d, records show %d %d %d", stage, s.connected_facets_1_edge,
         s.connected_facets_2_edge, s.connected_facets_3_edge, at_least[1], at_least[2],
         at_least[3]);
  }
}

void check_exact_pairs(const stl_file *stl, const char *stage) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    const stl_facet &facet = stl->facet_start[i];
    for (int j = 0; j < 3; j++) {
      int other = stl->neighbors_start[i].neighbor[j];
      if (other == -1) continue;
      stl_vertex mine[2] = {facet.vertex[j], facet.vertex[(j + 1) % 3]};
      stl_vertex theirs[2];
      neighbor_edge(stl, other, stl->neighbors_start[i].which_vertex_not[j], theirs);
      // Both ends are compared in order and by bits, so an edge meeting another at 0 against -0 is
      // reported.
      if (!same_bits(mine, theirs, sizeof mine)) {
        fail("%s: edge %d of facet %d and facet %d join different vertices", stage, j, i, other);
      }
    }
  }
}

void check_no_degenerate(const stl_file *stl, const char *stage) {
  for (int i = 0; i < stl->stats.number_of_facets; i++) {
    if (is_degenerate(stl->facet_start[i])) fail("%s: facet %d is degenerate", stage, i);
  }
}

void check_same_facets(const stl_facet &expected, const stl_facet &got, bool exact_bits,
                       const char *what, int index) {
  // Attribute bytes count only in the exact comparison, since the text comparison has nothing to
  // hold them to.
  if (exact_bits && !same_bits(got.extra, expected.extra, sizeof got.extra)) {
    fail("%s: facet %d attribute bytes differ", what, index);
  }
  const float *a = &expected.normal.x;
  const float *b = &got.normal.x;
  float want[12] = {a[0], a[1], a[2]};
  float have[12] = {b[0], b[1], b[2]};
  for (int v = 0; v < 3; v++) {
    const float *va = &expected.vertex[v].x;
    const float *vb = &got.vertex[v].x;
    for (int k = 0; k < 3; k++) {
      // The value number in a report follows the record order: 0 to 2 are the normal, and vertex v
      // starts at 3 + 3 * v, so value 10 is the third vertex's y.
      want[3 + 3 * v + k] = va[k];
      have[3 + 3 * v + k] = vb[k];
    }
  }
  for (int k = 0; k < 12; k++) {
    bool same =
        exact_bits ? same_bits(&want[k], &have[k], sizeof have[k]) : same_number(want[k], have[k]);
    if (!same) {
      // The bits are printed too because NaNs with different bits can look the same in decimal.
      uint32_t want_bits, have_bits;
      std::memcpy(&want_bits, &want[k], sizeof want_bits);
      std::memcpy(&have_bits, &have[k], sizeof have_bits);
      fail("%s: facet %d value %d is %.9g (%08x), expected %.9g (%08x)", what, index, k,
           static_cast<double>(have[k]), have_bits, static_cast<double>(want[k]), want_bits);
    }
  }
}

void check_binary_round_trip(const stl_file *stl) {
  std::string binary_path = scratch_path("binary.stl");
  write_or_fail("stl_write_binary", [&] { stl_write_binary(stl, binary_path.c_str(), kLabel); });
  check_binary_file(stl, binary_path);
}

void check_ascii_round_trip(const stl_file *stl) {
  std::string ascii_path = scratch_path("ascii.stl");
  write_or_fail("stl_write_ascii", [&] { stl_write_ascii(stl, ascii_path.c_str(), kLabel); });
  check_ascii_file(stl, ascii_path);
}

void check_stl_round_trip(const stl_file *stl) {
  check_binary_round_trip(stl);
  check_ascii_round_trip(stl);
}

// Needs shared vertices generated for the current facets. The index ranges are checked before any
// writer runs, so that a bad index is reported here and not inside a writer.
void check_indexed_writers(const stl_file *stl) {
  int n = stl->stats.number_of_facets;
  int shared = stl->stats.shared_vertices;
  if (shared < 0 || shared > stl->stats.shared_malloced) fail("%d shared vertices", shared);
  for (int i = 0; i < n; i++) {
    for (int k : stl->v_indices[i].vertex) {
      if (k < 0 || k >= shared) fail("facet %d has shared vertex index %d of %d", i, k, shared);
    }
  }

  std::string off_path = scratch_path("mesh.off");
  write_or_fail("stl_write_off", [&] { stl_write_off(stl, off_path.c_str()); });
  std::string off = read_file(off_path);
  char head[64];
  std::snprintf(head, sizeof head, "OFF\n%d %d 0\n", shared, n);
  if (off.compare(0, std::strlen(head), head) != 0) fail("OFF header wrong");
  // Two header lines, one per vertex and one per facet: a cube with 8 vertices and 12 facets has
  // 22.
  if (count_of(off, "\n") != static_cast<size_t>(2 + shared + n)) fail("OFF line count wrong");
  if (count_of(off, "\t3 ") != static_cast<size_t>(n)) fail("OFF face count wrong");

  std::string vrml_path = scratch_path("mesh.wrl");
  write_or_fail("stl_write_vrml", [&] { stl_write_vrml(stl, vrml_path.c_str()); });
  std::string vrml = read_file(vrml_path);
  if (count_of(vrml, ", -1") != static_cast<size_t>(n)) fail("VRML face count wrong");
  // The size test keeps size() - 2 from wrapping, and the closing brace shows that the file was
  // not cut off.
  if (vrml.size() < 2 || vrml.compare(vrml.size() - 2, 2, "}\n") != 0) fail("VRML not complete");

  std::string dxf_path = scratch_path("mesh.dxf");
  write_or_fail("stl_write_dxf", [&] { stl_write_dxf(stl, dxf_path.c_str(), kLabel); });
  std::string dxf = read_file(dxf_path);
  // The newlines on both sides make the match a whole line, so the word inside a longer line is
  // not counted.
  if (count_of(dxf, "\n3DFACE\n") != static_cast<size_t>(n)) fail("DXF face count wrong");
  if (dxf.size() < 5 || dxf.compare(dxf.size() - 5, 5, "\nEOF\n") != 0) fail("DXF not complete");
}

}  // namespace fuzz
