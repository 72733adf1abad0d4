// The tavrel program with 1, 2, 3 and 8 threads on the same inputs and jobs: exit status,
// standard output, standard error and every written file must be the same bytes for every count.
// The inputs are tori large enough that the exact check, the readers and the writers share out
// their work (ordered, shuffled and damaged, binary and ASCII), ASCII texts whose layout a
// reader split at facet boundaries must join exactly (several solids, a facet that stops the
// reading, irregular white space, one line), and the bundled fixtures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_gen.h"

namespace fs = std::filesystem;

namespace {

const int kThreadCounts[] = {1, 2, 3, 8};
constexpr long kFacets = 60000;  // enough for several pieces of every parallel step

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &p, const std::string &bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// what one run leaves: status, streams and the files of its directory
struct Outcome {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> files;
};

Outcome run_in(const fs::path &dir, const std::vector<std::string> &args) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> copies = args;
  std::string name = "tavrel";
  std::vector<char *> argv = {name.data()};
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
        !std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "r", stdin)) {
      _exit(126);
    }
    execv(TAVREL_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = read_file(out);
  o.err = read_file(err);
  for (const auto &e : fs::directory_iterator(dir)) o.files[e.path().filename()] = read_file(e.path());
  fs::remove(out);
  fs::remove(err);
  fs::remove_all(dir);
  return o;
}

// the jobs, each with the input appended; the stages that connect facets also write the mesh
// they leave
const std::vector<std::vector<std::string>> kJobs = {
    {"-b", "out.stl", "-a", "out-ascii.stl", "--write-off=out.off", "--write-dxf=out.dxf",
     "--write-vrml=out.wrl", "--json=report.json"},
    {"-e", "--json=report.json"},
    {"-c", "-a", "out.stl", "-b", "out-binary.stl"},
    {"-c", "--write-off=out.off", "--write-dxf=out.dxf", "--write-vrml=out.wrl"},
    {"-n", "-u", "-f", "-d", "-v", "-b", "out.stl"},
    {"--x-rotate=30", "--scale=-2", "--reverse-all", "-a", "out.stl"},
    {"--merge=partner.stl", "-b", "out.stl", "--write-vrml=out.wrl"},
#if TAVREL_TEST_WITH_3MF
    {"-o", "out.ply", "-o", "out.obj", "-o", "out.3mf"},
#else
    {"-o", "out.ply", "-o", "out.obj"},
#endif
    {"-c", "--ascii", "-o", "out.ply", "-o", "out.stl"},
};

meshgen::mesh torus(bool shuffle, bool damage) {
  meshgen::options opt;
  opt.target_facets = kFacets;
  opt.shuffle = shuffle;
  opt.damage = damage;
  return meshgen::generate(opt);
}

std::string torus_file(bool shuffle, bool damage, bool ascii) {
  const fs::path temp =
      fs::temp_directory_path() / ("tavrel-threads-torus-" + std::to_string(getpid()));
  std::FILE *fp = std::fopen(temp.c_str(), "wb");
  EXPECT_NE(fp, nullptr);
  if (fp == nullptr) return "";
  const meshgen::mesh m = torus(shuffle, damage);
  const bool written =
      ascii ? meshgen::write_ascii(fp, "torus", m.facets) : meshgen::write_binary(fp, "torus", m.facets);
  std::fclose(fp);
  EXPECT_TRUE(written);
  std::string bytes = read_file(temp);
  fs::remove(temp);
  return bytes;
}

// where each facet of the text starts
std::vector<size_t> facet_starts(const std::string &text) {
  std::vector<size_t> starts;
  for (size_t at = text.find("  facet normal"); at != std::string::npos;
       at = text.find("  facet normal", at + 1)) {
    starts.push_back(at);
  }
  return starts;
}

// the torus cut into solids of varied sizes, with end lines in the forms the reader takes
std::string several_solids(const std::string &text) {
  const std::vector<size_t> starts = facet_starts(text);
  const size_t body_end = text.rfind("endsolid");
  const char *const ends[] = {"endsolid part\n", "end solid\n", "ENDSOLID\r\n\n  \n", "endsolid\t"};
  std::string result = text.substr(0, starts[0]);
  size_t from = starts[0];
  int k = 0;
  for (size_t cut : {starts.size() / 7, starts.size() / 3, starts.size() / 3 + 1, starts.size() - 5}) {
    result += text.substr(from, starts[cut] - from);
    result += ends[k % 4];
    result += k % 2 == 0 ? "solid next\n" : "  SOLID\tnext part \n\n";
    from = starts[cut];
    k++;
  }
  return result + text.substr(from, body_end - from) + "endsolid torus\n";
}

