// The results report as one JSON object.
#include "json_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "input_format.h"
#include "sink.h"

namespace tavrel {
namespace {

// a JSON string: quote and backslash escaped, every byte outside printable ASCII as \u00XX
void put_string(std::string &out, const char *text) {
  out += '"';
  for (const char *p = text; *p != '\0'; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      // An escape is six characters and a terminator, since a byte fills at most two of the four
      // hex digits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// the fewest digits that read back to the same float; NaN and infinities have no JSON number
void put_number(std::string &out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a float is far below 32 characters, so the result's error code needs no
  // check. to_chars writes no terminator, hence the append up to end.ptr.
  char text[32];
  std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

// The last character decides the separator: right after an opening brace there is none, after a
// finished value a comma. So out must not be empty, and each value must be complete before the
// next field starts.
void put_field(std::string &out, const char *name) {
  if (out.back() != '{') out += ", ";
  put_string(out, name);
  out += ": ";
}

void put_field(std::string &out, const char *name, long long value) {
  put_field(out, name);
  out += std::to_string(value);
}

void put_point(std::string &out, const char *name, const stl_vertex &v) {
  put_field(out, name);
  out += '[';
  put_number(out, v.x);
  out += ", ";
  put_number(out, v.y);
  out += ", ";
  put_number(out, v.z);
  out += ']';
}

// a column of the report's facet status: the facets and their disconnected edges
void put_status(std::string &out, const char *name, int facets, int one, int two, int three,
                int disconnected) {
  // The nested brace makes the first inner field go without a comma, and the closing one makes the
  // field after this object take one.
  put_field(out, name);
  out += '{';
  put_field(out, "facets", facets);
  put_field(out, "disconnected_1", one);
  put_field(out, "disconnected_2", two);
  put_field(out, "disconnected_3", three);
  put_field(out, "disconnected", disconnected);
  out += '}';
}

}  // namespace

std::string json_report_text(const stl_file *stl, const char *input_file,
                             const edge_census &census) {
  const stl_stats &s = stl->stats;
  std::string out = "{";
  put_field(out, "input");
  put_string(out, input_file);
  put_field(out, "type");
  put_string(out, format_key(s.type));
  put_field(out, "header");
  put_string(out, s.header);
  put_point(out, "min", s.min);
  put_point(out, "max", s.max);
  // The three counts are already separate here, so their sum is the number of facets with a
  // disconnected edge, not the number of such edges.
  put_status(out, "original", s.original_num_facets, s.facets_w_1_bad_edge, s.facets_w_2_bad_edge,
             s.facets_w_3_bad_edge,
             s.facets_w_1_bad_edge + s.facets_w_2_bad_edge + s.facets_w_3_bad_edge);
  // The connected counts are cumulative, facets with at least one, two or three connected edges,
  // so differences separate them. With 12 facets and counts of 12, 11 and 8, this gives 3, 1 and 0
  // facets with one, two and three disconnected edges, and 4 in all.
  put_status(out, "final", s.number_of_facets,
             s.connected_facets_2_edge - s.connected_facets_3_edge,
             s.connected_facets_1_edge - s.connected_facets_2_edge,
             s.number_of_facets - s.connected_facets_1_edge,
             s.number_of_facets - s.connected_facets_3_edge);
  put_field(out, "parts", s.number_of_parts);
  put_field(out, "volume");
  // A negative volume means none was computed. NaN fails this test but still ends as null through
  // put_number.
  if (s.volume < 0) {
    out += "null";
  } else {
    put_number(out, s.volume);
  }
  put_field(out, "degenerate_facets", s.degenerate_facets);
  put_field(out, "edges_fixed", s.edges_fixed);
  put_field(out, "facets_removed", s.facets_removed);
  put_field(out, "facets_added", s.facets_added);
  put_field(out, "facets_reversed", s.facets_reversed);
  put_field(out, "backwards_edges", s.backwards_edges);
  put_field(out, "normals_fixed", s.normals_fixed);
  put_field(out, "open_edges", census.open_edges);
  put_field(out, "nonmanifold_edges", census.nonmanifold_edges);
  put_field(out, "closed");
  out += census.closed ? "true" : "false";
  out += "}\n";
  return out;
}

void write_json_report(const stl_file *stl, const char *file, const char *input_file,
                       const edge_census &census) {
  // The whole text is built before the sink is constructed; file is the destination, while
  // input_file only appears inside the report.
  const std::string out = json_report_text(stl, input_file, census);
  output_sink sink("stl_write_json", file);
  sink.write(out.data(), out.size());
  sink.close();
}

}  // namespace tavrel
