// Output files: a large buffer handed to the system in bulk, and a regular file replaced only
// once it is complete.
#include "sink.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fail.h"
#include "temp_files.h"

namespace tavrel {
namespace {

// where an output named "-" goes
int standard_output_fd = 1;

// a new file gets the mode fopen would give it
mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// a link that procfs makes up (as /dev/stdout leads to) names an open file, not a path
bool lives_on_procfs(const std::string &path) {
  std::string directory = directory_of(path);
  struct statfs fs;
  if (statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return true;
  return fs.f_type == PROC_SUPER_MAGIC;
}

enum class target_kind { regular, missing, other };

struct output_target {
  target_kind kind;
  std::string path;  // the file's own name, symbolic links followed
  struct stat st;    // of a regular file
};

// what the name leads to, following symbolic links as opening it would
output_target find_target(const char *file) {
  output_target target = {target_kind::other, file, {}};
  for (int hops = 0; hops < 40; hops++) {
    if (lstat(target.path.c_str(), &target.st) != 0) {
      if (errno == ENOENT) target.kind = target_kind::missing;
      return target;
    }
    if (S_ISREG(target.st.st_mode)) {
      target.kind = target_kind::regular;
      return target;
    }
    if (!S_ISLNK(target.st.st_mode) || lives_on_procfs(target.path)) return target;
    std::string link(static_cast<size_t>(target.st.st_size) + PATH_MAX, '\0');
    ssize_t length = readlink(target.path.c_str(), link.data(), link.size());
    if (length <= 0) return target;
    link.resize(static_cast<size_t>(length));
    target.path = link[0] == '/' ? link : directory_of(target.path) + link;
  }
  return target;
}

// the temporary takes over the target's owner, group and permission bits
bool take_over_attributes(int fd, const output_target &target) {
  if (target.kind != target_kind::regular) return fchmod(fd, creation_mode()) == 0;
  struct stat own;
  if (fstat(fd, &own) != 0) return false;
  if ((own.st_uid != target.st.st_uid || own.st_gid != target.st.st_gid) &&
      fchown(fd, target.st.st_uid, target.st.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, target.st.st_mode & 0777) == 0;
}

// the signals that remove the temporary files, held back while one is made and registered
class signals_held {
 public:
  signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// a temporary file beside the target that can stand in for it, or -1 with errno set
int open_temporary(const output_target &target, std::string &temp) {
  std::string name = target.path.substr(target.path.rfind('/') + 1);
  // ".<name>.XXXXXX" must stay a valid file name
  temp = directory_of(target.path) + "." + name.substr(0, NAME_MAX - 8) + ".XXXXXX";
  int fd;
  {
    signals_held held;
    fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) register_temporary_file(temp.c_str());
  }
  if (fd < 0) return -1;
  if (!take_over_attributes(fd, target)) {
    int saved = errno;
    ::close(fd);
    unlink(temp.c_str());
    unregister_temporary_file(temp.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

// An unnamed file in the system's temporary directory, to hold an output bound for a file
// written in place until all of it is there; -1 with errno set.
int open_staging_file() {
  const char *directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = P_tmpdir;
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // a file system without unnamed files: a named one, unlinked at once
  std::string name = std::string(directory) + "/.tavrel-staging.XXXXXX";
  {
    signals_held held;
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  return fd;
}

bool write_fully_at(int fd, const char *data, size_t size, off_t at) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    at += written;
  }
  return true;
}

}  // namespace

void set_standard_output(int fd) { standard_output_fd = fd; }

output_sink::output_sink(const char *operation, const char *file)
    : operation_(operation), file_(file) {
  if (std::strcmp(file, "-") == 0) {
    fd_ = fcntl(standard_output_fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) fail_open(operation, file, "writing");
  } else {
    open_file(operation, file);
  }
  buffer_ = static_cast<char *>(std::malloc(kCapacity));
  if (buffer_ == nullptr) {
    int saved = errno;
    discard();
    errno = saved;
    fail_system(operation);
  }
}

void output_sink::open_file(const char *operation, const char *file) {
  output_target target = find_target(file);
  if (target.kind == target_kind::regular &&
      faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    fail_open(operation, file, "writing");
  }
  std::string name = target.path.substr(target.path.rfind('/') + 1);
  bool new_file = target.kind == target_kind::missing && !name.empty() && name.size() <= NAME_MAX;
  // a file with other names (hard links) is written where it stands, so all of them see it
  bool single_file = target.kind == target_kind::regular && target.st.st_nlink == 1;
  if (new_file || single_file) {
    fd_ = open_temporary(target, temp_);
    if (fd_ >= 0) {
      target_ = target.path;
    } else {
      temp_.clear();
      // a new file needs the temporary's directory; an existing one can still be
      // overwritten where it stands (as when its owner could not be kept)
      if (target.kind == target_kind::missing) fail_open(operation, file, "writing");
    }
  }
  if (fd_ < 0) open_in_place(operation, file);
}

// A regular file written in place keeps its bytes until the whole output is ready elsewhere;
// a device or FIFO takes the output as it comes.
void output_sink::open_in_place(const char *operation, const char *file) {
  fd_ = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) fail_open(operation, file, "writing");
  struct stat st;
  staged_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

output_sink::~output_sink() { discard(); }

void output_sink::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (stage_fd_ >= 0) ::close(stage_fd_);
  stage_fd_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    unregister_temporary_file(temp_.c_str());
  }
  temp_.clear();
  std::free(buffer_);
  buffer_ = nullptr;
}

void output_sink::fail_write() {
  int saved = errno;
  discard();
  std::string message = std::string(operation_) + ": Couldn't write " + file_;
  errno = saved;
  fail_system(message.c_str());
}

void output_sink::fail_damaged() {
  int saved = errno;
  discard();
  std::string message =
      std::string(operation_) + ": Couldn't write " + file_ + ", which is left damaged";
  errno = saved;
  fail_system(message.c_str());
}

void output_sink::write_all(const char *data, size_t size) {
  if (staged_) {
    stage(data, size);
    return;
  }
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      fail_write();
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void output_sink::flush() {
  write_all(buffer_, used_);
  used_ = 0;
}

void output_sink::write(const void *data, size_t size) {
  if (kCapacity - used_ < size) {
    flush();
    if (size >= kCapacity) {
      write_all(static_cast<const char *>(data), size);
      return;
    }
  }
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
}

void output_sink::write_unbuffered(const void *data, size_t size) {
  flush();
  write_all(static_cast<const char *>(data), size);
}

// output bound for a file written in place goes to the staging file (opened on first use)
void output_sink::stage(const char *data, size_t size) {
  if (stage_fd_ < 0) {
    stage_fd_ = open_staging_file();
    if (stage_fd_ < 0) fail_write();
  }
  if (!write_fully_at(stage_fd_, data, size, staged_bytes_)) fail_write();
  staged_bytes_ += static_cast<off_t>(size);
}

// The staged output over the target: its new length reserved first, so that running out of
// room leaves it untouched; only a failure after that can leave it part old, part new.
void output_sink::commit_in_place() {
  if (stage_fd_ >= 0) {
    stage(buffer_, used_);
    used_ = 0;
  }
  const off_t length = staged_bytes_ + static_cast<off_t>(used_);
  int reserved = length > 0 ? posix_fallocate(fd_, 0, length) : 0;
  if (reserved != 0) {
    errno = reserved;
    fail_write();
  }
  // a small output is all in the buffer; a larger one comes back from staging through it
  bool written = write_fully_at(fd_, buffer_, used_, 0);
  for (off_t at = 0; written && at < staged_bytes_;) {
    size_t piece = static_cast<size_t>(std::min<off_t>(staged_bytes_ - at, kCapacity));
    ssize_t got = pread(stage_fd_, buffer_, piece, at);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;
    written = got > 0 && write_fully_at(fd_, buffer_, static_cast<size_t>(got), at);
    at += got;
  }
  if (!written || ftruncate(fd_, length) != 0) fail_damaged();
  used_ = 0;
}

void output_sink::close() {
  if (staged_) {
    commit_in_place();
  } else {
    flush();
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    if (staged_) fail_damaged();
    fail_write();
  }
  if (!temp_.empty()) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) fail_write();
    unregister_temporary_file(temp_.c_str());
    temp_.clear();
  }
  discard();
}

}  // namespace tavrel