// a facet with a missing number three fifths of the way: reading stops at it
std::string stopped_reading(const std::string &text) {
  const std::vector<size_t> starts = facet_starts(text);
  std::string result = text;
  const size_t at = result.find("vertex", starts[starts.size() * 3 / 5]);
  const size_t line_end = result.find('\n', at);
  result.replace(at, line_end - at, "vertex 1.0 oops");
  return result;
}

// white space of every kind between the words, exponents in lower case, words in capitals
std::string irregular_space(const std::string &text) {
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  size_t line = 0;
  for (size_t at = 0; at < text.size(); at++) {
    const char c = text[at];
    if (c == '\n') {
      line++;
      result += line % 5 == 0 ? "\r\n" : line % 7 == 0 ? "\n\n\t " : "\n";
    } else if (c == ' ' && line % 3 == 0) {
      result += " \t ";
    } else if (c == 'E' && line % 11 == 0) {
      result += 'e';
    } else if (c == 'v' && line % 13 == 0 && text.compare(at, 6, "vertex") == 0) {
      result += "VERTEX";
      at += 5;
    } else {
      result += c;
    }
  }
  return result;
}

// every newline a blank: the reader starts at the first "facet normal"
std::string one_line(const std::string &text) {
  std::string result = text;
  std::replace(result.begin(), result.end(), '\n', ' ');
  return result;
}

// an input by its name: a torus, a text made from the shuffled damaged torus, or a fixture
std::string input_bytes(const std::string &name) {
  if (name.rfind("data-", 0) == 0) {
    return read_file(fs::path(TAVREL_TEST_DATA) / (name.substr(5) + ".stl"));
  }
  const bool shuffle = name.find("shuffled") != std::string::npos;
  const bool damage = name.find("damaged") != std::string::npos;
  if (name.find("binary") != std::string::npos) return torus_file(shuffle, damage, false);
  if (name.find("ascii") != std::string::npos) return torus_file(shuffle, damage, true);
  const std::string text = torus_file(true, true, true);
  if (name == "several-solids") return several_solids(text);
  if (name == "stopped-reading") return stopped_reading(text);
  if (name == "irregular-space") return irregular_space(text);
  return one_line(text);
}

std::vector<std::string> input_names() {
  std::vector<std::string> names = {"ordered-binary", "shuffled-binary", "damaged-binary",
                                    "shuffled-ascii", "damaged-ascii",   "several-solids",
                                    "stopped-reading", "irregular-space", "one-line"};
  std::vector<std::string> fixtures;
  for (const auto &e : fs::directory_iterator(TAVREL_TEST_DATA)) {
    if (e.path().extension() == ".stl") fixtures.push_back("data-" + e.path().stem().string());
  }
  std::sort(fixtures.begin(), fixtures.end());
  names.insert(names.end(), fixtures.begin(), fixtures.end());
  return names;
}

class Threads : public ::testing::TestWithParam<std::string> {};

TEST_P(Threads, EveryCountGivesTheSameBytes) {
  const std::string &name = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("tavrel-threads-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / (name + ".stl");
  write_file(input, input_bytes(name));
  const fs::path partner = fs::path(TAVREL_TEST_DATA) / "cube_damaged.stl";
  const fs::path work = dir / "run";
  for (const std::vector<std::string> &job : kJobs) {
    std::string described;
    for (const std::string &a : job) described += a + " ";
    SCOPED_TRACE(described + name);
    std::vector<Outcome> outcomes;
    for (int threads : kThreadCounts) {
      std::vector<std::string> args = {"--threads=" + std::to_string(threads)};
      for (const std::string &a : job) {
        args.push_back(a == "--merge=partner.stl" ? "--merge=" + partner.string() : a);
      }
      args.push_back(input.string());
      outcomes.push_back(run_in(work, args));
    }
    const Outcome &one = outcomes[0];
    EXPECT_FALSE(one.files.empty() && one.out.empty()) << "the job did nothing";
    for (size_t k = 1; k < outcomes.size(); k++) {
      const Outcome &o = outcomes[k];
      const int threads = kThreadCounts[k];
      EXPECT_EQ(o.status, one.status) << threads << " threads";
      EXPECT_TRUE(o.out == one.out) << "standard output differs with " << threads << " threads";
      EXPECT_TRUE(o.err == one.err) << "standard error differs with " << threads << " threads";
      ASSERT_EQ(o.files.size(), one.files.size()) << threads << " threads";
      for (const auto &[file, bytes] : one.files) {
        auto found = o.files.find(file);
        ASSERT_NE(found, o.files.end()) << file << " missing with " << threads << " threads";
        EXPECT_TRUE(found->second == bytes) << file << " differs with " << threads << " threads";
      }
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Threads, ::testing::ValuesIn(input_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
