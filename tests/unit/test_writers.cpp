// Tests of every writer's file: failures, replaced files, links and permissions.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "output_formats.h"
#include "scratch_dir.h"
#include "stl.h"

namespace {

// ---------------------------------------------------------------- every writer's file

using Writer = void (*)(const stl_file *, const char *);

struct NamedWriter {
  const char *operation;
  Writer write;
};

// every writer that writes a file by name (the 3MF writer where the build has it)
std::vector<NamedWriter> file_writers() {
  std::vector<NamedWriter> writers = {
      {"stl_write_ascii", [](const stl_file *s, const char *f) { stl_write_ascii(s, f, "x"); }},
      {"stl_write_binary", [](const stl_file *s, const char *f) { stl_write_binary(s, f, "x"); }},
      {"stl_write_dxf", [](const stl_file *s, const char *f) { stl_write_dxf(s, f, "x"); }},
      {"stl_print_neighbors", stl_print_neighbors},
      {"stl_write_quad_object", stl_write_quad_object},
      {"stl_write_off", stl_write_off},
      {"stl_write_vrml", stl_write_vrml},
      {"stl_write_ply", [](const stl_file *s, const char *f) { stl_write_ply(s, f, 0); }},
      {"stl_write_ply", [](const stl_file *s, const char *f) { stl_write_ply(s, f, 1); }},
      {"stl_write_obj", stl_write_obj},
  };
  if (tavrel::writes_3mf()) writers.push_back({"stl_write_3mf", stl_write_3mf});
  return writers;
}

const std::vector<NamedWriter> kFileWriters = file_writers();

// a mesh every writer takes: the indexed writers need its shared vertices
class WriterMesh : public TestMesh {
 public:
  explicit WriterMesh(const std::vector<stl_facet> &facets) : TestMesh(facets) {
    stl_generate_shared_vertices(&stl);
  }
};

// the bytes a writer puts into a new file
std::string fresh_output(const NamedWriter &w, const stl_file &stl) {
  ScratchDir dir;
  std::string path = dir.path_of("fresh");
  w.write(&stl, path.c_str());
  return read_file(path);
}

// in a death-test child: writes past the size limit fail with EFBIG instead of a signal
void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = {bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
}

// in a death-test child: permission bits apply, even for a test run by root
void become_unprivileged() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

bool can_become_unprivileged() {
  if (geteuid() != 0) return true;
  pid_t child = fork();
  if (child == 0) {
    become_unprivileged();
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

enum class Child { as_is, unprivileged, size_limited };

// A failed open or write ends the run with status 1 and its message, and leaves every file as it
// was: an existing file keeps its bytes, and no new or temporary file is left behind.
TEST(StlWritersDeathTest, FailuresEndWithStatusOneAndLeaveTheFilesAsTheyWere) {
  const bool unprivileged = can_become_unprivileged();
  WriterMesh mesh(separate_facets(400));  // every writer's output well past a few kilobytes
  for (const NamedWriter &w : kFileWriters) {
    SCOPED_TRACE(w.operation);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string part = dir.write("part.stl", "old contents\n");
    const std::string locked = dir.write("locked.stl", "old contents\n");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    const std::string closed = dir.subdir("closed");
    const std::string inside = dir.write("closed/inside.stl", "old contents\n");
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    const std::vector<std::string> before = dir.names();

    struct Case {
      const char *what;
      std::string path;
      Child child;
      std::string message;  // after "<operation>: "
    };
    const std::string missing = dir.path_of("no/such/dir/out");
    const Case cases[] = {
        {"missing directory", missing, Child::as_is,
         "Couldn't open " + missing + " for writing: No such file or directory"},
        {"a directory", closed, Child::unprivileged,
         "Couldn't open " + closed + " for writing: Is a directory"},
        {"existing file without write permission", locked, Child::unprivileged,
         "Couldn't open " + locked + " for writing: Permission denied"},
        {"new file in a directory without write permission", closed + "/new.stl",
         Child::unprivileged,
         "Couldn't open " + closed + "/new.stl for writing: Permission denied"},
        {"a full device", "/dev/full", Child::as_is,
         "Couldn't write /dev/full: No space left on device"},
        {"existing file past the file-size limit", part, Child::size_limited,
         "Couldn't write " + part + ": File too large"},
        {"new file past the file-size limit", dir.path_of("new.stl"), Child::size_limited,
         "Couldn't write " + dir.path_of("new.stl") + ": File too large"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.child == Child::unprivileged && !unprivileged) continue;
      const std::string pattern = std::string("^") + w.operation + ": " + c.message + "\n$";
      EXPECT_EXIT(
          {
            if (c.child == Child::unprivileged) become_unprivileged();
            if (c.child == Child::size_limited) limit_file_size(4096);
            w.write(&mesh.stl, c.path.c_str());
          },
          ::testing::ExitedWithCode(1), pattern);
    }
    for (const std::string &old : {part, locked, inside})
      EXPECT_EQ(read_file(old), "old contents\n");
    EXPECT_EQ(dir.names(), before);
    chmod(closed.c_str(), 0755);
  }
  if (!unprivileged) GTEST_SKIP() << "cannot give up root's rights: permission cases not run";
}

// a replaced file keeps its permission bits, and none of its old bytes, however many
TEST(StlWriters, ReplacedFileKeepsItsPermissionBits) {
  WriterMesh mesh(tetrahedron());
  for (const NamedWriter &w : kFileWriters) {
    SCOPED_TRACE(w.operation);
    const std::string expected = fresh_output(w, mesh.stl);
    for (mode_t mode : {0640, 0604, 0750}) {
      ScratchDir dir;
      const std::string path = dir.write("part.stl", std::string(100000, 'x'));
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      w.write(&mesh.stl, path.c_str());
      EXPECT_EQ(read_file(path), expected);
      EXPECT_EQ(mode_of(path), mode);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"part.stl"});
    }
  }
}

TEST(StlWriters, NewFileGetsTheModeTheUmaskAllows) {
  TestMesh mesh(tetrahedron());
  const mode_t saved = umask(0);
  for (mode_t mask : {0000, 0022, 0077}) {
    umask(mask);
    ScratchDir dir;
    const std::string path = dir.path_of("new.stl");
    stl_write_binary(&mesh.stl, path.c_str(), "x");
    EXPECT_EQ(mode_of(path), 0666 & ~mask) << "umask " << mask;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"new.stl"});
  }
  umask(saved);
}

