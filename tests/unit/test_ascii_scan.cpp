// Differential tests of the ascii STL scanner against the C library's fscanf on the same bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ascii_scan.h"
#include "stl.h"
#include "stl_reading.h"
#include "test_helpers.h"

namespace {

using namespace std::string_literals;

// what the C library's formatted input makes of the text
std::vector<stl_facet> fscanf_facets(const std::string &text) {
  // The stream is handed over positioned after the last byte written, so reading it has to begin
  // with a repositioning call, which C also demands between writing and reading the same stream.
  // tmpfile opens in binary mode, so \r and NUL bytes stay as they are.
  FILE *fp = std::tmpfile();
  EXPECT_NE(fp, nullptr);
  // EXPECT_NE has already recorded the failure but does not leave the function, and ASSERT_NE
  // cannot be used in a function that returns a value.
  if (fp == nullptr) return {};
  std::fwrite(text.data(), 1, text.size(), fp);
  std::vector<stl_facet> kept = reference::ascii_facets(fp, text);
  std::fclose(fp);
  return kept;
}

// the text with unprintable bytes escaped, cut for failure messages
std::string shown(const std::string &text) {
  std::string out;
  // The limit counts escaped characters, not input bytes. One byte adds one, two or four
  // characters, so a text cut at the limit stops between 400 and 403 characters (399 + 4 = 403).
  for (size_t i = 0; i < text.size() && out.size() < 400; i++) {
    // Without the unsigned step a byte such as 0xa0 would be negative where char is signed, and
    // %02x would print it as ffffffa0.
    unsigned char c = static_cast<unsigned char>(text[i]);
    char buf[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c >= 32 && c < 127 && c != '\\') {
      // A backslash is kept out of this branch and comes out as \x5c, so a \x00 in the message can
      // only stand for a real NUL byte.
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (out.size() >= 400) out += "...";
  return out;
}

// "" when both lists hold the same facets bit for bit, else the first difference
std::string difference(const std::vector<stl_facet> &expected, const std::vector<stl_facet> &got) {
  // The sizes are compared first because the loop below indexes both lists with the same i.
  if (expected.size() != got.size()) {
    return "kept " + std::to_string(got.size()) + " facets, fscanf kept " +
           std::to_string(expected.size());
  }
  for (size_t i = 0; i < got.size(); i++) {
    // Both pointers run from normal.x over twelve floats, which relies on stl_facet holding the
    // normal and then the three vertices without gaps. Number 3 + 3v + c is coordinate c of vertex
    // v, so a message about number 7 means vertex 1's y (3 + 3 + 1).
    const float *a = &expected[i].normal.x;
    const float *b = &got[i].normal.x;
    for (int k = 0; k < 12; k++) {
      // Comparing bits tells -0 from 0, which == would call equal, and lets a nan match the same
      // nan, which == would call different.
      if (bits_of(a[k]) != bits_of(b[k])) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "facet %zu number %d: %08" PRIx32 " (%g), fscanf %08" PRIx32 " (%g)", i, k,
                      bits_of(b[k]), static_cast<double>(b[k]), bits_of(a[k]),
                      static_cast<double>(a[k]));
        return buf;
      }
    }
    // Only the scanner's facets are checked here: ASCII text has no field for the two extra bytes,
    // so they must come out as zero.
    if (got[i].extra[0] != 0 || got[i].extra[1] != 0)
      return "facet " + std::to_string(i) + " extra bytes";
  }
  return "";
}

// Block sizes that put block ends everywhere in short texts (up to 64 bytes the
// scanner reads every number byte by byte), and sizes that let it take numbers whole.
const size_t kBlockSizes[] = {1, 2, 3, 5, 8, 13, 64, 65, 66, 80, 127, 4096};

// The scanner keeps the same facets as fscanf, with the same bits, for every block size.
void expect_same_as_fscanf(const std::string &text, const std::string &what) {
  // The reference reading does not depend on the block size, so it is made once and serves every
  // scan below.
  const std::vector<stl_facet> expected = fscanf_facets(text);
  std::vector<size_t> blocks(std::begin(kBlockSizes), std::end(kBlockSizes));
  // One more than the length gives a run in which no block end falls inside the text. The added
  // one also keeps the size above zero for an empty text.
  blocks.push_back(text.size() + 1);
  for (size_t block : blocks) {
    std::string diff =
        difference(expected, tavrel::scan_ascii_text(text.data(), text.size(), block));
    // Stopping at the first block size that differs gives one report per text. The list starts
    // with the small sizes, so the size reported is often a small one.
    if (!diff.empty()) {
      ADD_FAILURE() << what << ", blocks of " << block << ": " << diff << "\ntext: " << shown(text);
      return;
    }
  }
}

// Two facets in the usual layout, the second one's twelve numbers 101 to 112, one of
// them replaced by token: a value that does not convert shows as the first facet's.
std::string with_token(int which, const std::string &token) {
  std::string out = "solid t\n";
  for (int facet = 0; facet < 2; facet++) {
    std::string n[12];
    // The first facet holds 1 to 12 and the second 101 to 112, so a leftover can be told from a
    // fresh value. With which at 7 the token replaces 108, and if it does not convert, the 8 of
    // the first facet shows in its place.
    for (int k = 0; k < 12; k++) n[k] = std::to_string(facet * 100 + k + 1);
    if (facet == 1) n[which] = token;
    out += " facet normal " + n[0] + " " + n[1] + " " + n[2] + "\n  outer loop\n";
    for (int v = 0; v < 3; v++) {
      // Vertex v takes places 3 + 3v to 5 + 3v: vertex 1 has 6, 7 and 8, and vertex 2 ends with
      // 11, the last number of the facet.
      out += "   vertex " + n[3 + 3 * v] + " " + n[4 + 3 * v] + " " + n[5 + 3 * v] + "\n";
    }
    out += "  endloop\n endfacet\n";
  }
  return out + "endsolid t\n";
}

// How numbers are read: each token stands for vertex 1's y of the second facet, then
// again for vertex 2's z (the last number of a facet), with text after it and with the
// text ending right after it.
TEST(AsciiScanNumbers, TrickyTokensReadAsFscanfReadsThem) {
  // The token is a std::string rather than a C string so that it can carry a NUL byte and the
  // bytes after it.
  struct Case {
    const char *what;
    std::string token;
  };
  // Several tokens sit on a rounding or overflow edge. 16777217 lies halfway between the floats
  // 16777216 and 16777218 and goes to the even one, 16777216; 16777219 goes up to 16777220.
  // 18446744073709551616 is 2 to the 64, so a 64-bit count of its digits wraps to 0, and
  // 18446744073709551621 wraps to 5. The literals with \0 and \xa0 are split before the 5 because
  // the escape would otherwise take the 5 as one more digit of its own.
  const Case cases[] = {
      {"plain integer", "7"},
      {"negative zero keeps its sign", "-0"},
      {"explicit plus sign", "+2.5"},
      {"exponent mark without digits is consumed, value before it kept", "42e"},
      {"exponent sign without digits", "1e+"},
      {"upper-case exponent mark", "1E5"},
      {"second exponent mark ends the number", "1e5e5"},
      {"second point ends the number", "1.5.5"},
      {"point before the exponent", "5.e3"},
      {"point after the exponent ends the number", "1e5.5"},
      {"sign after exponent digits ends the number", "1e5-3"},
      {"double sign after the mark", "1e+-3"},
      {"leading point", ".5"},
      {"trailing point", "5."},
      {"lone point is a matching failure", "."},
      {"sign and point only", "-."},
      {"point then exponent mark without digits", ".e5"},
      {"lone minus", "-"},
      {"lone plus", "+"},
      {"two minus signs", "--1"},
      {"plus then minus", "+-1"},
      {"exponent mark first is not a number", "e5"},
      {"comma is not a decimal point", "1,5"},
      {"infinity keyword", "infinity"},
      {"infinity keyword in capitals", "INFINITY"},
      {"mixed-case inf", "iNf"},
      {"inf followed by a letter that is not i", "infx"},
      {"inf then i but not infinity consumes the prefix", "infix"},
      {"infinity cut one letter short", "infinit"},
      {"infinity followed by more letters", "infinityz"},
      {"in is not inf", "in"},
      {"lone i", "i"},
      {"negative infinity", "-inf"},
      {"nan keyword", "nan"},
      {"nan in capitals", "NAN"},
      {"negative nan", "-nan"},
      {"nan with a payload stops before the parenthesis", "nan(123)"},
      {"na then another letter", "nax"},
      {"lone n", "n"},
      {"hex float", "0x1.8p3"},
      {"hex float with capitals and negative exponent", "0X1P-3"},
      {"hex digits include e", "0x1e5"},
      {"hex prefix alone fails", "0x"},
      {"negative hex prefix alone fails", "-0x"},
      {"hex prefix then point reads zero", "0x.p1"},
      {"hex exponent without digits before it", "0xp1"},
      {"hex prefix then non-digit", "0xg"},
      {"hex mark without exponent digits", "0x1p"},
      {"hex point fraction", "0x.8"},
      {"second zero ends the hex prefix", "00x1"},
      {"hex mantissa longer than a float", "0x1.fffffffffffffffffp0"},
      {"overflow to infinity", "1e40"},
      {"largest float", "3.40282347e38"},
      {"just past the largest float rounds to infinity", "3.4028236e38"},
      {"underflow to zero", "1e-46"},
      {"negative underflow to negative zero", "-1e-50"},
      {"subnormal", "1e-40"},
      {"smallest subnormal", "1.4e-45"},
      {"below half the smallest subnormal", "7e-46"},
      {"exponent beyond any range", "1e99999"},
      {"negative exponent beyond any range", "1e-99999"},
      {"zero with a huge exponent", "0e99999"},
      {"exponent with many leading zeros", "1e0000000000000000000000000001"},
      {"float midpoint rounds to even (down)", "16777217"},
      {"float midpoint rounds to even (up)", "16777219"},
      {"exact decimal of a midpoint near one", "1.000000059604644775390625"},
      {"just above that midpoint", "1.00000005960464477539062500001"},
      {"just below that midpoint", "1.00000005960464477539062499999"},
      {"nineteen significant digits", "1234567890123456789"},
      {"twenty significant digits", "12345678901234567890"},
      {"twenty digits whose low 64 bits are zero", "18446744073709551616"},
      {"twenty digits whose low 64 bits are small", "18446744073709551621"},
      {"two to the 53 plus one", "9007199254740993"},
      {"largest exact power of ten", "3e22"},
      {"first inexact power of ten", "3e23"},
      {"smallest exact negative power of ten", "123e-22"},
      {"first inexact negative power of ten", "123e-23"},
      {"leading zeros do not count as digits", "0000000000000000000000001.5"},
      {"zeros after the point before the digits", "0.0000000000000000000000000000000125"},
      {"long run of digits", std::string(400, '7')},
      {"long fraction", "0." + std::string(300, '3')},
      {"number longer than the quick window", std::string(70, '1') + "e-60"},
      {"number of exactly 64 bytes", "1." + std::string(62, '5')},
      {"number of exactly 63 bytes", "1." + std::string(61, '5')},
      {"NUL ends a number",
       "12\0"
       "5"s},
      {"byte above 127 ends a number",
       "12\xa0"
       "5"},
      {"word glued to a number", "12abc"},
  };
  for (const Case &c : cases) {
    // Inside the text the scanner can look past the token, and what it leaves unread of an odd
    // token goes on to the patterns that follow, so later numbers may shift too.
    expect_same_as_fscanf(with_token(7, c.token), std::string(c.what) + " (inside)");
    std::string last = with_token(11, c.token);
    expect_same_as_fscanf(last, std::string(c.what) + " (last number)");
    // the text ends right after the token
    size_t end = last.find("vertex 110 111 ") + 15 + c.token.size();
    // The search string is 15 bytes long and occurs only in the second facet, as the first has
    // "vertex 10 11 " there. Skipping it and the token puts the cut right after the token's last
    // byte, with no white space left to end the number.
    expect_same_as_fscanf(last.substr(0, end), std::string(c.what) + " (end of text)");
  }
}

// Where the text ends, and words and white space, decide which facets are kept.
TEST(AsciiScanLayout, EndsWordsAndWhiteSpaceAsFscanf) {
  // This text stops right after 11, the second number of the last vertex, with no space behind it.
  // The cases append what stands where the twelfth number should be, so each one ends the text at
  // a different point of that last read.
  const std::string head =
      "solid s\nfacet normal 1 2 3 outer loop vertex 4 5 6 vertex 7 8 9 vertex 10 11";
  // Place 0 of the second facet already holds 101, so this is the plain two-facet text with
  // nothing replaced.
  const std::string whole = with_token(0, "101");
  struct Case {
    const char *what;
    std::string text;
  };
  // Texts with NUL bytes carry the s suffix, since a plain literal turned into a std::string would
  // end at the first NUL. Two cases are built from the whole text: one drops its endsolid line so
  // that loose words follow the last facet, the other swaps its header line for one of 3000
  // letters.
  const Case cases[] = {
      {"empty text", ""},
      {"header line without newline", "solid only"},
      {"header line only", "solid only\n"},
      {"a facet on the header line is read from its word facet on",
       "facet normal 1 2 3 outer loop vertex 1 2 3 vertex 4 5 6 vertex 7 8 9\nendsolid\n"},
      {"text ends after vertex 2's second number", head},
      {"text ends in white space after vertex 2's second number", head + " \n"},
      {"text ends after vertex 2's last number", head + " 12"},
      {"text ends in white space after the last number", head + " 12 \n\n"},
      {"text ends in a sign where the last number should be", head + " -"},
      {"text ends in a cut keyword", head + " infinit"},
      {"text ends in a cut hex prefix", head + " 0x"},
      {"text ends after nan, which looks no further", head + " nan"},
      {"text ends after inf, which looks one byte further", head + " inf"},
      {"text ends after a word where the last number should be", head + " word"},
      {"last number fails inside the text", head + " x endloop endfacet"},
      {"words only after a kept facet",
       whole.substr(0, whole.rfind("endsolid")) + "a b c d e f g h\n"},
      {"facet of words only first", "solid\nfacet normal a b c outer loop vertex a b c\n"},
      {"one number is enough to keep a facet", "solid\nfacet normal 1 x\nendsolid\n"},
      {"no space between word and number", "solid\nfacet normal1 2 3 outer loop vertex1 2 3\n"},
      {"vertical tab, form feed, carriage return are white space",
       "solid\n\vfacet\fnormal\r1\t2\v3\fouter\rloop vertex 1 2 3 vertex 4 5 6 vertex 7 8 9\r\n"},
      {"crlf line ends",
       "solid\r\nfacet normal 1 2 3\r\nouter loop\r\nvertex 1 2 3\r\nvertex 4 5 6\r\n"
       "vertex 7 8 9\r\nendloop\r\nendfacet\r\nendsolid\r\n"},
      {"NUL inside a word", "solid\nfac\0et normal 1 2 3 outer loop vertex 4 5 6\n"s},
      {"NUL bytes as separators",
       "solid\nfacet\0normal 1 2\0"
       "3 x y vertex 4 5 6\n"s},
      {"bytes above 127 are not white space",
       "solid\nfacet\xa0normal 1 2 3 o\x85 loop vertex 4 5 6\n"},
      {"facets run together on one line",
       "solid\nfacet normal 1 2 3 outer loop vertex 1 2 3 "
       "vertex 4 5 6 vertex 7 8 9 endloop endfacet facet normal 9 8 "
       "7 outer loop vertex 6 5 4 vertex 3 2 1 vertex 0 1 2\n"},
      {"missing words shift the patterns",
       "solid\nfacet normal 1 2 3\nvertex 1 2 3\nvertex 4 5 6\n"
       "vertex 7 8 9\nendfacet\nfacet normal 4 5 6\n"},
      {"a long word",
       "solid\n" + std::string(5000, 'w') + " normal 1 2 3 outer loop vertex 4 5 6\n"},
      {"a long header line", std::string(3000, 'h') + "\n" + whole.substr(whole.find('\n') + 1)},
  };
  for (const Case &c : cases) expect_same_as_fscanf(c.text, c.what);
}

// Several solids in one text, as CFD and CAD exporters write them: every facet of every solid is
// read, and nothing after the last endsolid unless a new solid follows.
TEST(AsciiScanSolids, EverySolidsFacetsAreRead) {
  // facets first to last - 1, corner 0 of facet k at x = k
  auto facets = [](int first, int last) {
    // The range is half open: facets(0, 3) writes facets 0, 1 and 2, and facets(3, 5) carries on
    // with 3 and 4. Numbering on across solids makes a facet that is lost, doubled or out of order
    // visible in the list of x values.
    std::string out;
    for (int k = first; k < last; k++) {
      std::string x = std::to_string(k);
      out += "facet normal 0 0 1\n outer loop\n  vertex " + x + " 0 0\n  vertex " + x +
             " 1 0\n  vertex " + x + " 0 1\n endloop\nendfacet\n";
    }
    return out;
  };
  // The text is taken by value, so only the copy loses its line ends. Since every newline becomes
  // a space, the header line then runs to the end of the text.
  auto on_one_line = [](std::string text) {
    for (char &c : text) c = c == '\n' ? ' ' : c;
    return text;
  };
  struct Case {
    const char *what;
    std::string text;
    std::vector<float> corner_x;  // corner 0's x of each facet read, in order
  };
  // The expected lists are written by hand, so these cases fix the rule for solids without leaning
  // on the reference reader. Facets that must not be read have numbers of their own: in the case
  // with trailing text, facets 2 and 3 stand after endsolid, and either would show as an extra x.
  const Case cases[] = {
      {"two named solids",
       "solid a\n" + facets(0, 3) + "endsolid a\nsolid b\n" + facets(3, 5) + "endsolid b\n",
       {0, 1, 2, 3, 4}},
      {"three unnamed solids, one of them empty",
       "solid\n" + facets(0, 2) + "endsolid\nsolid\nendsolid\nsolid\n" + facets(2, 4) +
           "endsolid\n",
       {0, 1, 2, 3}},
      {"upper case and names of several words",
       "SOLID part one\n" + facets(0, 1) + "ENDSOLID part one\nSolid part two\n" + facets(1, 3) +
           "EndSolid part two\n",
       {0, 1, 2}},
      {"end solid as two words",
       "solid a\n" + facets(0, 2) + "end solid a\nsolid b\n" + facets(2, 3) + "end solid\n",
       {0, 1, 2}},
      {"a solid missing its endsolid",
       "solid a\n" + facets(0, 2) + "solid b\n" + facets(2, 4),
       {0, 1, 2, 3}},
      {"crlf line ends",
       "solid a\r\n" + facets(0, 1) + "endsolid a\r\nsolid b\r\n" + facets(1, 2) + "endsolid b\r\n",
       {0, 1}},
      {"text after the last endsolid is not read",
       "solid a\n" + facets(0, 2) + "endsolid a\n" + facets(2, 4) + "trailing 1 2 3\n",
       {0, 1}},
      {"a word that only begins with solid starts a facet",
       "solid a\n" + facets(0, 1) +
           "solidb normal 0 0 1 outer loop vertex 9 0 0 vertex 9 1 0 vertex 9 0 1 endloop "
           "endfacet\n",
       {0, 9}},
      {"a file on one line", on_one_line("solid a " + facets(0, 2) + "endsolid a"), {0, 1}},
      {"a file on one line holding two solids reads the first",
       on_one_line("solid a " + facets(0, 2) + "endsolid a solid b " + facets(2, 3) + "endsolid b"),
       {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<stl_facet> got = tavrel::scan_ascii_text(c.text.data(), c.text.size(), 4096);
    // The fatal form is needed because the next loop indexes corner_x by the facets read. It also
    // ends the test, so later cases do not run after a wrong count.
    ASSERT_EQ(got.size(), c.corner_x.size());
    for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(got[k].vertex[0].x, c.corner_x[k]) << k;
    // The check above used one block size, 4096; this runs the same text through all the block
    // sizes and compares every number, not just corner 0's x.
    expect_same_as_fscanf(c.text, c.what);
  }
}

// ---------------------------------------------------------------- random texts

// Texts from a grammar of STL-like tokens, numbers in many forms, partial numbers,
// odd white space, NUL and high bytes, long tokens, and cuts at random places.
class TextGrammar {
 public:
  // All choices come from this one generator, so a seed fixes the text. Adding, removing or
  // reordering a draw changes what the same seed produces from that point on.
  explicit TextGrammar(uint32_t seed) : rng_(seed) {}

  std::string text() {
    std::string out;
    // One text in eight starts with an empty header, one in eight with up to 199 letters h, and
    // the other six with a solid line.
    switch (pick(8)) {
      case 0: break;  // the first line is the only line, or empty
      case 1: out = std::string(pick(200), 'h'); break;
      default: out = "solid " + word(); break;
    }
    // In one text out of twenty the newline is missing, so whatever follows continues the header
    // line.
    if (pick(20) != 0) out += '\n';
    int facets = static_cast<int>(pick(12));
    for (int i = 0; i < facets; i++) {
      // The marker is put between facets, before the next one starts, so facets may follow an
      // endsolid with or without a new solid line.
      if (chance(10)) out += boundary();
      out += facet();
    }
    if (pick(2) == 0) out += "endsolid" + separator();
    // The + 1 makes both ends possible: a cut to nothing and one that keeps the whole text.
    if (pick(4) == 0 && !out.empty()) out.resize(pick(out.size() + 1));
    return out;
  }

 private:
  // The result runs from 0 to n - 1. A modulus of zero is undefined, so n = 0 gives 0 without
  // drawing a number.
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string facet() {
    static const char *const words[] = {"facet", "normal", "outer", "loop"};
    std::string out;
    // A facet is 21 tokens, nine words and twelve numbers, in the order of the usual layout. As
    // token() drops each with a chance of 3 in 100, a little under half of the facets miss at
    // least one and shift the patterns after it.
    for (int i = 0; i < 2; i++) out += token(words[i], true);
    for (int i = 0; i < 3; i++) out += token(nullptr, false);
    for (int i = 2; i < 4; i++) out += token(words[i], true);
    for (int v = 0; v < 3; v++) {
      out += token("vertex", true);
      for (int i = 0; i < 3; i++) out += token(nullptr, false);
    }
    out += token("endloop", true) + token("endfacet", true);
    return out;
  }

  // what may stand between solids: their ends and starts, in any case, with names or text
  std::string boundary() {
    static const char *const markers[] = {"endsolid", "end solid", "solid",  "ENDSOLID",
                                          "Solid",    "end",       "solidb", "endsolid solid"};
    // The 8 is the length of markers and has to change with it.
    std::string out = markers[pick(8)];
    if (chance(50)) out += " " + word();
    out += separator();
    if (chance(60)) out += std::string(chance(50) ? "solid" : "SOLID") + " " + word() + "\n";
    return out;
  }

  // the expected word or number, mostly, else anything
  std::string token(const char *expected, bool is_word) {
    // A dropped token takes its separator with it, so its neighbours stay apart as they were.
    if (chance(3)) return "";
    std::string t;
    // The argument expected is used only when is_word is true, which is why callers may pass
    // nullptr for numbers. The remaining 15 in 100 choose without regard to is_word, so words land
    // in number places and numbers in word places.
    if (chance(85)) {
      t = is_word ? expected : good_number();
    } else {
      switch (pick(4)) {
        case 0: t = word(); break;
        case 1: t = odd_number(); break;
        // Two numbers without a space between them test where the first one ends, as in 12
        // followed by .e5, which gives 12.e5.
        case 2: t = good_number() + odd_number(); break;
        default: t = good_number(); break;
      }
    }
    return t + separator();
  }

  std::string separator() {
    static const char *const common[] = {" ", "\n", "  ", " \n", "\r\n"};
    static const char *const odd[] = {"\t", "\v", "\f", "\r", "\n\n\n", "", " \t\r\n\v\f"};
    // Each test sees only what the ones before it let through: 90 in 100 are common, 1.5 a NUL,
    // about 0.4 a run of up to 300 spaces, and about 8 come from the odd list, whose empty entry
    // glues two tokens together.
    if (chance(90)) return common[pick(5)];
    // The count and character form is needed, because a "\0" literal would convert to an empty
    // string.
    if (chance(15)) return std::string(1, '\0');
    if (chance(5)) return std::string(pick(300) + 1, ' ');
    return odd[pick(7)];
  }

  std::string word() {
    // These are the characters of inf, nan, hex prefixes, exponents and signs, so random words
    // often begin like a number. There is no s, o or l, so a word never spells solid by chance;
    // those markers come from text() and boundary().
    static const char *const letters = "abcdefinxpEIN.-+0x\xa0\x85\xff";
    size_t length = chance(3) ? pick(3000) + 1 : pick(12) + 1;
    std::string w;
    for (size_t i = 0; i < length; i++) w += letters[pick(std::strlen(letters))];
    return w;
  }

  std::string digits(size_t n) {
    std::string d;
    for (size_t i = 0; i < n; i++) d += static_cast<char>('0' + pick(10));
    return d;
  }

  float any_float() {
    // Drawing the bits rather than a value spreads the floats evenly over all exponents, with both
    // signs and the subnormals included. One pattern in 256 is an infinity or nan and is replaced
    // by 1.5.
    uint32_t bits = static_cast<uint32_t>(rng_());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return std::isfinite(f) ? f : 1.5f;
  }

  std::string printed(const char *format, double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
  }

  std::string good_number() {
    switch (pick(12)) {
      // The space in the format puts a blank before numbers that have no minus sign, so such a
      // token begins with white space.
      case 0: return printed("% .8E", static_cast<double>(any_float()));
      case 1: return printed("%.9g", static_cast<double>(any_float()));
      case 2: return printed("%e", static_cast<double>(any_float()));
      // The scaling keeps %f short: the largest float, about 3.4e38, becomes 3.4e8 with nine
      // digits before the point. Small values print as 0.000000 or -0.000000.
      case 3: return printed("%f", static_cast<double>(any_float()) * 1e-30);
      case 4: return printed("%a", static_cast<double>(any_float()));
      case 5: {
        // a midpoint between two floats, printed exactly or nearly
        float f = any_float();
        // The midpoint is exact, since the sum of two neighbouring floats needs about 25 bits and
        // a double holds 53.
        double mid =
            (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
        // Seventeen digits may fall just beside the midpoint and so round the other way. Between 1
        // and the next float it is 1.000000059604644775390625, which %.17g prints as
        // 1.0000000596046448, slightly above.
        return printed(chance(50) ? "%.60g" : "%.17g", mid);
      }
      case 6: return std::to_string(static_cast<int>(pick(20001)) - 10000);
      case 7: return (chance(50) ? "-" : "") + digits(pick(30) + 1) + "." + digits(pick(30));
      // Up to 20 digits with exponents from -60 to 60 cover ordinary values as well as overflow to
      // infinity and underflow to zero.
      case 8: return digits(pick(20) + 1) + "e" + std::to_string(static_cast<int>(pick(121)) - 60);
      case 9: return "0." + std::string(pick(50), '0') + digits(pick(25) + 1);
      case 10: return digits(pick(2000) + 1);
      // Eighths from 0 to 124.875 (999 / 8) are exact in binary, and seven significant digits
      // write them in full.
      default: return printed("%.7g", pick(1000) / 8.0);
    }
  }

  std::string odd_number() {
    static const char *const forms[] = {
        "42e",    "1e+",   "1e-",  "infinit", "infinity", "INF",      "inf",  "nan",
        "NaN(7)", "nax",   "-",    "+",       ".",        "-.",       ".e5",  "0x",
        "0x.",    "0xp",   "0x1p", "0x1P+",   "-0x",      "0x1.fp-3", "1e5e", "1.2.3",
        "in",     "infi",  "n",    "na",      "e",        "00x",      "+inf", "-nan",
        "1e40",   "1e-46", "--",   "0e",      "9.",       "0",        "-0",   "1E+9999"};
    // The count is taken from the array, so forms can be added without changing this line.
    return forms[pick(sizeof forms / sizeof *forms)];
  }

  std::mt19937 rng_;
};

TEST(AsciiScanRandom, GrammarTextsReadAsFscanfReadsThem) {
  for (uint32_t seed = 1; seed <= 1500; seed++) {
    // A new grammar for each seed makes a failing text repeatable from the seed in its message
    // alone, without running the seeds before it.
    TextGrammar grammar(seed);
    std::string text = grammar.text();
    expect_same_as_fscanf(text, "seed " + std::to_string(seed));
    // The mismatch is recorded as a non-fatal failure, so the loop has to ask for it to stop at
    // the first bad seed.
    if (HasFailure()) return;
  }
}

// Every prefix of a text of tricky tokens: the end of the text falls on every byte.
TEST(AsciiScanRandom, EveryCutOfATextReadsAsFscanf) {
  const std::string text =
      "solid cut\nfacet normal -1.5e+3 0x1p-2 inf\nouter loop\nvertex 1e 2. .3\n"
      "vertex nan -0 1e-46\nvertex 16777217 4e39 infinity\nendloop\nendfacet\n"
      "facet normal 1 2 3 outer loop vertex 4 5 6 vertex 7 8 9 vertex 10 11 12\n";
  // The bound is inclusive, so the first text is empty and the last one is complete.
  for (size_t cut = 0; cut <= text.size(); cut++) {
    expect_same_as_fscanf(text.substr(0, cut), "cut at " + std::to_string(cut));
  }
}

// ---------------------------------------------------------------- through a file

// A file larger than the reader's blocks, with a long number and a long word lying
// across each block end, read by stl_open as fscanf reads it.
TEST(AsciiScanFile, LargeFileWithTokensAcrossBlockEnds) {
  std::string text = "solid big\n";
  int facet = 0;
  for (size_t k = 1; k <= 4; k++) {
    const size_t block_end = k * tavrel::kAsciiBlockSize;
    // A facet here is at most 255 bytes, so one started with 300 bytes to spare ends before
    // block_end - 1000 and the resize below only adds spaces. That also needs kAsciiBlockSize to
    // exceed about 5,100 bytes, the length of the longest special facet, or the resize would cut
    // its tail off.
    while (text.size() + 300 < block_end - 1000) {
      char buf[256];
      float s = static_cast<float>(facet++);
      std::snprintf(buf, sizeof buf,
                    "facet normal %.9g 0 1\nouter loop\nvertex %.9g 1 2\nvertex 3 %.9g 4\n"
                    "vertex 5 6 %.9g\nendloop\nendfacet\n",
                    static_cast<double>(s * 0.1f), static_cast<double>(s), static_cast<double>(-s),
                    static_cast<double>(s * 1e-3f));
      text += buf;
    }
    // Starting exactly 1000 bytes before the block end fixes where the long token lies. The word
    // begins 6 bytes in and reaches 1006 bytes past the end; the number begins 37 bytes in and,
    // being 5002 bytes long, reaches 4039 bytes past it.
    text.resize(block_end - 1000, ' ');
    // across the block end: a 2000-byte word, or a 5000-digit number
    if (k % 2 == 1) {
      // The long word stands where normal would, so the pattern of two words and three numbers
      // still holds and the facet is read in full.
      text += "facet " + std::string(2000, 'p') + " 1 2 3\nouter loop\nvertex 0 1 2\n";
    } else {
      text += "facet normal 1 2 3\nouter loop\nvertex 0." + std::string(5000, '3') + " 1 2\n";
    }
    text += "vertex 3 4 5\nvertex 6 7 8\nendloop\nendfacet\n";
  }
  text += "endsolid big\n";
  const std::vector<stl_facet> expected = fscanf_facets(text);
  // The count is known from the building: one facet per pass of the inner loop and one at each of
  // the four block ends. Checking it first keeps the comparison at the end from passing on two
  // equally short lists.
  ASSERT_EQ(expected.size(), static_cast<size_t>(facet) + 4);

  std::string path = ::testing::TempDir() + "ascii_scan_large.stl";
  FILE *fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
  stl_file stl;
  stl_open(&stl, path.c_str());
  // The checks below look only at the record in memory, so the file is removed before any of them
  // can fail.
  std::remove(path.c_str());
  // The facets are copied while the record is open, because the comparison runs after stl_close.
  std::vector<stl_facet> got(stl.facet_start, stl.facet_start + stl.stats.number_of_facets);
  EXPECT_EQ(stl.stats.facets_malloced, stl.stats.number_of_facets);
  stl_close(&stl);
  EXPECT_EQ(difference(expected, got), "");
}

}  // namespace
