// Output files written in bulk and replaced atomically.
#ifndef TAVREL_SINK_H
#define TAVREL_SINK_H

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace tavrel {

// The descriptor an output named "-" is written to: the process's standard output (1) unless the
// program has moved its messages off it and keeps the stream for one output elsewhere.
void set_standard_output(int fd);

// A file being written by one writer: a large buffer handed to the system in bulk, every write
// and the close checked, and a regular file (or a new one) that appears only once complete: it
// is written as a temporary file beside its target (symbolic links followed) and renamed over
// it on close, keeping the target's owner and permission bits. Devices and FIFOs take the
// output as it comes. A regular file that cannot be replaced (it has other hard links, its
// directory is not writable, its owner could not be kept) is written in place, but only once
// the whole output is ready: it is staged in memory or an unnamed file in the temporary
// directory, then the target's new length is reserved before its first byte changes. Failures
// end the run: "<operation>: Couldn't open <file> for writing" before anything is written,
// "<operation>: Couldn't write <file>" afterwards (with the system error), leaving an existing
// target as it was and no temporary file behind; only a failure after the reservation touches
// the target, and says so: "<operation>: Couldn't write <file>, which is left damaged". The
// name "-" writes to standard output.
class output_sink {
 public:
  static constexpr size_t kCapacity = size_t{1} << 20;

  output_sink(const char *operation, const char *file);
  ~output_sink();  // a sink never closed discards its temporary file
  output_sink(const output_sink &) = delete;
  output_sink &operator=(const output_sink &) = delete;

  // room for size bytes (at most kCapacity) at the returned place; advance() past them
  char *room(size_t size) {
    if (kCapacity - used_ < size) flush();
    return buffer_ + used_;
  }
  void advance(char *end) { used_ = static_cast<size_t>(end - buffer_); }
  void write(const void *data, size_t size);
  // after what the buffer holds, data handed to the system as it stands, without a copy
  void write_unbuffered(const void *data, size_t size);
  void write_text(const char *text) { write(text, std::strlen(text)); }
  void close();

 private:
  void open_file(const char *operation, const char *file);
  void open_in_place(const char *operation, const char *file);
  void flush();
  void write_all(const char *data, size_t size);
  void stage(const char *data, size_t size);
  void commit_in_place();
  [[noreturn]] void fail_write();
  [[noreturn]] void fail_damaged();
  void discard();

  const char *operation_;
  const char *file_;  // the name as given, for messages
  int fd_ = -1;
  std::string temp_;     // the temporary file, empty when writing in place
  std::string target_;   // the file the temporary replaces
  bool staged_ = false;  // a regular file written in place, once the output is complete
  int stage_fd_ = -1;    // where a staged output beyond the buffer waits
  off_t staged_bytes_ = 0;
  char *buffer_ = nullptr;
  size_t used_ = 0;
};

}  // namespace tavrel

#endif  // TAVREL_SINK_H
