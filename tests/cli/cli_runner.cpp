// Runs the tavrel program on each stored case and compares status, output streams and files.
//
// A case is a directory under cases/ holding:
//   args     one command-line argument per line (the program is invoked as "tavrel")
//   stdout   expected standard output (absent: empty)
//   stderr   expected standard error (absent: empty)
//   status   expected exit status (absent: 0)
//   files/   every file the run must leave in its working directory, byte for byte
//   stdin    the name of a file, relative to the working directory, piped to standard input
// The run takes place in a fresh directory in which "data" names tests/data.
// With TAVREL_REGENERATE=1 in the environment the expectations are rewritten
// from the actual run instead; review them with git diff before committing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &p, const std::string &text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::vector<std::string> read_args(const fs::path &p) {
  std::vector<std::string> args;
  std::istringstream in(read_file(p));
  std::string line;
  while (std::getline(in, line)) args.push_back(line);
  return args;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

RunResult run_tavrel(const fs::path &workdir, const std::vector<std::string> &args,
                     const std::string &input = "") {
  std::vector<char *> argv;
  std::string name = "tavrel";
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  fs::path out_path = workdir.parent_path() / (workdir.filename().string() + ".stdout");
  fs::path err_path = workdir.parent_path() / (workdir.filename().string() + ".stderr");
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return RunResult{};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[1]);
    if (dup2(pipe_ends[0], 0) < 0) _exit(126);
    if (chdir(workdir.c_str()) != 0) _exit(126);
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) {
      _exit(126);
    }
    execv(TAVREL_BINARY, argv.data());
    _exit(127);
  }
  close(pipe_ends[0]);
  // a run that ends before reading its input must not end the test with it
  std::signal(SIGPIPE, SIG_IGN);
  // the child reads the whole of its standard input before it writes anything
  for (size_t at = 0; at < input.size();) {
    ssize_t put = write(pipe_ends[1], input.data() + at, input.size() - at);
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  close(pipe_ends[1]);
  RunResult r;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

std::vector<std::string> files_in(const fs::path &dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink())
      names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(TAVREL_CLI_CASES)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool regenerating() {
  const char *r = std::getenv("TAVREL_REGENERATE");
  return r != nullptr && std::string(r) == "1";
}

class Cli : public ::testing::TestWithParam<std::string> {};

TEST_P(Cli, MatchesExpectations) {
  fs::path case_dir = fs::path(TAVREL_CLI_CASES) / GetParam();
  fs::path workdir =
      fs::temp_directory_path() / ("tavrel-cli-" + std::to_string(getpid()) + "-" + GetParam());
  fs::remove_all(workdir);
  fs::create_directories(workdir);
  fs::create_directory_symlink(TAVREL_TEST_DATA, workdir / "data");

  std::string input;
  if (fs::exists(case_dir / "stdin")) {
    std::string name = read_file(case_dir / "stdin");
    input = read_file(workdir / name.substr(0, name.find('\n')));
  }
  RunResult r = run_tavrel(workdir, read_args(case_dir / "args"), input);
  fs::remove(workdir / "data");
  std::vector<std::string> produced = files_in(workdir);

  if (regenerating()) {
    write_file(case_dir / "stdout", r.out);
    write_file(case_dir / "stderr", r.err);
    write_file(case_dir / "status", std::to_string(r.status) + "\n");
    fs::remove_all(case_dir / "files");
    for (const std::string &f : produced) {
      fs::create_directories((case_dir / "files" / f).parent_path());
      fs::copy_file(workdir / f, case_dir / "files" / f);
    }
  } else {
    std::string status_text =
        fs::exists(case_dir / "status") ? read_file(case_dir / "status") : "0\n";
    EXPECT_EQ(std::stoi(status_text), r.status);
    EXPECT_EQ(read_file(case_dir / "stdout"), r.out);
    EXPECT_EQ(read_file(case_dir / "stderr"), r.err);
    EXPECT_EQ(files_in(case_dir / "files"), produced);
    for (const std::string &f : produced) {
      if (fs::exists(case_dir / "files" / f)) {
        EXPECT_TRUE(read_file(case_dir / "files" / f) == read_file(workdir / f))
            << "written file differs: " << f;
      }
    }
  }
  fs::remove_all(workdir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cli, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace

// Each writer on standard output gives the bytes it writes to a file, and the messages of that
// run go to standard error, in the same order as they would have gone to standard output.
TEST(CliStandardOutput, EveryWriterGivesTheBytesOfItsFile) {
  const std::vector<std::vector<std::string>> writers = {
      {"-b"}, {"-a"}, {"--write-off="}, {"--write-dxf="}, {"--write-vrml="}, {"--json="}};
  fs::path workdir =
      fs::temp_directory_path() / ("tavrel-cli-" + std::to_string(getpid()) + "-out");
  fs::remove_all(workdir);
  fs::create_directories(workdir);
  fs::create_directory_symlink(TAVREL_TEST_DATA, workdir / "data");
  for (const std::vector<std::string> &w : writers) {
    const std::string &option = w[0];
    SCOPED_TRACE(option);
    auto args_for = [&](const std::string &name) {
      return option.back() == '=' ? std::vector<std::string>{option + name, "data/cube_damaged.stl"}
                                  : std::vector<std::string>{option, name, "data/cube_damaged.stl"};
    };
    RunResult to_file = run_tavrel(workdir, args_for("out"));
    RunResult to_stdout = run_tavrel(workdir, args_for("-"));
    ASSERT_EQ(to_file.status, 0);
    ASSERT_EQ(to_stdout.status, 0);
    EXPECT_TRUE(to_stdout.out == read_file(workdir / "out"));
    // the file run's messages, but for the output's name
    std::string messages = to_file.out;
    size_t named = messages.find(" out\n");
    if (named != std::string::npos) messages.replace(named, 5, " -\n");
    EXPECT_EQ(to_stdout.err, to_file.err + messages);
    fs::remove(workdir / "out");
  }
  fs::remove(workdir / "data");
  fs::remove_all(workdir);
}

namespace {

// a fresh working directory in which "data" names tests/data
fs::path fresh_workdir(const std::string &name) {
  fs::path workdir =
      fs::temp_directory_path() / ("tavrel-cli-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(workdir);
  fs::create_directories(workdir);
  fs::create_directory_symlink(TAVREL_TEST_DATA, workdir / "data");
  return workdir;
}

}  // namespace

// An output named by its extension gives the bytes and the progress line of the option that
// writes its format.
TEST(CliOutputByExtension, SameAsTheOptionOfItsFormat) {
  struct Case {
    std::vector<std::string> by_extension, by_option;
  };
  const Case cases[] = {
      {{"-o", "x.stl"}, {"-b", "x.stl"}},
      {{"--ascii", "-o", "x.stl"}, {"-a", "x.stl"}},
      {{"-o", "x.off"}, {"--write-off=x.off"}},
      {{"-o", "x.wrl"}, {"--write-vrml=x.wrl"}},
      {{"--output=x.dxf"}, {"--write-dxf=x.dxf"}},
  };
  fs::path workdir = fresh_workdir("by-extension");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.by_option[0]);
    std::string bytes[2], progress[2];
    for (int k = 0; k < 2; k++) {
      std::vector<std::string> args = k == 0 ? c.by_extension : c.by_option;
      args.push_back("data/cube_damaged.stl");
      RunResult r = run_tavrel(workdir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string name = c.by_option.back();
      name = name.substr(name.find('=') + 1);
      bytes[k] = read_file(workdir / name);
      progress[k] = r.out;
      fs::remove(workdir / name);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
    EXPECT_EQ(progress[0], progress[1]);
  }
  fs::remove(workdir / "data");
  fs::remove_all(workdir);
}

// Every abbreviation of a long option that was unambiguous before --output and --ascii still
// names that option alone, and so does every unambiguous abbreviation of the two: a run with it
// is neither refused as ambiguous nor as unknown.
TEST(CliOutputByExtension, AbbreviationsKeepTheirMeaning) {
  fs::path workdir = fresh_workdir("abbreviations");
  struct Option {
    std::string name;      // without "--"
    std::string argument;  // "=..." for one that takes an argument
  };
  std::vector<Option> options;
  const std::regex line(R"(^ (?:-[a-z], |    )--([a-z-]+)(=([a-z,]+))? )");
  std::istringstream help(run_tavrel(workdir, {"--help"}).out);
  for (std::string text; std::getline(help, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    // a file name where the option takes one, a number otherwise
    options.push_back({m[1], !m[2].matched ? "" : m[3] == "name" ? "=x.stl" : "=1"});
  }
  ASSERT_GE(options.size(), 30u);
  auto unique_among = [&options](const std::string &prefix, bool earlier_only) {
    int matches = 0;
    for (const Option &o : options) {
      if (earlier_only && (o.name == "output" || o.name == "ascii")) continue;
      if (o.name.compare(0, prefix.size(), prefix) == 0) matches++;
    }
    return matches == 1;
  };
  for (const Option &o : options) {
    const bool added = o.name == "output" || o.name == "ascii";
    for (size_t length = 1; length <= o.name.size(); length++) {
      const std::string prefix = o.name.substr(0, length);
      if (!unique_among(prefix, !added)) continue;
      const std::string argument = o.name == "output" ? "=x.ply" : o.argument;
      RunResult r = run_tavrel(workdir, {"--" + prefix + argument, "--version"});
      EXPECT_EQ(r.status, 0) << "--" << prefix << argument << ": " << r.err;
      EXPECT_EQ(r.err, "") << "--" << prefix << argument;
    }
  }
  fs::remove(workdir / "data");
  fs::remove_all(workdir);
}
