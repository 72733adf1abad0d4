// The ascii reader on several threads against the reader on one: texts whose layout puts the
// stretches' starts in every awkward place (facets that keep numbers of the facet before, the
// word facet where it starts no facet, solids, the end of the reading, long tokens, one line),
// read in stretches from one byte to many facets long, give the same facets, counts, bounds and
// shortest edge.
#include "ascii_parallel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ascii_scan.h"
#include "scratch_dir.h"
#include "stl.h"
#include "test_helpers.h"

namespace {

// what one reading leaves
struct Reading {
  std::vector<stl_facet> facets;
  stl_stats stats;
};

using reader = std::function<void(stl_file *, const char *, int, int &)>;

// the file read into a record holding the given facets and bounds, as a merge finds it, or a
// fresh one (first set) as an open does
Reading read_into(const std::string &path, const std::vector<stl_facet> &before, bool first_file,
                  const reader &read) {
  stl_file stl;
  std::memset(&stl, 0, sizeof stl);
  stl.fp = std::fopen(path.c_str(), "rb");
  EXPECT_NE(stl.fp, nullptr);
  const int held = static_cast<int>(before.size());
  stl.facet_start = static_cast<stl_facet *>(std::calloc(held + 1, sizeof(stl_facet)));
  std::copy(before.begin(), before.end(), stl.facet_start);
  stl.stats.facets_malloced = held;
  stl.stats.min = {-0.0f, 0.5f, 3.0f};
  stl.stats.max = {0.0f, 0.5f, 3.0f};
  stl.stats.shortest_edge = 0.25f;
  int first = first_file ? 1 : 0;
  read(&stl, path.c_str(), held, first);
  Reading r{std::vector<stl_facet>(stl.facet_start, stl.facet_start + stl.stats.number_of_facets),
            stl.stats};
  std::fclose(stl.fp);
  std::free(stl.facet_start);
  return r;
}

void expect_same(const Reading &want, const Reading &got) {
  ASSERT_EQ(want.facets.size(), got.facets.size());
  for (size_t i = 0; i < want.facets.size(); i++) {
    ASSERT_EQ(std::memcmp(&want.facets[i], &got.facets[i], sizeof(stl_facet)), 0) << "facet " << i;
  }
  const stl_stats &s = want.stats, &t = got.stats;
  EXPECT_EQ(s.number_of_facets, t.number_of_facets);
  EXPECT_EQ(s.original_num_facets, t.original_num_facets);
  EXPECT_EQ(std::memcmp(&s.min, &t.min, sizeof s.min), 0);
  EXPECT_EQ(std::memcmp(&s.max, &t.max, sizeof s.max), 0);
  EXPECT_EQ(bits_of(s.shortest_edge), bits_of(t.shortest_edge));
}

stl_facet facet_from(float x, float y, float z) {
  stl_facet f;
  std::memset(&f, 0, sizeof f);
  f.vertex[0] = {x, y, z};
  f.vertex[1] = {x + 1, y, z};
  f.vertex[2] = {x, y + 1, z};
  return f;
}

std::string n(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
  return text;
}

std::string facet_text(float x, float y, float z) {
  return "  facet normal 0 0 " + n(z) + "\n    outer loop\n      vertex " + n(x) + " " + n(y) +
         " " + n(z) + "\n      vertex " + n(x + 1) + " " + n(y) + " -0\n      vertex " + n(x) +
         " " + n(y + 0.5f) + " " + n(-z) + "\n    endloop\n  endfacet\n";
}

// a text of count facets, each drawn from forms that trouble a reader cut at facet words
std::string mixed_text(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t k) { return rng() % k; };
  std::string text = pick(4) == 0 ? "solid facet normal on the header line\n" : "solid mixed\n";
  for (int k = 0; k < count; k++) {
    const float x = static_cast<float>(k) * 0.37f - 20.0f, y = static_cast<float>(pick(1000)) / 7;
    switch (pick(12)) {
      case 0:  // numbers missing: the facet keeps those of the facet before
        text += "facet normal 1 2 3 outer loop vertex " + n(x) + " q 6 vertex 7 8 9 vertex 1 2\n";
        text += "endloop endfacet\n";
        break;
      case 1:  // the word facet where no facet starts
        text += "facet normal 4 5 6 facet loop vertex " + n(x) + " 1 1 vertex 2 2 2 facet 3 3 3 ";
        text += "endloop endfacet\n";
        break;
      case 2: text += "endsolid mixed\nsolid facet " + std::to_string(k) + "\n"; break;
      case 3: text += "end solid\n  SOLID\tnext\r\n"; break;
      case 4:  // words instead of numbers shift the patterns
        text += "facet normal 1 2 3\nvertex " + n(x) + " 2 3\nvertex 4 5 6\nendfacet\n";
        break;
      case 5:  // a long number and a long word
        text += "facet normal 0." + std::string(3000, '7') + " 1 1 outer " + std::string(900, 'w');
        text += " vertex " + n(x) + " 2 3 vertex 4 5 6 vertex 7 8 9 endloop endfacet\n";
        break;
      case 6:
        text += "FACET\tNORMAL 1 0 0\r\nOUTER LOOP\r\nVERTEX 1e0 " + n(y) + " 2E-3\r\n";
        break;
      case 7:
        text += "facet normal 1 2 3 outer loop vertex nan inf -0 vertex " + n(x) + "facet 1 2\n";
        break;
      default: text += facet_text(x, y, static_cast<float>(k % 5)); break;
    }
  }
  return text + "endsolid mixed\n";
}

