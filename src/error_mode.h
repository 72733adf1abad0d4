// The guard every public operation runs under: it gives the operation its record's error mode
// and, where errors are returned, records a fatal end on the record.
#ifndef TAVREL_ERROR_MODE_H
#define TAVREL_ERROR_MODE_H

#include <new>

#include "fail.h"
#include "stl.h"

namespace tavrel {

// The mode of the outermost guarded operation on this thread, for as long as it runs; the
// operations it calls in turn keep it, so a fatal end leaves them all for the outermost one.
class operation_scope {
 public:
  explicit operation_scope(const stl_file *stl);
  ~operation_scope();
  operation_scope(const operation_scope &) = delete;
  operation_scope &operator=(const operation_scope &) = delete;
  bool outermost() const { return outermost_; }

 private:
  bool outermost_;
};

// message recorded on stl: error set, the text cut to fit; the record is the caller's own
// object even where an operation takes it as const
void record_error(const stl_file *stl, const std::string &message);

// an allocation the C++ runtime could not make: "<operation>: <system error>" as for the
// library's own allocations
[[noreturn]] void fail_out_of_memory(const char *operation);

// Runs operation's body on stl: nothing on a record in error, otherwise under the record's mode,
// a fatal end recorded on the record where it returns errors.
template <typename Body>
void guarded(const stl_file *stl, const char *operation, Body body) {
  if (stl->error) return;
  operation_scope scope(stl);
  if (!scope.outermost()) {
    body();
    return;
  }
  try {
    try {
      body();
    } catch (const std::bad_alloc &) {
      fail_out_of_memory(operation);
    }
  } catch (const fatal_end &end) {
    record_error(stl, end.message);
  }
}

}  // namespace tavrel

#endif  // TAVREL_ERROR_MODE_H
