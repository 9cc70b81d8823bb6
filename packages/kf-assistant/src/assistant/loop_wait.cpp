#include "kf_core/assistant/loop_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <climits>

namespace kf_core::assistant::device {

namespace {

using Clock = std::chrono::steady_clock;

// poll()'s timeout: -1 for none, else the milliseconds left, rounded up so that a wake
// comes at or after the deadline, never just before it.
int timeout_ms(const LoopWait& wait) {
  std::optional<std::chrono::milliseconds> left;
  if (wait.until) left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*wait.until - Clock::now()), std::chrono::milliseconds(0));
  if (wait.bound) left = left ? std::min(*left, *wait.bound) : *wait.bound;
  if (!left) return -1;
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left->count(), INT_MAX));
}

}  // namespace

void wait_for_loop_event(const LoopWait& wait) {
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {wait.socket_fd, static_cast<short>(POLLIN | (wait.want_write ? POLLOUT : 0)), 0};
  if (wait.queue_fd >= 0) fds[count++] = {wait.queue_fd, POLLIN, 0};
  if (wait.stop_fd >= 0) fds[count++] = {wait.stop_fd, POLLIN, 0};
  // An interrupted wait returns early: the loop looks again and waits again.
  (void)::poll(fds, count, timeout_ms(wait));
}

bool wait_for_room(int socket_fd, std::chrono::milliseconds bound) {
  pollfd fd{socket_fd, POLLOUT, 0};
  return ::poll(&fd, 1, static_cast<int>(bound.count())) > 0;
}

}  // namespace kf_core::assistant::device