// texts in the forms the forms above do not reach, each read to its end or where reading stops
std::vector<std::string> texts() {
  std::string plain = "solid plain\n";
  for (int k = 0; k < 200; k++) plain += facet_text(static_cast<float>(k), 1, 2);
  std::string one_line = plain + "endsolid plain\n";
  for (char &c : one_line) c = c == '\n' ? ' ' : c;
  std::string stopped = plain;
  stopped.insert(stopped.size() / 2 + 3, "\nfacet normal a b c outer loop vertex a b c\n");
  std::string ended = plain + "endsolid plain\nsolidly not a solid\n" + facet_text(9, 9, 9);
  std::string cut = plain.substr(0, plain.size() - 40);
  std::vector<std::string> all = {plain + "endsolid\n", one_line, stopped, ended, cut,
                                  plain + "   \n\n"};
  for (uint32_t seed = 1; seed <= 12; seed++) all.push_back(mixed_text(seed, 150));
  return all;
}

class AsciiStretches : public ::testing::Test {
 protected:
  void TearDown() override { stl_set_threads(0); }
};

TEST_F(AsciiStretches, EveryCutIntoStretchesReadsAsTheReader) {
  ScratchDir dir;
  const std::vector<stl_facet> before = {facet_from(1, 2, 3), facet_from(-4, 5, -0.0f)};
  int text_number = 0;
  for (const std::string &text : texts()) {
    SCOPED_TRACE("text " + std::to_string(text_number++));
    const std::string path = dir.write("in.stl", text);
    for (bool first_file : {true, false}) {
      const std::vector<stl_facet> held = first_file ? std::vector<stl_facet>{} : before;
      stl_set_threads(1);
      const Reading want = read_into(path, held, first_file, tavrel::read_ascii_facets);
      for (int threads : {2, 3, 8}) {
        stl_set_threads(threads);
        for (int64_t stretch : {29, 60, 333, 5000, 1 << 20}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, stretches of " +
                       std::to_string(stretch));
          expect_same(want,
                      read_into(path, held, first_file,
                                [stretch](stl_file *stl, const char *file, int at, int &first) {
                                  tavrel::read_ascii_in_stretches(stl, file, at, first, stretch);
                                }));
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