// a file with a second name is written where it stands, so both names show the new contents
TEST(StlWriters, HardLinkedFileIsWrittenInPlace) {
  TestMesh mesh(tetrahedron());
  const NamedWriter &w = kFileWriters[1];
  ScratchDir dir;
  const std::string path = dir.write("part.stl", "old contents\n");
  const std::string other = dir.path_of("other.stl");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  w.write(&mesh.stl, path.c_str());
  EXPECT_EQ(read_file(other), fresh_output(w, mesh.stl));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"other.stl", "part.stl"}));
}

TEST(StlWriters, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TestMesh mesh(tetrahedron());
  ScratchDir dir;
  const std::string path = dir.write("part.stl", "old contents\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  kFileWriters[0].write(&mesh.stl, path.c_str());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(read_file(path), fresh_output(kFileWriters[0], mesh.stl));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"part.stl"});
}

// the file a link names is replaced, beside itself; the link stays a link
TEST(StlWriters, SymbolicLinksAreFollowed) {
  TestMesh mesh(tetrahedron());
  const NamedWriter &w = kFileWriters[0];
  const std::string expected = fresh_output(w, mesh.stl);
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.path_of("sub").c_str(), 0755), 0);
  const std::string real = dir.write("sub/real.stl", "old contents\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  struct Link {
    const char *name;
    std::string target;
  };
  const Link links[] = {
      {"link.stl", "sub/real.stl"},  // relative to the link's directory
      {"chain.stl", "link.stl"},     // a link to a link
      {"absolute.stl", real},
      {"dangling.stl", "sub/fresh.stl"},  // names a file not there yet
  };
  for (const Link &l : links) {
    ASSERT_EQ(symlink(l.target.c_str(), dir.path_of(l.name).c_str()), 0) << l.name;
  }
  for (const Link &l : links) {
    SCOPED_TRACE(l.name);
    if (l.name != std::string("dangling.stl")) dir.write("sub/real.stl", "old contents\n");
    w.write(&mesh.stl, dir.path_of(l.name).c_str());
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path_of(l.name)));
    EXPECT_EQ(std::filesystem::read_symlink(dir.path_of(l.name), error).string(), l.target);
    EXPECT_EQ(read_file(dir.path_of(l.name)), expected);
  }
  EXPECT_EQ(mode_of(real), 0640u);
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"absolute.stl", "chain.stl", "dangling.stl", "link.stl",
                                      "sub", "sub/fresh.stl", "sub/real.stl"}));
}

// a writable file is written where it stands when its directory may not take a new name
TEST(StlWritersDeathTest, WritableFilesInLockedDirectoriesAreWrittenInPlace) {
  if (!can_become_unprivileged()) GTEST_SKIP() << "cannot give up root's rights";
  TestMesh mesh(tetrahedron());
  const NamedWriter &w = kFileWriters[0];
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  // a directory without write permission
  const std::string closed = dir.subdir("closed");
  const std::string inside = dir.write("closed/inside.stl", "old contents\n");
  ASSERT_EQ(chmod(inside.c_str(), 0666), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  const std::vector<std::string> before = dir.names();
  struct stat old_stat;
  ASSERT_EQ(stat(inside.c_str(), &old_stat), 0);
  EXPECT_EXIT(
      {
        become_unprivileged();
        w.write(&mesh.stl, inside.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat new_stat;
  ASSERT_EQ(stat(inside.c_str(), &new_stat), 0);
  EXPECT_EQ(new_stat.st_ino, old_stat.st_ino);
  EXPECT_EQ(read_file(inside), fresh_output(w, mesh.stl));
  EXPECT_EQ(dir.names(), before);
  chmod(closed.c_str(), 0755);

  // another user's file in a directory where only owners may replace files
  const std::string shared = dir.subdir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string theirs = dir.write("shared/theirs.stl", "old contents\n");
  ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
  EXPECT_EXIT(
      {
        become_unprivileged();
        w.write(&mesh.stl, theirs.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(theirs), fresh_output(w, mesh.stl));
  EXPECT_EQ(mode_of(theirs), 0666u);
}

}  // namespace
