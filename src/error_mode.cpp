// Fatal ends and the error mode of the operation running on each thread.
#include "error_mode.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace tavrel {
namespace {

// depth of guarded operations on this thread, and the mode of the outermost
thread_local int guard_depth = 0;
thread_local bool thread_returns_errors = false;
// fatal ends thrown to be carried to another thread
thread_local bool thread_carries_errors = false;

std::string system_message(const char *what, int error) {
  return std::string(what) + ": " + std::strerror(error) + "\n";
}

}  // namespace

operation_scope::operation_scope(const stl_file *stl) : outermost_(guard_depth == 0) {
  // Only the outermost scope reads a record's mode; a nested operation on another record runs
  // under the mode already set.
  if (outermost_) thread_returns_errors = stl->error_mode == stl_return_errors;
  guard_depth++;
}

operation_scope::~operation_scope() {
  guard_depth--;
  if (outermost_) thread_returns_errors = false;
}

bool returning_errors() { return thread_returns_errors; }

carried_fatal_ends::carried_fatal_ends() : was_carrying_(thread_carries_errors) {
  thread_carries_errors = true;
  // The raised depth keeps an operation_scope opened meanwhile from being outermost, so guarded
  // runs its body without catching and the fatal end travels on to whoever carries it.
  guard_depth++;
}

carried_fatal_ends::~carried_fatal_ends() {
  guard_depth--;
  thread_carries_errors = was_carrying_;
}

void record_error(const stl_file *stl, const std::string &message) {
  auto *record = const_cast<stl_file *>(stl);
  size_t length = message.size();
  // One trailing newline is dropped, then the length is capped one below the buffer size to leave
  // room for the terminator.
  if (length > 0 && message[length - 1] == '\n') length--;
  if (length >= sizeof record->error_message) length = sizeof record->error_message - 1;
  std::memcpy(record->error_message, message.data(), length);
  record->error_message[length] = '\0';
  record->error = 1;
}

void end_with(std::FILE *stream, const std::string &message) {
  // Either flag turns the end into an exception that unwinds the stack; with neither set, the
  // process prints and exits here.
  if (returning_errors() || thread_carries_errors) throw fatal_end{message, stream};
  std::fputs(message.c_str(), stream);
  std::exit(1);
}

void fail_system(const char *what) { end_with(stderr, system_message(what, errno)); }

void fail_open(const char *operation, const char *file, const char *purpose) {
  // Building the string may allocate and change errno, so it is saved first.
  int saved = errno;
  std::string what = std::string(operation) + ": Couldn't open " + file + " for " + purpose;
  end_with(stderr, system_message(what.c_str(), saved));
}

void fail_out_of_memory(const char *operation) {
  end_with(stderr, system_message(operation, ENOMEM));
}

void fail_reporting(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring pass uses up its argument list, so the writing pass needs its own copy.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // A failed measurement returns a negative length, which gives an empty message.
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  end_with(stdout, message);
}

}  // namespace tavrel
