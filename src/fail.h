// Fatal ends: every condition the library cannot handle ends here, so there is one place that
// decides how. An operation on a record in the default mode prints the message and ends the
// process with status 1; one on a record that returns its errors throws the message to the
// operation's guard (error_mode.h), which records it on the record.
#ifndef TAVREL_FAIL_H
#define TAVREL_FAIL_H

#include <cstdio>
#include <string>

namespace tavrel {

// what a fatal end carries to the guard of a record that returns its errors
struct fatal_end {
  std::string message;          // as it would have been printed, final newline included
  std::FILE *stream = stderr;  // where it would have been printed
};

// whether the operation running on this thread returns its fatal ends
bool returning_errors();

// While one lives, fatal ends on this thread are thrown whatever the mode, and the operations
// called are not outermost: a worker thread's task carries its fatal end to the thread that
// waits for it, which ends it there in that thread's mode (see worker_pool.h).
class carried_fatal_ends {
 public:
  carried_fatal_ends();
  ~carried_fatal_ends();
  carried_fatal_ends(const carried_fatal_ends &) = delete;
  carried_fatal_ends &operator=(const carried_fatal_ends &) = delete;

 private:
  bool was_carrying_;
};

// message printed on stream and the process ended (which flushes standard output after it), or
// thrown as a fatal_end where errors are returned; message ends with a newline
[[noreturn]] void end_with(std::FILE *stream, const std::string &message);

// a failed allocation or other system failure: "<what>: <system error>"
[[noreturn]] void fail_system(const char *what);

// a file that cannot be opened: "<operation>: Couldn't open <file> for <purpose>"
[[noreturn]] void fail_open(const char *operation, const char *file, const char *purpose);

// a message formatted on standard output, then the fatal end: the repairs' ends on neighbour
// records that contradict themselves or the coordinates
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_reporting(const char *format, ...);

}  // namespace tavrel

#endif  // TAVREL_FAIL_H
