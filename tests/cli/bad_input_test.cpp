// Runs the tavrel program on bad input, one table row per case: the expected status and message, no
// crash signal, no hang, and no file in the run's directory changed or left behind by a failed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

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

std::string fixture(const char *name) { return read_file(fs::path(TAVREL_TEST_DATA) / name); }

// the first 84 + 50 n bytes of the four-facet binary fixture
std::string binary_facets(int n) { return fixture("tetra_binary.stl").substr(0, 84 + 50 * n); }

// bytes of a fixed engine, the same on every platform
std::string random_bytes(size_t size) {
  std::mt19937 engine(20261221);
  std::string bytes(size, '\0');
  for (char &b : bytes) b = static_cast<char>(engine() & 0xff);
  return bytes;
}

struct Corner {
  std::string x, y, z;
};

std::string ascii_stl(const std::vector<std::vector<Corner>> &facets) {
  std::string text = "solid test\n";
  for (const auto &f : facets) {
    text += "  facet normal 0 0 0\n    outer loop\n";
    for (const Corner &c : f) text += "      vertex " + c.x + " " + c.y + " " + c.z + "\n";
    text += "    endloop\n  endfacet\n";
  }
  return text + "endsolid test\n";
}

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// a thousand facets sharing the edge from (0, 0, 0) to (0, 0, 1)
std::string edge_fan(int count) {
  std::vector<std::vector<Corner>> facets;
  for (int k = 0; k < count; k++) {
    double t = 2 * std::numbers::pi * k / count;
    facets.push_back(
        {{"0", "0", "0"}, {"0", "0", "1"}, {number(std::cos(t)), number(std::sin(t)), "0.5"}});
  }
  return ascii_stl(facets);
}

// a binary file of the given size whose bytes past the first record are a hole (no disk used)
bool sparse_binary(const fs::path &p, uint64_t size, int32_t count_field) {
  std::string head = binary_facets(1);
  std::memcpy(head.data() + 80, &count_field, sizeof count_field);
  write_file(p, head);
  std::error_code error;
  fs::resize_file(p, size, error);
  return !error;
}

struct Limits {
  rlim_t file_size = RLIM_INFINITY;      // RLIMIT_FSIZE: writes past it fail with EFBIG
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS, for allocations that must fail
};

// What the run must show: status, and a text on one stream.
struct Expect {
  int status;
  bool on_stderr;
  std::string text;
};

struct Row {
  const char *name;
  // makes the row's files in dir and gives the arguments; an empty result skips the row
  std::function<std::vector<std::string>(const fs::path &dir)> setup;
  Expect expect;
  Limits limits = {};
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

struct RunResult {
  int status = -1;  // exit status, or -1 after a signal
  int signal = 0;   // the signal that ended the run
  bool timed_out = false;
  std::string out, err;
};

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

RunResult run_tavrel(const fs::path &dir, const std::vector<std::string> &args,
                     const Limits &limits) {
  std::vector<std::string> words = {"tavrel"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  fs::path out_path = dir.string() + ".stdout", err_path = dir.string() + ".stderr";

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
      _exit(126);
    // a write past the file size limit then fails with EFBIG instead of killing the process
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit file_size = {limits.file_size, limits.file_size};
    struct rlimit address_space = {limits.address_space, limits.address_space};
    if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(126);
    if (!sanitized() && setrlimit(RLIMIT_AS, &address_space) != 0) _exit(126);
    // the address sanitizer reserves more address space than any limit allows; it gets its own
    if (limits.address_space != RLIM_INFINITY) {
      std::string options = "allocator_may_return_null=1:max_allocation_size_mb=" +
                            std::to_string(limits.address_space >> 20);
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    execv(TAVREL_BINARY, argv.data());
    _exit(127);
  }

  RunResult r;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

std::map<std::string, std::string> regular_files(const fs::path &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), dir).string();
    // the sparse files are compared by size only
    files[name] = e.file_size() > (uint64_t{1} << 24) ? "size " + std::to_string(e.file_size())
                                                      : read_file(e.path());
  }
  return files;
}

std::vector<std::string> just(std::vector<std::string> args) { return args; }

const char *const kWrongSize = " has the wrong size.\n";

