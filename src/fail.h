// Fatal ends: every condition the library cannot handle ends the run here, so there is one
// place that decides how.
#ifndef TAVREL_FAIL_H
#define TAVREL_FAIL_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavrel {

#ifdef TAVREL_FUZZ
// the fuzz harnesses' copy of the library throws instead, so one process can go on with the
// next input after a fatal end
struct fatal_end {};

[[noreturn]] inline void exit_failure() {
  std::fflush(stdout);
  throw fatal_end{};
}
#else
[[noreturn]] inline void exit_failure() { std::exit(1); }
#endif

// a failed allocation or other system failure: "<what>: <system error>"
[[noreturn]] inline void fail_system(const char *what) {
  std::perror(what);
  exit_failure();
}

// a file that cannot be opened: "<operation>: Couldn't open <file> for <purpose>"
[[noreturn]] inline void fail_open(const char *operation, const char *file, const char *purpose) {
  int saved = errno;
  std::string message = std::string(operation) + ": Couldn't open " + file + " for " + purpose;
  errno = saved;
  fail_system(message.c_str());
}

// a message formatted on standard output, then the fatal end: the repairs' ends on neighbour
// records that contradict themselves or the coordinates
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail_reporting(const char *format,
                                                                              ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
  exit_failure();
}

}  // namespace tavrel

#endif  // TAVREL_FAIL_H
