// Fatal conditions in both modes, one table: by default each prints its message and ends the
// process with status 1; on a record that returns its errors the same text is recorded on the
// record, nothing is printed, and every later operation returns at once. Allocation failures
// come from this program's own allocator: it is linked with the library's calls to malloc,
// calloc and realloc wrapped (-Wl,--wrap), so a test can make the next one fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "stl_files.h"

// allocations left before one fails; negative: none fails
int allocations_before_failure = -1;

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *old, size_t size);

static bool allocation_fails() {
  if (allocations_before_failure < 0 || allocations_before_failure-- > 0) return false;
  errno = ENOMEM;
  return true;
}
void *__wrap_malloc(size_t size) { return allocation_fails() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(size_t count, size_t size) {
  return allocation_fails() ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *old, size_t size) {
  return allocation_fails() ? nullptr : __real_realloc(old, size);
}
}

namespace {

// a closed tetrahedron and the same with one facet left out
std::vector<stl_facet> tetrahedron(bool closed) {
  const V o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  std::vector<stl_facet> facets = {make_facet(o, y, x), make_facet(o, x, z), make_facet(o, z, y),
                                   make_facet(x, y, z)};
  if (!closed) facets.pop_back();
  return facets;
}

struct Case {
  const char *what;
  // the operations, on a record opened from the files the case writes; the last one fails
  std::function<void(stl_file *, const ScratchDir &)> run;
  std::string message;  // the text printed on standard error, newline aside
};

// opens the file named name in dir in the record's mode
void open_in(stl_file *stl, const ScratchDir &dir, const char *name) {
  if (stl->error_mode == stl_return_errors) {
    stl_open_returning_errors(stl, dir.path_of(name).c_str());
  } else {
    stl_open(stl, dir.path_of(name).c_str());
  }
}

// opens a file of the facets, then makes the allocation after `allocations` more fail
void open_then_fail_after(stl_file *stl, const ScratchDir &dir, bool closed, int allocations) {
  dir.write("mesh.stl", binary_stl(tetrahedron(closed)));
  open_in(stl, dir, "mesh.stl");
  allocations_before_failure = allocations;
}

// a run of operation whose first allocation fails, on a mesh the exact check has connected
std::function<void(stl_file *, const ScratchDir &)> failing_after_exact(
    bool closed, void (*operation)(stl_file *)) {
  return [closed, operation](stl_file *s, const ScratchDir &at) {
    open_then_fail_after(s, at, closed, -1);
    stl_check_facets_exact(s);
    allocations_before_failure = 0;
    operation(s);
  };
}

std::vector<Case> cases(const ScratchDir &dir) {
  const std::string d = dir.path();
  return {
      {"a file that does not exist",
       [](stl_file *s, const ScratchDir &at) { open_in(s, at, "missing.stl"); },
       "stl_initialize: Couldn't open " + d +
           "/missing.stl for reading: No such file or directory"},
      {"a directory given as the input",
       [](stl_file *s, const ScratchDir &at) { open_in(s, at, "."); },
       "stl_initialize: Couldn't open " + d + "/. for reading: Is a directory"},
      {"a binary file of the wrong size",
       [](stl_file *s, const ScratchDir &at) {
         at.write("short.stl", binary_stl(tetrahedron(true)) + std::string(7, '\x80'));
         open_in(s, at, "short.stl");
       },
       "The file " + d + "/short.stl has the wrong size."},
      {"a merge of a file that does not exist",
       [](stl_file *s, const ScratchDir &at) {
         open_then_fail_after(s, at, true, -1);
         stl_open_merge(s, at.path_of("missing.stl").c_str());
       },
       "stl_initialize: Couldn't open " + d +
           "/missing.stl for reading: No such file or directory"},
      {"an allocation while reading",
       [](stl_file *s, const ScratchDir &at) {
         at.write("mesh.stl", binary_stl(tetrahedron(true)));
         allocations_before_failure = 0;  // the facet array
         open_in(s, at, "mesh.stl");
       },
       "stl_initialize: Cannot allocate memory"},
      {"an allocation of the exact check's table",
       [](stl_file *s, const ScratchDir &at) {
         open_then_fail_after(s, at, true, 0);
         stl_check_facets_exact(s);
       },
       "stl_initialize_facet_check_exact: Cannot allocate memory"},
      {"an allocation of hole filling's table", failing_after_exact(false, stl_fill_holes),
       "stl_initialize_facet_check_nearby: Cannot allocate memory"},
      {"an allocation of the orientation walk",
       failing_after_exact(true, stl_fix_normal_directions),
       "stl_fix_normal_directions: Cannot allocate memory"},
      {"an allocation of the shared vertices",
       failing_after_exact(true, stl_generate_shared_vertices),
       "stl_generate_shared_vertices: Cannot allocate memory"},
      {"an output that cannot be opened",
       [](stl_file *s, const ScratchDir &at) {
         open_then_fail_after(s, at, true, -1);
         stl_write_ascii(s, at.path_of("no/out.stl").c_str(), "label");
       },
       "stl_write_ascii: Couldn't open " + d +
           "/no/out.stl for writing: No such file or directory"},
      {"an output that cannot be written",
       [](stl_file *s, const ScratchDir &at) {
         open_then_fail_after(s, at, true, -1);
         stl_write_binary(s, "/dev/full", "label");
       },
       "stl_write_binary: Couldn't write /dev/full: No space left on device"},
  };
}

TEST(ErrorModeDeathTest, ByDefaultEveryFatalConditionPrintsAndExits) {
  ScratchDir dir;
  for (const Case &c : cases(dir)) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          stl_file stl;
          stl.error_mode = stl_exit_on_error;
          c.run(&stl, dir);
        },
        testing::ExitedWithCode(1), "^" + c.message + "\n$");
  }
}