const Row kRows[] = {
    {"missing_file",
     [](const fs::path &) { return just({"missing.stl"}); },
     {1, true,
      "stl_initialize: Couldn't open missing.stl for reading: No such file or directory\n"}},
    {"directory",
     [](const fs::path &d) {
       fs::create_directory(d / "mesh.stl");
       return just({"mesh.stl"});
     },
     {1, true, "stl_initialize: Couldn't open mesh.stl for reading: Is a directory\n"}},
    {"empty_file",
     [](const fs::path &d) {
       write_file(d / "empty.stl", "");
       return just({"empty.stl"});
     },
     {0, false, "Number of facets                 :     0                   0\n"}},
    // too short for the kind test to see any byte past the header: text without facets
    {"file_of_83_bytes",
     [](const fs::path &d) {
       write_file(d / "short.stl", binary_facets(0).substr(0, 83));
       return just({"short.stl"});
     },
     {0, false, "Number of facets                 :     0                   0\n"}},
    {"truncated_binary",
     [](const fs::path &d) {
       write_file(d / "cut.stl", binary_facets(4).substr(0, 250));
       return just({"cut.stl"});
     },
     {1, true, std::string("The file cut.stl") + kWrongSize}},
    {"binary_of_one_facet",
     [](const fs::path &d) {
       write_file(d / "one.stl", binary_facets(1));
       return just({"one.stl"});
     },
     {1, true, std::string("The file one.stl") + kWrongSize}},
    {"binary_of_two_facets",
     [](const fs::path &d) {
       write_file(d / "two.stl", binary_facets(2));
       return just({"two.stl"});
     },
     {1, true, std::string("The file two.stl") + kWrongSize}},
    {"binary_of_three_facets",
     [](const fs::path &d) {
       write_file(d / "three.stl", binary_facets(3));
       return just({"three.stl"});
     },
     {1, true, std::string("The file three.stl") + kWrongSize}},
    {"random_bytes",
     [](const fs::path &d) {
       write_file(d / "noise.stl", random_bytes(1000));
       return just({"noise.stl"});
     },
     {1, true, std::string("The file noise.stl") + kWrongSize}},
    // the same noise cut to the size of ten binary facets is a mesh like any other
    {"random_bytes_of_a_binary_size",
     [](const fs::path &d) {
       write_file(d / "noise.stl", random_bytes(84 + 50 * 10));
       return just({"noise.stl"});
     },
     {0, false, "Number of facets                 :    10 "}},
    // the patterns convert what they can ("3..4" gives 3, then .4): two facets of zeros
    {"ascii_with_garbage_numbers",
     [](const fs::path &d) {
       write_file(d / "junk.stl",
                  ascii_stl({{{"x", "y", "z"}, {"1x", "--2", "3..4"}, {"+", ".", "e5"}}}));
       return just({"junk.stl"});
     },
     {0, false, "Number of facets                 :     2                   0\n"}},
    {"nan_and_infinite_coordinates",
     [](const fs::path &d) {
       write_file(d / "nan.stl",
                  ascii_stl({{{"nan", "0", "0"}, {"1", "0", "0"}, {"0", "1", "0"}},
                             {{"inf", "-inf", "0"}, {"1", "nan", "0"}, {"0", "1", "inf"}},
                             {{"0", "0", "0"}, {"1", "0", "0"}, {"nan", "nan", "nan"}}}));
       return just({"nan.stl"});
     },
     {0, false, "Number of facets                 :     3 "}},
    {"huge_coordinates",
     [](const fs::path &d) {
       Corner o = {"0", "0", "0"}, x = {"1e38", "0", "0"}, y = {"0", "1e38", "0"},
              z = {"0", "0", "1e38"};
       write_file(d / "huge.stl", ascii_stl({{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}}));
       return just({"huge.stl"});
     },
     {0, false, "Number of facets                 :     4                   4\n"}},
    {"fan_of_a_thousand_facets_on_one_edge",
     [](const fs::path &d) {
       write_file(d / "fan.stl", edge_fan(1000));
       return just({"fan.stl"});
     },
     {0, false, "Number of facets                 :  1000 "}},
    {"output_in_a_missing_directory",
     [](const fs::path &d) {
       write_file(d / "cube.stl", fixture("cube.stl"));
       return just({"-b", "nowhere/out.stl", "cube.stl"});
     },
     {1, true,
      "stl_write_binary: Couldn't open nowhere/out.stl for writing: No such file or directory\n"}},
    {"unwritable_output",
     [](const fs::path &d) {
       write_file(d / "cube.stl", fixture("cube.stl"));
       fs::create_directory(d / "locked");
       fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       if (access((d / "locked").c_str(), W_OK) == 0) return just({});
       return just({"-b", "locked/out.stl", "cube.stl"});
     },
     {1, true, "stl_write_binary: Couldn't open locked/out.stl for writing: Permission denied\n"}},
    {"full_device",
     [](const fs::path &d) {
       write_file(d / "cube.stl", fixture("cube.stl"));
       if (!fs::exists("/dev/full")) return just({});
       return just({"-a", "/dev/full", "cube.stl"});
     },
     {1, true, "stl_write_ascii: Couldn't write /dev/full: No space left on device\n"}},
    // the input is rewritten in place and the write fails part way: the input must stay whole
    {"input_overwritten_in_place_fails_half_way",
     [](const fs::path &d) {
       write_file(d / "cube.stl", fixture("cube.stl"));
       return just({"-b", "cube.stl", "cube.stl"});
     },
     {1, true, "stl_write_binary: Couldn't write cube.stl: File too large\n"},
     {300, RLIM_INFINITY}},
    // the size gives 2^31 facets, one more than a count can hold
    {"binary_claiming_two_to_the_31_facets",
     [](const fs::path &d) {
       if (!sparse_binary(d / "claim.stl", 84 + 50 * (uint64_t{1} << 31), INT32_MIN))
         return just({});
       return just({"claim.stl"});
     },
     {1, true, std::string("The file claim.stl") + kWrongSize}},
    // two thousand million facets: more memory than the run may have
    {"binary_file_of_100_gb",
     [](const fs::path &d) {
       if (!sparse_binary(d / "big.stl", 84 + 50 * uint64_t{2000000000}, 2000000000))
         return just({});
       return just({"big.stl"});
     },
     {1, true, "stl_initialize: Cannot allocate memory\n"},
     {RLIM_INFINITY, rlim_t{4} << 30}},
};

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, EndsWithItsMessageAndStatusAndLeavesTheFilesAlone) {
  const Row &row = GetParam();
  fs::path dir =
      fs::temp_directory_path() / ("tavrel-bad-input-" + std::to_string(getpid()) + "-" + row.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> args = row.setup(dir);
  if (args.empty()) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
    GTEST_SKIP() << "not possible here: permission checks do not apply (running as root), "
                    "or the device or sparse files are missing";
  }
  std::map<std::string, std::string> before = regular_files(dir);

  RunResult r = run_tavrel(dir, args, row.limits);
  EXPECT_FALSE(r.timed_out) << "no end within " << kTimeout.count() << " s";
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, row.expect.status) << r.out << r.err;
  const std::string &stream = row.expect.on_stderr ? r.err : r.out;
  EXPECT_NE(stream.find(row.expect.text), std::string::npos)
      << "missing: " << row.expect.text << "\nin:\n"
      << stream;
  // no row writes over a file of its own on success, so every row must leave them all alone
  EXPECT_EQ(before, regular_files(dir)) << "the run changed files or left files behind";

  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Number arguments are whole finite numbers or a usage error that acts on nothing; what strtod
