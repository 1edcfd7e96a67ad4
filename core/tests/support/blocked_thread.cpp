// Lock tests without sleeps: a thread's id recorded, and the wait until the kernel shows it asleep.
#include "support/blocked_thread.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace hollyfern::testing {
namespace {

// The state letter of /proc/self/task/<tid>/stat: the field after the parenthesized name.
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '?';
  return text[close + 2];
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

}  // namespace hollyfern::testing