TEST(ErrorMode, ReturningErrorsRecordsTheMessageAndLaterOperationsDoNothing) {
  ScratchDir dir;
  for (const Case &c : cases(dir)) {
    SCOPED_TRACE(c.what);
    stl_file stl;
    stl.error_mode = stl_return_errors;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.run(&stl, dir);
    allocations_before_failure = -1;
    // operations after the failure neither change the record nor write
    const stl_stats before = stl.stats;
    stl_check_facets_exact(&stl);
    stl_scale(&stl, 2);
    stl_write_binary(&stl, dir.path_of("after.stl").c_str(), "label");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stl.error_mode, stl_return_errors);
    ASSERT_EQ(stl.error, 1);
    ASSERT_NE(stl_error_message(&stl), nullptr);
    EXPECT_EQ(std::string(stl_error_message(&stl)), c.message);
    EXPECT_EQ(std::memcmp(&before, &stl.stats, sizeof before), 0);
    EXPECT_NE(access(dir.path_of("after.stl").c_str(), F_OK), 0);
    stl_close(&stl);
    EXPECT_EQ(stl.facet_start, nullptr);
    EXPECT_EQ(stl.fp, nullptr);
    EXPECT_EQ(stl.heads, nullptr);
  }
}

TEST(ErrorMode, ARecordThatReturnsErrorsWorksAsUsualWithoutOne) {
  ScratchDir dir;
  std::string path = dir.write("mesh.stl", binary_stl(tetrahedron(false)));
  stl_file returning, exiting;
  stl_open_returning_errors(&returning, path.c_str());
  stl_open(&exiting, path.c_str());
  for (stl_file *s : {&returning, &exiting}) {
    stl_check_facets_exact(s);
    stl_fill_holes(s);
    stl_calculate_volume(s);
  }
  EXPECT_EQ(returning.error, 0);
  EXPECT_EQ(stl_error_message(&returning), nullptr);
  EXPECT_EQ(exiting.error_mode, stl_exit_on_error);
  EXPECT_EQ(returning.stats.number_of_facets, 4);
  EXPECT_EQ(std::memcmp(&returning.stats, &exiting.stats, sizeof returning.stats), 0);
  stl_close(&returning);
  stl_close(&exiting);
}

// a message longer than the record's room is cut to fit, still ending in a NUL
TEST(ErrorMode, ALongMessageIsCutToTheRecordsRoom) {
  ScratchDir dir;
  std::string name(200, 'n');
  std::string path = dir.path();
  for (int i = 0; i < 8; i++) path += "/" + name;
  stl_file stl;
  stl_open_returning_errors(&stl, path.c_str());
  ASSERT_EQ(stl.error, 1);
  std::string message = stl_error_message(&stl);
  EXPECT_EQ(message.size(), STL_ERROR_MESSAGE_SIZE - 1);
  EXPECT_EQ(message.rfind("stl_initialize: Couldn't open " + path.substr(0, 100), 0), 0u);
  stl_close(&stl);
}

}  // namespace