// and strtol read as whole numbers, hex floats and exponents among them, is taken.
TEST(NumberArguments, BadOnesAreUsageErrorsAndGoodOnesAreTaken) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // on standard error for an error, on standard output otherwise
  };
  const Case cases[] = {
      {{"--scale=abc"}, 1, "tavrel: invalid number 'abc' for --scale\n"},
      {{"--scale=2x"}, 1, "tavrel: invalid number '2x' for --scale\n"},
      {{"--scale="}, 1, "tavrel: invalid number '' for --scale\n"},
      {{"--x-rotate=nan"}, 1, "tavrel: invalid number 'nan' for --x-rotate\n"},
      {{"--y-rotate=inf"}, 1, "tavrel: invalid number 'inf' for --y-rotate\n"},
      {{"--z-rotate=1e300"}, 1, "tavrel: invalid number '1e300' for --z-rotate\n"},
      {{"--scale", "-c"}, 1, "tavrel: invalid number '-c' for --scale\n"},
      {{"-t", "0.1mm"}, 1, "tavrel: invalid number '0.1mm' for --tolerance\n"},
      {{"-m", ""}, 1, "tavrel: invalid number '' for --increment\n"},
      {{"-i", "2.5"}, 1, "tavrel: invalid number '2.5' for --iterations\n"},
      {{"--iterations=4294967297"}, 1, "tavrel: invalid number '4294967297' for --iterations\n"},
      {{"--translate=1,,2"}, 1, "tavrel: invalid number '1,,2' for --translate\n"},
      {{"--translate=1,2,3,4"}, 1, "tavrel: invalid number '1,2,3,4' for --translate\n"},
      {{"--translate=1,x"}, 1, "tavrel: invalid number '1,x' for --translate\n"},
      {{"--scale=0x1p-2"}, 0, "Scaling by factor 0.250000...\n"},
      {{"--scale=2.5e1"}, 0, "Scaling by factor 25.000000...\n"},
      {{"--scale=  3  "}, 0, "Scaling by factor 3.000000...\n"},
      {{"--translate= 1 , 2"}, 0, "Translating to 1.000000, 2.000000, 0.000000 ...\n"},
      {{"-i", " 3 "}, 0, "Iteration=1 of 3"},
  };
  fs::path dir = fs::temp_directory_path() / ("tavrel-numbers-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "cube.stl", fixture("cube_damaged.stl"));
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("cube.stl");
    RunResult r = run_tavrel(dir, args, Limits{});
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err, c.text + "Try 'tavrel --help' for more information.\n");
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
