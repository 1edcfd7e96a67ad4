// Lock tests without sleeps: a thread's id recorded, and the wait until the kernel shows it asleep.
#include "support/blocked_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

namespace hollyfern::testing {
namespace {

// The state letter of /proc/self/task/<tid>/stat: the field after the parenthesized name; '?'
// once the thread is gone (a read of an exiting thread's file fails).
char thread_state(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return '?';
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 2 >= text.size()) return '?';
  return text[close_paren + 2];
}

}  // namespace

void BlockedThread::arrive() {
  tid_.store(gettid(), std::memory_order_release);
}

void BlockedThread::wait_until_blocked() const {
  pid_t tid = 0;
  while ((tid = tid_.load(std::memory_order_acquire)) == 0)
    std::this_thread::yield();
  while (thread_state(tid) != 'S')
    std::this_thread::yield();
}

bool BlockedThread::blocked_before(const std::atomic<bool>& done) const {
  for (;;) {
    if (done.load(std::memory_order_acquire)) return false;
    const pid_t tid = tid_.load(std::memory_order_acquire);
    if (tid != 0 && thread_state(tid) == 'S') return true;
    std::this_thread::yield();
  }
}

}  // namespace hollyfern::testing
