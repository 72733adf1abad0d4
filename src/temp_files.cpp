// A fixed table of temporary file names that a signal handler can walk: the handler may only use
// async-signal-safe calls, so the names are copied in before the files are written and the
// handler does nothing but unlink them and re-raise the signal.
#include "temp_files.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace tavrel {
namespace {

constexpr int kSlots = 16;  // writers run one at a time; a few at once at most

struct temp_slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};

temp_slot slots[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_and_reraise(int signal_number) {
  int saved = errno;
  for (temp_slot &slot : slots) {
    if (slot.used) unlink(slot.path);
  }
  errno = saved;
  // the handler was reset to the default on entry and the signal is not blocked inside it, so
  // this ends the process the way the signal would have
  raise(signal_number);
}

}  // namespace

void remove_temporary_files_on_signals() {
  for (int signal_number : kSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
  }
}

bool register_temporary_file(const char *path) {
  size_t length = std::strlen(path);
  if (length >= PATH_MAX) return false;
  for (temp_slot &slot : slots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return true;
  }
  return false;
}

void unregister_temporary_file(const char *path) {
  for (temp_slot &slot : slots) {
    if (slot.used && std::strcmp(slot.path, path) == 0) {
      slot.used = 0;
      return;
    }
  }
}

}  // namespace tavrel
